// The game's sign-in against a real zelvo-server process: headless devices with the network kits,
// the real scenes, and the script run of the game program itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "config/deployment.h"
#include "config/game_manager.h"
#include "config/static_strings.h"
#include "e2e/client.hpp"
#include "e2e/server_process.hpp"
#include "engine/app.h"
#include "engine/engine.h"
#include "online/online_manager.h"
#include "platform/credentials.h"
#include "platform/local/desktop_device.h"
#include "platform/net/net_kits.h"
#include "platform/net/net_kits_impl.h"
#include "scenes/login_splash.h"
#include "scenes/main_menu.h"
#include "scenes/menu_scene.h"
#include "test_support/temp_dir.h"

// Checks sign-in at two levels against a live server. Player runs the game's scenes inside the
// test process, frame by frame: tests tap, let network answers arrive in runUntil(), then compare
// the game's state with what read() fetches from the server. runGame() instead starts the whole
// game program with a script and returns its exit status and output. The fixture starts a new
// server for each test, so accounts do not carry over. A later start of the same device is made by
// copying an earlier Player's prefs and password, or by running twice in one TempDir.
extern char** environ;

namespace zelvo::test {
namespace {

// One headless device of the game signed in over the network.
struct Player {
    std::unique_ptr<App> app;
    // Points into the store that `app` owns, so it is valid only as long as `app` is.
    MemoryPrefs* prefs = nullptr;

    // With `earlier`, this is the same device started again: its prefs and saved password are
    // copied into new stores, so the two players share no state afterwards. `earlier` is read only
    // during construction. The constructor returns with the sign-in scene loading and two frames
    // run; tests wait for buttons or scenes from there.
    Player(std::uint16_t port, const Player* earlier = nullptr) {
        AppOptions o;
        o.logEcho = std::getenv("ZELVO_E2E_LOG") ? stderr : nullptr;
        auto p = std::make_unique<MemoryPrefs>();
        if (earlier)
            for (const auto& [k, v] : earlier->prefs->values()) {
                // Keeps the type of each value. One that is neither int nor string would make
                // std::get throw, which stops the test instead of losing a setting.
                if (auto* i = std::get_if<int>(&v))
                    p->setInt(k, *i);
                else
                    p->setString(k, std::get<std::string>(v));
            }
        prefs = p.get();
        o.prefs = std::move(p);
        app = std::make_unique<App>(std::move(o));
        auto creds = std::make_unique<MemoryCredentials>();
        // A device that saved no password passes none on, and the new store stays empty.
        if (earlier)
            if (auto pw = earlier->app->findSingle<Credentials>()->load("password"))
                creds->store("password", *pw);
        app->provide<Credentials>(std::move(creds));
        app->provide<zelvo::Device>(std::make_unique<DesktopDevice>(app->log()));
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns from the function with a value expression
        // that a constructor does not allow.
        EXPECT_TRUE(provideNetKits(*app, "http://127.0.0.1:" + std::to_string(port), &error)) << error;
        App::Scope s(*app);
        registerLoginSplashScene(app->engine());
        registerMainMenuScene(app->engine());
        registerMenuScene(app->engine());
        app->engine().loadScene(kLoginSplashScene);
        app->tick(1.0 / 60);
        app->tick(1.0 / 60);
    }
    // Frames of 1/60 s of game time, with a short real pause between them for the network, until
    // `done` holds or `seconds` of real time have gone by.
    bool runUntil(const std::function<bool()>& done, double seconds = 15) {
        // The limit is real time while each tick advances the game by 1/60 s. With a 2 ms pause
        // per frame, game time can run up to about eight times faster than the clock, so game
        // timers pass sooner than `seconds` suggests.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            app->tick(1.0 / 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Asks once more, since the last tick may have fulfilled the condition just as time ran
        // out.
        return done();
    }
    std::string scene() const { return app->engine().activeSceneName(); }
    bool reach(const std::string& name, double seconds = 15) {
        // The name alone is not enough: a scene load still pending could replace the scene that
        // the test is about to use.
        return runUntil([&] { return scene() == name && !app->engine().sceneLoadPending(); }, seconds);
    }
    SceneObject* find(const std::string& name) { return app->engine().findAny(name); }
    bool shown(const std::string& name) {
        auto* o = find(name);
        return o && o->activeInHierarchy();
    }
    void tap(const std::string& name) {
        auto* o = find(name);
        // A failed ASSERT leaves only this helper, so the test goes on with its next line; the
        // streamed name tells which object was not there.
        ASSERT_TRUE(o && o->activeInHierarchy()) << name;
        App::Scope s(*app);
        o->getComponent<Button>()->click();
    }
    void type(const std::string& name, const std::string& text) {
        // The field must exist, as find() answers null for an unknown name. Tests first wait for a
        // button of the same form.
        find(name)->getComponent<InputField>()->setText(text);
    }
    OnlineManager* online() { return app->engine().findComponent<OnlineManager>(true); }
    GameManager& gm() {
        // Instance() takes no app and a test may hold two players, so the call is made inside this
        // player's scope.
        App::Scope s(*app);
        return GameManager::Instance();
    }
};

std::string value(std::uint16_t port, const std::string& session, const std::string& playerId,
                  const std::string& key) {
    auto r = post(port, "/api/getPlayerData", {{"playerId", playerId}}, session);
    // A failed request and an absent key both give this text, so a comparison fails readably and a
    // polling test can simply ask again.
    if (r.status != 200 || !r.body["data"].contains(key)) return "<missing>";
    return r.body["data"][key]["value"].get<std::string>();
}

class SignInE2E : public ::testing::Test {
  protected:
    // Must stay above `reader`: members are initialised in order of declaration, and signing the
    // reader in needs the server's port.
    ServerProcess server;
    // Someone signed in, to read records with.
    zelvo::test::Device reader = signInDevice(server.port(), "record-reader");
    std::string read(const std::string& id, const std::string& key) {
        return value(server.port(), reader.session, id, key);
    }
};

TEST_F(SignInE2E, AGuestStartsTwiceAndTheSecondStartShowsNoDialog) {
    Player first(server.port());
    ASSERT_TRUE(first.runUntil([&] { return first.shown("GuestLoginButton"); }));
    first.tap("GuestLoginButton");
    ASSERT_TRUE(first.reach(kMenuScene));
    std::string id = first.online()->BackendId;
    // Lower-case hex in groups of 8, 4, 4, 4 and 12, the middle three coming from the {3}.
    EXPECT_TRUE(std::regex_match(first.prefs->getString("unique_identifier"),
                                 std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
    EXPECT_EQ(read(id, "Coins"), "20000");
    EXPECT_EQ(read(id, "AvatarIndex"), "fb");
    // The digits run from 0 to 8 only: Guest120387 matches, Guest120397 does not.
    EXPECT_TRUE(std::regex_match(read(id, "PlayerName"), std::regex("Guest[0-8]{6}")));
    EXPECT_EQ(first.gm().myPlayerData.GetCoins(), 20000);

    Player second(server.port(), &first);
    bool dialog = false;
    ASSERT_TRUE(second.runUntil([&] {
        // Remembers a dialog seen in any frame. A check after arrival would miss one that opened
        // briefly and closed again.
        dialog = dialog || second.shown("LoginCanvas") || second.shown("IdLoginDialog");
        return second.scene() == kMenuScene;
    }));
    EXPECT_FALSE(dialog);
    EXPECT_EQ(second.online()->BackendId, id);
}

TEST_F(SignInE2E, RegistrationAndEmailSignIn) {
    Player p(server.port());
    ASSERT_TRUE(p.runUntil([&] { return p.shown("EmailLoginButton"); }));
    p.tap("EmailLoginButton");
    // The result is not checked because tap() on the next line asserts that the same button is
    // shown.
    p.runUntil([&] { return p.shown("ShowRegisterButton"); }, 1);
    p.tap("ShowRegisterButton");
    p.runUntil([&] { return p.shown("RegisterSubmitButton"); }, 1);
    p.type("RegisterEmail", "Rana@example.com");
    p.type("RegisterPassword", "secret1");
    p.type("RegisterNickname", "Rana");
    p.tap("RegisterSubmitButton");
    ASSERT_TRUE(p.runUntil([&] { return p.shown("RegisterInvalidText"); }, 1));
    EXPECT_EQ(p.find("RegisterInvalidText")->getComponent<Text>()->text(), "Invalid input specified");
    // Only the address is typed again, now without the capital R. Password and nickname stay as
    // they were, so the address is what the first attempt was refused for.
    p.type("RegisterEmail", "rana@example.com");
    p.tap("RegisterSubmitButton");
    ASSERT_TRUE(p.reach(kMenuScene));
    std::string id = p.online()->BackendId;
    EXPECT_EQ(read(id, "PlayerName"), "Rana");
    EXPECT_EQ(read(id, "LoggedType"), "EmailAccount");

    Player other(server.port());
    ASSERT_TRUE(other.runUntil([&] { return other.shown("EmailLoginButton"); }));
    other.tap("EmailLoginButton");
    other.runUntil([&] { return other.shown("LoginSubmitButton"); }, 1);
    other.type("LoginEmail", "rana@example.com");
    other.type("LoginPassword", "wrong-password");
    other.tap("LoginSubmitButton");
    ASSERT_TRUE(other.runUntil([&] { return other.shown("LoginInvalidText"); }));
    // The wrong password must leave the player in the sign-in scene, where the form still holds
    // the e-mail; only the password is replaced for the second attempt.
    EXPECT_EQ(other.scene(), kLoginSplashScene);
    other.type("LoginPassword", "secret1");
    other.tap("LoginSubmitButton");
    ASSERT_TRUE(other.reach(kMenuScene));
    EXPECT_EQ(other.online()->BackendId, id);
    EXPECT_EQ(other.gm().nameMy, "Rana");
}

TEST_F(SignInE2E, LinkingTheSocialAccountPaysTheReward) {
    ASSERT_EQ(post(server.port(), "/social/users",
                   {{"id", "fb-sami"},
                    {"name", "Sami"},
                    {"picture", "http://127.0.0.1:9/none.png"},
                    {"password", "social-pw"}})
                  .status,
              200);
    Player p(server.port());
    ASSERT_TRUE(p.runUntil([&] { return p.shown("GuestLoginButton"); }));
    p.tap("GuestLoginButton");
    ASSERT_TRUE(p.reach(kMenuScene));
    std::string id = p.online()->BackendId;
    // The cast to a reference throws if the app was given some other Social, so the test cannot
    // carry on with the wrong kind.
    auto& social = dynamic_cast<net::NetSocial&>(*p.app->findSingle<Social>());
    social.setLoginAccount("fb-sami", "social-pw");
    // Set by the callback through a reference, so it has to outlive the login; the frames run by
    // the following runUntil() give the answer time to arrive.
    bool loggedIn = false;
    {
        App::Scope s(*p.app);
        social.logInWithReadPermissions({"public_profile", "email"},
                                        [&](const SocialLoginResult& r) { loggedIn = r.loggedIn; });
    }
    ASSERT_TRUE(p.runUntil([&] { return loggedIn; }));
    {
        App::Scope s(*p.app);
        p.online()->LinkFacebookAccount();
    }
    // Polls the server's record and not the game, so the link counts only once it is stored. The
    // id is the guest's, which shows that the account was kept and not replaced.
    ASSERT_TRUE(p.runUntil([&] { return read(id, "FacebookID") == "fb-sami"; }));
    EXPECT_EQ(read(id, "Coins"), std::to_string(20000 + StaticStrings::CoinsForLinkToFacebook));
    EXPECT_EQ(read(id, "LoggedType"), "Facebook");
}

TEST_F(SignInE2E, ALostRealtimeConnectionComesBackInPlaceWithTheSameAccount) {
    Player p(server.port());
    ASSERT_TRUE(p.runUntil([&] { return p.shown("GuestLoginButton"); }));
    p.tap("GuestLoginButton");
    ASSERT_TRUE(p.reach(kMenuScene));
    std::string id = p.online()->BackendId;
    // The game must hold a realtime connection before the second one is opened, or there would be
    // nothing to lose.
    ASSERT_TRUE(p.runUntil([&] { return p.online()->isInLobby; }));

    // The same player connects from elsewhere: the server drops the game's connection.
    auto other = signInDevice(server.port(), p.prefs->getString("unique_identifier"));
    // Signing in with the game's own identifier has to give the same player; with another id the
    // realtime login below would not compete with the game's.
    ASSERT_EQ(other.playerId, id);
    Ws ws(server.port(), "/realtime");
    ws.send({{"op", "auth"},
             {"appId", DeploymentSettings{}.RealtimeAppID},
             {"gameVersion", "1.4"},
             {"userId", id},
             {"token", other.rtToken}});
    ws.waitFor("connected");

    // The game stays in its menu, says so, and comes back with the same account.
    ASSERT_TRUE(p.runUntil([&] { return p.online()->reconnecting(); }));
    EXPECT_TRUE(p.shown("ConnectionLostPanel"));
    ASSERT_TRUE(p.runUntil([&] { return p.online()->isInLobby && !p.online()->reconnecting(); }));
    EXPECT_EQ(p.scene(), kMenuScene);
    EXPECT_FALSE(p.shown("ConnectionLostPanel"));
    EXPECT_EQ(p.online()->BackendId, id);
    EXPECT_EQ(p.prefs->getString("LoggedType"), "Guest");
}

// Runs the game program with a script against the server; answers its exit status and output.
std::pair<int, std::string> runGame(const TempDir& dir, const std::string& script, bool window,
                                    std::uint16_t port) {
    // Script, output and profile all live in `dir`. A second call with the same TempDir replaces
    // the script and the output but finds the profile of the first run, which makes it a later
    // start of the same installation.
    std::ofstream(dir.path() / "script.txt") << script;
    auto out = dir.path() / "out.txt";
    std::vector<std::string> args = {ZELVO_GAME_BINARY,
                                     "--profile",
                                     (dir.path() / "profile").string(),
                                     "--script",
                                     (dir.path() / "script.txt").string(),
                                     "--server",
                                     "http://127.0.0.1:" + std::to_string(port)};
    if (!window) args.push_back("--headless");
    std::vector<char*> argv;
    // argv points into the strings of `args`, so nothing may be added to `args` from here on.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added. Standard output is already the file when it
    // is copied to 2; the other way round, errors would go to the test's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawn returns an error number directly, 0 meaning started. Passing environ hands on
    // the test's environment, including the DISPLAY that a windowed run needs.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return {-1, "cannot start"};
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(out);
    // A program ended by a signal has no exit code and is reported as -1, so a crash cannot pass
    // for status 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::string((std::istreambuf_iterator<char>(in)), {})};
}

// Ends with quit because runGame() waits for the program to exit and sets no limit of its own.
const char* kGuestScript =
    "until-scene LoginSplash 5\n"
    "wait 0.5\n"
    "tap GuestLoginButton\n"
    "until-scene MenuScene 30\n"
    "wait 0.2\n"
    "quit\n";

TEST_F(SignInE2E, AHeadlessScriptSignsInAsAGuestAndReachesTheMenu) {
    TempDir dir;
    auto [status, output] = runGame(dir, kGuestScript, false, server.port());
    EXPECT_EQ(status, 0) << output;
    std::ifstream prefs(dir.path() / "profile" / "prefs.json");
    std::string kept((std::istreambuf_iterator<char>(prefs)), {});
    // A plain text search, so the space after the colon has to match the way the file is written.
    EXPECT_NE(kept.find("\"LoggedType\": \"Guest\""), std::string::npos) << kept;
    // The next start signs in by itself.
    auto again = runGame(dir, "until-scene MenuScene 30\nquit\n", false, server.port());
    // This script taps nothing, so the menu can only be reached with what the first run left in
    // the profile.
    EXPECT_EQ(again.first, 0) << again.second;
}

// A player with no social account makes one on the network's own sign-in screen and arrives in the
// menu; the next start signs in with the social network by itself.
TEST_F(SignInE2E, ASocialAccountMadeOnTheNetworksOwnScreenSignsIn) {
    TempDir dir;
    // The server is new, so "omar" does not exist yet and signing in must give the mismatch text.
    // The name stays in its field; only the password is replaced before SocialCreateButton makes
    // the account.
    auto [status, output] = runGame(dir,
                                    "until-scene LoginSplash 5\n"
                                    "wait 0.5\n"
                                    "tap FacebookLoginButton\n"
                                    "until-scene LoginSplash 1\n"
                                    "wait 0.5\n"
                                    "type SocialUserField omar\n"
                                    "type SocialPasswordField wrong-one\n"
                                    "tap SocialSignInButton\n"
                                    "wait 1\n"
                                    "expect-text SocialLoginError That account name and password do not match\n"
                                    "type SocialPasswordField open-sesame\n"
                                    "tap SocialCreateButton\n"
                                    "until-scene MenuScene 30\n"
                                    "quit\n",
                                    false, server.port());
    EXPECT_EQ(status, 0) << output;
    std::ifstream prefs(dir.path() / "profile" / "prefs.json");
    std::string kept((std::istreambuf_iterator<char>(prefs)), {});
    EXPECT_NE(kept.find("\"LoggedType\": \"Facebook\""), std::string::npos) << kept;
}

// The sign-in scene and the menu drawn in a real window (test.sh provides an X display).
TEST_F(SignInE2E, TheSignInScreenAndTheMenuAreDrawnInAWindow) {
    // GTEST_SKIP returns from the test, so a machine without a display reports it as skipped and
    // not as failed.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    TempDir dir;
    auto login = dir.path() / "login.png", menu = dir.path() / "menu.png";
    auto [status, output] =
        runGame(dir,
                "until-scene LoginSplash 5\nwait 0.5\nscreenshot " + login.string() +
                    "\ntap GuestLoginButton\nuntil-scene MenuScene 30\nwait 0.3\nscreenshot " +
                    menu.string() + "\nquit\n",
                true, server.port());
    ASSERT_EQ(status, 0) << output;
    // Checked before reading, since a stream on a missing file would just yield an empty string.
    ASSERT_TRUE(std::filesystem::exists(login));
    ASSERT_TRUE(std::filesystem::exists(menu));
    // Different screens give different pictures.
    std::ifstream a(login, std::ios::binary), b(menu, std::ios::binary);
    std::string pa((std::istreambuf_iterator<char>(a)), {}), pb((std::istreambuf_iterator<char>(b)), {});
    // The size floor rules out an empty or stub picture. The comparison after it is on the raw
    // file bytes, so one differing byte is enough.
    EXPECT_GT(pa.size(), 1000u);
    EXPECT_NE(pa, pb);
}

}  // namespace
}  // namespace zelvo::test
