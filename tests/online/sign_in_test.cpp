// The sign-in flows on the real sign-in scene, against the in-process server core.
#include <gtest/gtest.h>

#include <regex>

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "config/static_strings.h"
#include "online/login_controllers.h"
#include "online_fixture.h"

namespace zelvo::test {
namespace {

using SignIn = OnlineTest;

// Every screen writes coins one way: groups of three digits split by a space, gains with a "+".
TEST(CoinFormat, AmountsAndGainsAreGroupedInThreesEverywhere) {
    // Each row gives one amount with its text as a balance and as a gain. Groups are counted from
    // the right, so 1234567 becomes "1 234 567". Zero still takes the plus sign as a gain, and a
    // negative amount reads the same in both forms.
    const struct {
        long long amount;
        const char* shown;
        const char* gained;
    } cases[] = {
        {0, "0", "+0"},           {250, "250", "+250"},         {1000, "1 000", "+1 000"},
        {15000, "15 000", "+15 000"}, {20000, "20 000", "+20 000"}, {1234567, "1 234 567", "+1 234 567"},
        {-1500, "-1 500", "-1 500"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatAmount(c.amount), c.shown) << c.amount;
        EXPECT_EQ(formatGain(c.amount), c.gained) << c.amount;
    }
}

TEST_F(SignIn, FirstGuestStartMakesAnAccountWithTheSocialFormAndOpensTheMenu) {
    auto& d = startDevice();
    // The start has only run two frames; this gives the splash time to make way for the sign-in
    // buttons.
    d.runUntil([] { return false; }, 0.1);
    EXPECT_TRUE(active(d, "LoginCanvas"));
    EXPECT_FALSE(active(d, "SplashCanvas"));
    EXPECT_EQ(d.find("GuestCoinsText")->getComponent<Text>()->text(), "5 000");
    EXPECT_EQ(d.find("FacebookCoinsText")->getComponent<Text>()->text(), "20 000");

    d.tap("GuestLoginButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));

    // The device makes its own id, in the 8-4-4-4-12 form of lower-case hex digits, and keeps it
    // in the preferences, which is how a later start finds the same account.
    std::string guestId = d.prefs->getString("unique_identifier");
    EXPECT_TRUE(
        std::regex_match(guestId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << guestId;
    EXPECT_EQ(d.prefs->getString("LoggedType"), "Guest");
    std::string id = d.online()->BackendId;
    EXPECT_EQ(value(id, "Coins"), std::to_string(StaticStrings::initCoinsCountFacebook));
    // A sign-in that makes the account writes the social form of the initial record, hence "fb",
    // although the kind stored beside it is still "Guest".
    EXPECT_EQ(value(id, "AvatarIndex"), "fb");
    EXPECT_EQ(value(id, "LoggedType"), "Guest");
    EXPECT_EQ(value(id, "TitleFirstLogin"), "1");
    // The six digits of a made-up name run from 0 to 8, so a name with a 9 in it would fail here.
    EXPECT_TRUE(std::regex_match(value(id, "PlayerName"), std::regex("Guest[0-8]{6}")))
        << value(id, "PlayerName");
    // The account's display name on the server is the player id; the name players see is the
    // record's "PlayerName".
    EXPECT_EQ(services_.store().findAccount(server::AccountKey::PlayerId, id)->displayName, id);

    // The record was read after the initial write: the local copy holds the new account's coins,
    // and a read-modify-write starts from them, not from the getter's default.
    auto& gm = d.gm();
    EXPECT_EQ(gm.myPlayerData.GetCoins(), 20000);
    EXPECT_EQ(gm.nameMy, value(id, "PlayerName"));
    // A few frames for the menu's objects to start and write the balance into their texts.
    d.runUntil([] { return false; }, 0.05);
    EXPECT_EQ(d.find("CoinsText")->getComponent<Text>()->text(), "20 000");
    // The balance is the server's: a write of it from the device is refused and changes nothing.
    {
        App::Scope s(*d.app);
        gm.myPlayerData.UpdateUserData({{"Coins", "20100"}});
    }
    d.runUntil([] { return false; }, 0.1);
    EXPECT_EQ(value(id, "Coins"), "20000");
    EXPECT_TRUE(d.app->log().contains("Data updated error ")) << "the refusal is logged";
}

TEST_F(SignIn, TheRecordIsReadOnlyOnceTheInitialWriteIsConfirmed) {
    auto& d = startDevice(true, nullptr, false, /*holdWrites=*/true);
    // The cast works because startDevice put the holding kit in place of the local one before the
    // first scene was loaded.
    auto& backend = d.kit<HeldWritesBackend, Backend>();
    d.tap("GuestLoginButton");
    // Long enough that a read which did not wait for the writes would have been made and answered.
    d.runUntil([] { return false; }, 3);
    // The initial record and the sign-in batch are on their way; the record must not be read yet.
    EXPECT_EQ(backend.held.size(), 2u);
    EXPECT_FALSE(d.gm().myPlayerData.loaded());
    EXPECT_EQ(d.scene(), kLoginSplashScene);
    // Passes on the two held writes in the order they were made. The kit goes on holding, so any
    // later write would again wait for a flush.
    backend.flush();
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    EXPECT_EQ(d.gm().myPlayerData.GetCoins(), StaticStrings::initCoinsCountFacebook);
    // Comes from the initial record, so it also shows that the read took place after that write.
    EXPECT_EQ(d.gm().myPlayerData.GetAvatarIndex(), "fb");
}

TEST_F(SignIn, ASecondStartSignsTheSameAccountInWithoutAnyDialog) {
    auto& first = startDevice();
    first.tap("GuestLoginButton");
    ASSERT_TRUE(first.runUntilScene(kMenuScene));
    std::string id = first.online()->BackendId;

    // A new device object that starts from copies of the first one's preferences and password, as
    // the same phone would after a restart.
    auto& again = startDevice(true, &first);
    bool dialogShown = false;
    // The dialogs are looked at before every frame, because one that flashed up for a moment would
    // be gone by the time the menu is open.
    ASSERT_TRUE(again.runUntil(
        [&] {
            for (const char* n : {"LoginCanvas", "IdLoginDialog", "IdRegisterDialog", "ForgetPasswordDialog"})
                dialogShown = dialogShown || active(again, n);
            return again.scene() == kMenuScene;
        },
        20));
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(again.online()->BackendId, id);
    EXPECT_EQ(again.gm().myPlayerData.GetCoins(), 20000);
}

TEST_F(SignIn, AGuestAccountThatNeverPlayedThisGameGetsTheGuestForm) {
    // The account exists on the backend (made by another title), with no record of this game.
    auto made = services_.backend().signInWithCustomId("0f0e0d0c-0b0a-4908-8706-050403020100", true);
    ASSERT_TRUE(made.ok());
    auto& d = startDevice();
    // Set after the start but before the tap, in time for the sign-in that uses it. Without it the
    // device would make an id of its own and get a new account.
    d.prefs->setString("unique_identifier", "0f0e0d0c-0b0a-4908-8706-050403020100");
    d.tap("GuestLoginButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    EXPECT_EQ(d.online()->BackendId, made->playerId);
    // The coins are the ones the server gave the account when it was made.
    EXPECT_EQ(value(made->playerId, "Coins"), "20000");
    // The account already existed, so the guest form was written: built-in picture 0 instead of
    // "fb".
    EXPECT_EQ(value(made->playerId, "AvatarIndex"), "0");
    EXPECT_EQ(d.gm().myPlayerData.GetCoins(), 20000);
}

TEST_F(SignIn, RegistrationRefusesInvalidInputAndKeepsThePasswordOutOfPreferences) {
    auto& d = startDevice();
    d.tap("EmailLoginButton");
    d.tap("ShowRegisterButton");
    d.runUntil([] { return false; }, 0.05);
    ASSERT_TRUE(active(d, "IdRegisterDialog"));
    // One filled-in registration form. Each row below breaks a single rule and keeps the other
    // fields valid, so a failure points at that rule.
    struct Input {
        const char *email, *password, *nick;
    };
    const Input invalid[] = {
        {"rana@example.com", "12345", "Rana"},      // five characters
        {"rana@example.com", "secret1", ""},        // no nickname
        {"Rana@example.com", "secret1", "Rana"},    // capital first letter
        {"rana@example.COM", "secret1", "Rana"},    // capitals in the last label
        {"ra..na@example.com", "secret1", "Rana"},  // two dots in a row
    };
    for (const auto& in : invalid) {
        d.type("RegisterEmail", in.email);
        d.type("RegisterPassword", in.password);
        d.type("RegisterNickname", in.nick);
        d.tap("RegisterSubmitButton");
        // The text is checked after a few frames, so that the press has been handled and the scene
        // has been updated.
        d.runUntil([] { return false; }, 0.05);
        EXPECT_TRUE(active(d, "RegisterInvalidText")) << in.email;
        EXPECT_EQ(d.find("RegisterInvalidText")->getComponent<Text>()->text(), "Invalid input specified");
    }
    // Refused input stays on the device: after five attempts the backend has not been called once.
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_EQ((d.kit<LocalBackend, Backend>().callCount()), 0);

    d.type("RegisterEmail", "rana@eXample.com");  // a capital inside the first label is accepted
    d.type("RegisterPassword", "secret1");
    d.type("RegisterNickname", "Rana");
    d.tap("RegisterSubmitButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    EXPECT_EQ(d.gm().nameMy, "Rana");
    EXPECT_EQ(d.prefs->getString("LoggedType"), "EmailAccount");
    EXPECT_EQ(d.prefs->getString("email_account"), "rana@eXample.com");
    // The password goes to the credential store and to no other place on the device, which the
    // loop below confirms for the preferences.
    EXPECT_EQ(d.app->findSingle<Credentials>()->load("password"), "secret1");
    for (const auto& [k, v] : d.prefs->values())
        if (auto* s = std::get_if<std::string>(&v)) {
            // Looks for the password anywhere inside the value, so it would also be found as part
            // of a longer text; whole-number preferences are skipped.
            EXPECT_EQ(s->find("secret1"), std::string::npos) << k;
        }
    std::string id = d.online()->BackendId;
    EXPECT_EQ(value(id, "PlayerName"), "Rana");
    EXPECT_EQ(value(id, "Coins"), "20000");

    // The same address again: the backend's message is shown.
    auto& other = startDevice();
    other.tap("EmailLoginButton");
    other.tap("ShowRegisterButton");
    other.type("RegisterEmail", "rana@eXample.com");
    other.type("RegisterPassword", "secret2");
    other.type("RegisterNickname", "Other");
    other.tap("RegisterSubmitButton");
    other.runUntil([&] { return active(other, "RegisterInvalidText"); }, 1);
    auto shown = other.find("RegisterInvalidText")->getComponent<Text>()->text();
    // Any text other than the local one will do, since the exact words are the backend's.
    EXPECT_NE(shown, "Invalid input specified");
    EXPECT_FALSE(shown.empty());

    // A second start of the first device signs in with the stored address and password.
    auto& again = startDevice(true, &d);
    // Nothing is tapped: the stored kind of account is enough for the device to sign in by itself.
    ASSERT_TRUE(again.runUntilScene(kMenuScene));
    EXPECT_EQ(again.online()->BackendId, id);
    EXPECT_EQ(again.gm().nameMy, "Rana");
}

TEST_F(SignIn, EmailSignInFailureShowsItsTextAndStaysOnTheDialog) {
    // Registered directly at the server core, so the account exists but has no record written by
    // the game.
    ASSERT_TRUE(services_.backend().registerWithEmail("known@example.com", "right-pw", "").ok());
    auto& d = startDevice();
    d.tap("EmailLoginButton");
    d.type("LoginEmail", "known@example.com");
    d.type("LoginPassword", "wrong-pw");
    d.tap("LoginSubmitButton");
    ASSERT_TRUE(d.runUntil([&] { return active(d, "LoginInvalidText"); }, 1));
    EXPECT_TRUE(active(d, "IdLoginDialog"));
    EXPECT_EQ(d.scene(), kLoginSplashScene);
    // The kind of account is stored only after a success; if a failed attempt left it behind, the
    // next start would try to sign in by itself.
    EXPECT_FALSE(d.prefs->hasKey("LoggedType"));

    // Only the password is typed again: the failed attempt has left the address in its field.
    d.type("LoginPassword", "right-pw");
    d.tap("LoginSubmitButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    // An account that never played this game gets the guest form of the initial record; its coins
    // are the ones the server gave it.
    EXPECT_EQ(value(d.online()->BackendId, "AvatarIndex"), "0");
    EXPECT_EQ(value(d.online()->BackendId, "Coins"), "20000");
}

TEST_F(SignIn, DialogsOpenAndCloseAndPasswordResetAnswers) {
    ASSERT_TRUE(services_.backend().registerWithEmail("known@example.com", "right-pw", "").ok());
    auto& d = startDevice();
    d.runUntil([] { return false; }, 0.05);
    d.tap("EmailLoginButton");
    // Leaves some text in the field, so that the check after closing shows that it is cleared.
    d.type("LoginEmail", "x");
    d.tap("CloseLoginButton");
    d.runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(active(d, "LoginCanvas"));
    EXPECT_FALSE(active(d, "IdLoginDialog"));
    EXPECT_EQ(d.find("LoginEmail")->getComponent<InputField>()->text(), "");

    d.tap("EmailLoginButton");
    d.tap("ShowForgetPasswordButton");
    d.runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(active(d, "ForgetPasswordDialog"));
    // Reads the label anew on each call, because its words change between the two requests.
    auto info = [&] { return d.find("ResetPasswordInformationText")->getComponent<Text>()->text(); };
    d.type("ResetPasswordEmail", "nobody@example.com");
    d.tap("ResetPasswordButton");
    d.runUntil([&] { return active(d, "ResetPasswordInformationText"); }, 1);
    EXPECT_EQ(info(), "Account with specified email doesn't exist");
    d.type("ResetPasswordEmail", "known@example.com");
    d.tap("ResetPasswordButton");
    // The label is already visible with the first answer, so waiting for it to appear would end at
    // once; the wait has to be for the words themselves.
    d.runUntil([&] { return info() == "Email sent to your address. Check your inbox"; }, 1);
    EXPECT_EQ(info(), "Email sent to your address. Check your inbox");
    // The list could hold up to ten mails, so a single one shows that the unknown address was sent
    // nothing.
    EXPECT_EQ(services_.store().listMail(10).size(), 1u);
    d.tap("CloseForgetPasswordButton");
    d.runUntil([] { return false; }, 0.05);
    EXPECT_TRUE(active(d, "LoginCanvas"));
}

TEST_F(SignIn, SocialSignInThenLinkingPaysTheLinkReward) {
    ASSERT_TRUE(services_.social()
                    .createUser("fb-rana", "Rana Haddad", "https://pictures.example/rana.png", "social-pw")
                    .ok());
    auto& d = startDevice();
    auto& social = d.kit<LocalSocial, Social>();
    auto& downloads = d.kit<LocalDownloads, Downloads>();
    auto picture = makePicture("downloaded");
    // The picture has to be served before the sign-in asks for its address, or the download would
    // fail.
    downloads.serve("https://pictures.example/rana.png", picture);
    // Chooses who the social kit signs in as when the button is pressed; with no account set, the
    // sign-in counts as cancelled.
    social.setLoginAccount("fb-rana", "social-pw");
    d.tap("FacebookLoginButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    std::string id = d.online()->BackendId;
    EXPECT_EQ(d.prefs->getString("LoggedType"), "Facebook");
    EXPECT_EQ(value(id, "LoggedType"), "Facebook");
    EXPECT_EQ(value(id, "FacebookID"), "fb-rana");
    EXPECT_EQ(value(id, "PlayerName"), "Rana Haddad");
    EXPECT_EQ(value(id, "AvatarIndex"), "fb");
    EXPECT_EQ(value(id, "Coins"), "20000");
    EXPECT_TRUE(d.app->log().contains("My name Rana Haddad"));
    EXPECT_EQ(value(id, "PlayerAvatarUrl"), "https://pictures.example/rana.png");
    // The one downloaded picture is kept as the social picture and is also the one the player
    // shows.
    EXPECT_EQ(d.gm().facebookAvatar, picture);
    EXPECT_EQ(d.gm().avatarMy, picture);

    // A guest on another device links the same social account: the link is forced and paid.
    auto& guest = startDevice();
    guest.tap("GuestLoginButton");
    ASSERT_TRUE(guest.runUntilScene(kMenuScene));
    std::string guestId = guest.online()->BackendId;
    auto& gsocial = guest.kit<LocalSocial, Social>();
    gsocial.setLoginAccount("fb-rana", "social-pw");
    bool done = false;
    {
        App::Scope s(*guest.app);
        // Linking needs a social session, which this guest does not have yet. The answer comes
        // while the device is being stepped, so the flag it sets has to outlive the call.
        gsocial.logInWithReadPermissions({"public_profile", "email"}, [&](const SocialLoginResult& r) {
            EXPECT_TRUE(r.loggedIn);
            done = true;
        });
    }
    ASSERT_TRUE(guest.runUntil([&] { return done; }, 1));
    {
        App::Scope s(*guest.app);
        GameManager::Instance().nameMy = "Rana Haddad";
        guest.online()->LinkFacebookAccount();
    }
    // Waits for both sides, since the store is changed first and the device learns its new balance
    // only from an answer: 20000 plus the link reward.
    guest.runUntil([&] {
        return value(guestId, "FacebookID") == "fb-rana" &&
               guest.gm().myPlayerData.GetCoins() == 20000 + StaticStrings::CoinsForLinkToFacebook;
    }, 1);
    EXPECT_EQ(value(guestId, "Coins"), std::to_string(20000 + StaticStrings::CoinsForLinkToFacebook));
    // The guest account keeps its player id and its coins; what changes is the kind of account and
    // the social id.
    EXPECT_EQ(value(guestId, "LoggedType"), "Facebook");
    EXPECT_EQ(guest.gm().myPlayerData.GetCoins(), 20000 + StaticStrings::CoinsForLinkToFacebook);
}

TEST_F(SignIn, AddingAnEmailWithInvalidInputChangesNothingAndValidInputPays) {
    auto& d = startDevice();
    d.tap("GuestLoginButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    std::string id = d.online()->BackendId;
    // Open to the end of the test, because the manager is called directly below and not through a
    // button.
    App::Scope s(*d.app);
    // A bare panel with just the widgets the manager reads and writes, so the test does not depend
    // on the menu's own one.
    auto& root = d.engine().createObject("AddPanel");
    auto& email = root.addChild("E").addComponent<InputField>();
    auto& password = root.addChild("P").addComponent<InputField>();
    auto& nick = root.addChild("N").addComponent<InputField>();
    auto& error = root.addChild("Err").addComponent<Text>();
    auto* om = d.online();
    // From here on the manager takes its input from these widgets; all five references have to be
    // set before AddUsernamePassword is called.
    om->AddregiterEmail = refOf(email);
    om->AddregisterPassword = refOf(password);
    om->AddregisterNickname = refOf(nick);
    om->AddregisterInvalidInput = refOf(error);
    om->AddregisterCanvas = root.ref();
    // A capital first letter breaks the same rule as in the registration dialog; the password and
    // the nickname are valid.
    email.setText("Bad@example.com");
    password.setText("secret1");
    nick.setText("Rana");
    // The guest sign-in has already made calls, so the check is for an unchanged number and not
    // for zero.
    int calls = d.kit<LocalBackend, Backend>().callCount();
    om->AddUsernamePassword();
    d.runUntil([] { return false; }, 0.1);
    EXPECT_EQ((d.kit<LocalBackend, Backend>().callCount()), calls);
    EXPECT_TRUE(d.app->log().contains("Error"));
    // The refusal goes to the log and leaves this text hidden.
    EXPECT_FALSE(error.object().activeSelf());
    EXPECT_EQ(d.prefs->getString("LoggedType"), "Guest");

    // Only the address is corrected, which shows that it alone was the reason for the refusal.
    email.setText("rana@example.com");
    om->AddUsernamePassword();
    d.runUntil([&] { return value(id, "LoggedType") == "EmailAccount"; }, 1);
    // Adding an email pays the same reward as linking a social account.
    EXPECT_EQ(value(id, "Coins"), std::to_string(20000 + StaticStrings::CoinsForLinkToFacebook));
    EXPECT_EQ(d.prefs->getString("NickName"), "Rana");
    EXPECT_EQ(d.app->findSingle<Credentials>()->load("password"), "secret1");
    // Signing in at the server core itself proves that the new address and password belong to a
    // real account there, and not just to the device.
    EXPECT_TRUE(services_.backend().signInWithEmail("rana@example.com", "secret1").ok());
}

TEST_F(SignIn, TheMenuOpensOnlyOnceTheLobbyIsReached) {
    auto& d = startDevice(true, nullptr, /*holdLobby=*/true);
    d.tap("GuestLoginButton");
    auto& rt = d.kit<HeldLobbyRealtime, Realtime>();
    // Everything else the menu waits for is now in place, the master connection and the loaded
    // record, so the lobby is the one thing missing during the next three seconds.
    ASSERT_TRUE(d.runUntil([&] { return d.online()->isInMaster && d.gm().myPlayerData.loaded(); }, 5));
    d.runUntil([] { return false; }, 3);
    EXPECT_EQ(d.scene(), kLoginSplashScene);
    EXPECT_FALSE(d.online()->isInLobby);
    {
        App::Scope s(*d.app);
        // Ends the hold and, as the game has already asked for the lobby, makes that join now; the
        // game does not have to ask again.
        rt.letIn();
    }
    // Within a poll (0.1 s) of the lobby, and no sooner.
    ASSERT_TRUE(d.runUntil([&] { return d.online()->isInLobby; }, 1));
    // 0.25 s has room for one poll and the frames in which the scene is loaded, but not for a
    // slower route.
    EXPECT_TRUE(d.runUntilScene(kMenuScene, 0.25));
}

TEST_F(SignIn, ALostConnectionIsRetriedInPlaceWithTheSameAccount) {
    auto& d = startDevice();
    d.tap("GuestLoginButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    std::string id = d.online()->BackendId;
    {
        App::Scope s(*d.app);
        // The connection is cut under a running menu; from here on nothing is tapped, so the
        // return is the game's own work.
        d.kit<LocalRealtime, Realtime>().dropConnection();
    }
    // The menu stays; the panel says what happened and offers the offline game meanwhile.
    ASSERT_TRUE(d.runUntil([&] { return d.online()->reconnecting(); }, 1));
    EXPECT_TRUE(active(d, "ConnectionLostPanel"));
    EXPECT_TRUE(active(d, "PlayOfflineButton"));
    // The retry button stays hidden while the game is retrying by itself.
    EXPECT_FALSE(active(d, "RetryButton"));
    ASSERT_TRUE(d.runUntil([&] { return d.online()->isInLobby && !d.online()->reconnecting(); }, 3));
    EXPECT_FALSE(active(d, "ConnectionLostPanel"));
    EXPECT_EQ(d.scene(), kMenuScene);
    EXPECT_EQ(d.online()->BackendId, id);
    EXPECT_EQ(d.prefs->getString("LoggedType"), "Guest");
    // Reconnecting happens in place, so there must still be exactly one of each manager; a second
    // one would mean that the sign-in scene's objects had been made again.
    EXPECT_EQ(d.engine().findComponents<OnlineManager>(true).size(), 1u);
    EXPECT_EQ(d.engine().findComponents<FacebookManager>(true).size(), 1u);
    EXPECT_EQ(d.engine().findComponents<ConnectionLostController>(true).size(), 1u);
}

// The panel counts the wait down each second, and says so once the attempt is under way.
TEST_F(SignIn, TheReconnectNoticeCountsTheWaitDownEachSecond) {
    auto& d = startDevice();
    d.tap("GuestLoginButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    auto lost = d.gm().connectionLost;
    ASSERT_TRUE(lost);
    // Reads the text through the controller and not by whether it is shown, so it also works once
    // the panel is hidden.
    auto shown = [&] { return lost->messageText->text(); };
    {
        App::Scope s(*d.app);
        // The first number is the attempt, shown in brackets, and the second is the wait in
        // seconds.
        lost->showReconnecting(3, 4);
    }
    const char* expected[] = {
        "The connection was lost. Trying again in 4 s (3)...", "The connection was lost. Trying again in 3 s (3)...",
        "The connection was lost. Trying again in 2 s (3)...", "The connection was lost. Trying again in 1 s (3)...",
        "The connection was lost. Trying again now (3)...",
    };
    for (const char* words : expected) {
        EXPECT_EQ(shown(), words);
        // Slightly more than a second, so that each reading falls just after a change. The excess
        // adds up but stays small: the readings are at 0, 1.05, 2.1, 3.15 and 4.2 s, which gives
        // 4, 3, 2, 1 and "now".
        d.runUntil([] { return false; }, 1.05);
    }
    EXPECT_EQ(shown(), expected[4]) << "the count stops at the attempt";
    // A fresh wait restarts the count; hiding the panel stops it.
    {
        App::Scope s(*d.app);
        lost->showReconnecting(4, 8);
    }
    EXPECT_EQ(shown(), "The connection was lost. Trying again in 8 s (4)...");
    // Two whole seconds have passed, so 8 becomes 6. A count left over from the first wait would
    // have given another number.
    d.runUntil([] { return false; }, 2.05);
    EXPECT_EQ(shown(), "The connection was lost. Trying again in 6 s (4)...");
    {
        App::Scope s(*d.app);
        lost->hide();
    }
    d.runUntil([] { return false; }, 2.05);
    // Another two seconds would have made it 4; the unchanged 6 shows that hiding stopped the
    // count.
    EXPECT_EQ(shown(), "The connection was lost. Trying again in 6 s (4)...");
    EXPECT_FALSE(active(d, "ConnectionLostPanel"));
}

// Dropped while waiting for players: the waiting room is given up, and when the connection is
// back the device neither holds a seat nor goes on searching by itself.
TEST_F(SignIn, AConnectionLostOnTheWaitingScreenGivesTheRoomUpAndStopsTheSearch) {
    auto& d = startDevice();
    d.tap("GuestLoginButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    auto& rt = d.kit<LocalRealtime, Realtime>();
    {
        App::Scope s(*d.app);
        auto& gm = GameManager::Instance();
        // Mode, type and fee describe the table to search for, so they are set before the search
        // starts.
        gm.mode = MyGameMode::Classic;
        gm.type = MyGameType::TwoPlayer;
        gm.payoutCoins = 500;
        gm.facebookManager->startRandomGame();
    }
    // The seat must really be held before the connection drops, or there would be no room to give
    // up.
    ASSERT_TRUE(d.runUntil([&] { return rt.currentRoom().has_value(); }, 2));
    {
        App::Scope s(*d.app);
        rt.dropConnection();
    }
    ASSERT_TRUE(d.runUntil([&] { return d.online()->reconnecting(); }, 1));
    ASSERT_TRUE(d.runUntil([&] { return d.online()->isInLobby && !d.online()->reconnecting(); }, 3));
    // Two more seconds after the return, so that a search which started again by itself would have
    // had time to find a room.
    d.runUntil([] { return false; }, 2);
    EXPECT_FALSE(rt.currentRoom().has_value());
    EXPECT_FALSE(d.online()->isMatchmaking());
    EXPECT_FALSE(active(d, "MatchPlayersCanvas"));
    EXPECT_EQ(d.scene(), kMenuScene);
}

TEST_F(SignIn, NoNetworkAtStartOpensTheOfflinePartWithoutSigningIn) {
    auto& d = startDevice(/*reachable=*/false);
    d.prefs->setString("LoggedType", "Guest");
    // The scene comes up within a second with no button pressed.
    ASSERT_TRUE(d.runUntilScene("MainMenu", 1));
    EXPECT_TRUE(d.gm().offlineMode);
    EXPECT_EQ((d.kit<LocalBackend, Backend>().callCount()), 0);
}

TEST_F(SignIn, AStoredSocialKindWithoutATokenOffersTheButtonsAgain) {
    auto& first = startDevice();
    // Written by hand instead of through a sign-in, so the next start finds the kind of account
    // but the social kit has no session to go with it.
    first.prefs->setString("LoggedType", "Facebook");
    // A new run: the social kit has no token (the player signed out of the network meanwhile).
    auto& d = startDevice(true, &first);
    d.runUntil([] { return false; }, 0.5);
    EXPECT_TRUE(active(d, "LoginCanvas"));
    EXPECT_FALSE(active(d, "SplashCanvas"));
    // Without a token there is nothing to sign in with, so the buttons come back before the
    // backend is asked anything.
    EXPECT_EQ((d.kit<LocalBackend, Backend>().callCount()), 0);
}

TEST_F(SignIn, SocialSignInCancelledMakesTheButtonsUsableAgain) {
    auto& d = startDevice();
    // No account was set on the social kit, so this sign-in ends as if the player had closed the
    // network's window.
    d.tap("FacebookLoginButton");
    d.runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(active(d, "LoginCanvas"));
    EXPECT_TRUE(d.find("GuestLoginButton")->getComponent<Button>()->interactable);
    EXPECT_EQ(d.scene(), kLoginSplashScene);
}

}  // namespace
}  // namespace zelvo::test
