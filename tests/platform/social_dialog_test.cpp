// The social network stand-in's own sign-in screen: a wrong password keeps it open with a reason,
// making the account signs in, cancelling and a scene change report a cancelled login.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/app.h"
#include "platform/local/local_kits.h"
#include "platform/local/local_services.h"

namespace zelvo {
namespace {

// Every test starts with a login already waiting for its answer and the sign-in screen up. SetUp
// installs the local kits, turns the interactive screen on, asks for a login and ticks once. The
// tests then work the screen by object name through fill and press, and the login's callback
// stores its answer in result, so an empty result means the login is still undecided.
struct DialogFixture : ::testing::Test {
    App app;
    App::Scope scope{app};
    // Both are borrowed: the App holds the objects, so neither may be deleted here or used once
    // app is gone.
    LocalServices* services = nullptr;
    LocalSocial* social = nullptr;
    std::optional<SocialLoginResult> result;

    void SetUp() override {
        // The services come first because provideLocalKits takes them by reference, and the Social
        // lookup works only after the kits are in place.
        services = &app.provide<LocalServices>(std::make_unique<LocalServices>());
        provideLocalKits(app, *services);
        social = dynamic_cast<LocalSocial*>(app.findSingle<Social>());
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use social without
        // checking it again.
        ASSERT_NE(social, nullptr);
        social->setInteractive(true);
        app.engine().registerScene("Other", [](Engine&) {});
        social->logInWithReadPermissions({"public_profile"}, [this](const SocialLoginResult& r) { result = r; });
        app.tick(0.02);
    }
    void fill(const char* field, const std::string& text) {
        app.engine().find(field)->getComponent<InputField>()->setText(text);
    }
    // The two ticks after the tap let its effects, such as a closing screen, settle before the
    // test looks at them.
    void press(const char* button) {
        app.engine().tap(app.engine().find(button));
        app.tick(0.02);
        app.tick(0.02);
    }
    std::string error() { return app.engine().find("SocialLoginError")->getComponent<Text>()->text(); }
};

TEST_F(DialogFixture, CreatingTheAccountSignsInAndClosesTheScreen) {
    ASSERT_TRUE(app.engine().find("SocialLoginDialog"));
    press("SocialSignInButton");
    EXPECT_EQ(error(), "Enter the account name and its password");
    fill("SocialUserField", "layla");
    fill("SocialPasswordField", "s3cret-pass");
    press("SocialSignInButton");
    // This asks whether the callback has run at all, not whether the login succeeded: a wrong
    // password must leave the request open.
    EXPECT_FALSE(result) << "no such account yet: the screen stays";
    EXPECT_EQ(error(), "That account name and password do not match");
    // Nothing is typed again, so the account is made from the name and password still in the
    // fields after the refusal.
    press("SocialCreateButton");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->loggedIn);
    ASSERT_TRUE(social->currentAccessToken());
    EXPECT_EQ(social->currentAccessToken()->userId, "layla");
    EXPECT_FALSE(app.engine().find("SocialLoginDialog"));

    // The account is kept by the stand-in: signing in again with it works, a wrong password does not.
    result.reset();
    // With result emptied first, the checks below can only see the answer to this second login.
    social->logOut();
    social->logInWithReadPermissions({"public_profile"}, [this](const SocialLoginResult& r) { result = r; });
    app.tick(0.02);
    fill("SocialUserField", "layla");
    fill("SocialPasswordField", "wrong");
    press("SocialSignInButton");
    EXPECT_FALSE(result);
    // Only the password is retyped; the name entered before the refusal has to be still there for
    // this to succeed.
    fill("SocialPasswordField", "s3cret-pass");
    press("SocialSignInButton");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->loggedIn);
}

TEST_F(DialogFixture, CancelAndASceneChangeReportACancelledLogin) {
    press("SocialCancelButton");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(social->currentAccessToken());

    result.reset();
    // The cancel button used up the first login, so the scene change needs a fresh one to
    // interrupt.
    social->logInWithReadPermissions({"public_profile"}, [this](const SocialLoginResult& r) { result = r; });
    app.tick(0.02);
    ASSERT_TRUE(app.engine().find("SocialLoginDialog"));
    // No button is pressed this time: the answer has to come from the scene going away.
    app.engine().loadScene("Other");
    app.tick(0.02);
    app.tick(0.02);
    ASSERT_TRUE(result) << "a login is always answered";
    EXPECT_TRUE(result->cancelled);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

TEST(LocalBackendHashing, OffTheMainThreadTheAnswerStillArrivesOnItWithTheSession) {
    App app;
    App::Scope scope(app);
    auto& services = app.provide<LocalServices>(std::make_unique<LocalServices>());
    provideLocalKits(app, services);
    auto* backend = dynamic_cast<LocalBackend*>(app.findSingle<Backend>());
    ASSERT_NE(backend, nullptr);
    backend->setHashOffMainThread(true);
    std::optional<SignInAnswer> answer;
    std::thread::id answeredOn;
    backend->registerUser("layla@example.com", "long-password-1", "layla", [&](const SignInAnswer& a) {
        answer = a;
        answeredOn = std::this_thread::get_id();
    }, [](const BackendError&) {});
    // The hash takes real time on the worker; the device keeps ticking meanwhile.
    for (int i = 0; i < 2000 && !answer; ++i) {
        // At most 2000 rounds with 5 ms sleeps give the worker about 10 real seconds. Ticking
        // alone would not do, as it moves the game clock without waiting for the hash.
        app.tick(0.01);
        if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->newlyCreated);
    // This thread does the ticking, so equal ids show that the callback was not run on the worker.
    EXPECT_EQ(answeredOn, std::this_thread::get_id());
    EXPECT_FALSE(backend->sessionToken().empty());
    std::optional<std::string> failure;
    // The success callback is empty, so a login wrongly accepted leaves failure unset and fails
    // the last check.
    backend->loginWithEmail("layla@example.com", "wrong-password", [](const SignInAnswer&) {},
                            [&](const BackendError& e) { failure = e.code; });
    for (int i = 0; i < 2000 && !failure; ++i) {
        app.tick(0.01);
        if (!failure) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(failure);
}

}  // namespace
}  // namespace zelvo
