// Presence, invitations and friend lists: statuses from the chat service, the private-room
// invitation from a challenge to the accepted, rejected or unaffordable join, the voice
// announcements, feedback, and the friends screen (rows, names, search, remove).
#include <gtest/gtest.h>

#include <limits>

#include "engine/paths.h"
#include "matchmaking_fixture.h"
#include "online/friends.h"
#include "online/invitations.h"
#include "online/presence.h"
#include "platform/localization.h"
#include "scenes/social_screens.h"

namespace zelvo::test {
namespace {

// Each Device is one player with its own app; several share the fixture's services_. Helpers open
// an App::Scope around direct calls into a device's objects and close it before running time
// forward. The usual order is social(), befriend(), openFriends(), then a row click. A failed
// ASSERT inside a helper leaves just that helper, so the calling test goes on with whatever state
// was reached.
class Social : public Matchmaking {
  protected:
    // The share service and the social screens are put in place before the login tap, so they
    // exist by the time the menu scene loads. The scene check is an EXPECT because gtest's ASSERT
    // macros need a function returning void.
    Device& social() {
        Device& d = startDevice();
        d.app->provide<Share>(std::make_unique<LocalShare>());
        {
            App::Scope s(*d.app);
            registerSocialScreens(d.engine());
        }
        d.tap("GuestLoginButton");
        EXPECT_TRUE(d.runUntilScene(kMenuScene));
        return d;
    }
    void befriend(Device& d, Device& other) {
        // The callback captures this local by reference, so the wait below has to keep the
        // function alive until the answer has come in. A request that isn't answered in time fails
        // there.
        bool done = false;
        {
            App::Scope s(*d.app);
            d.app->findSingle<Backend>()->addFriend(id(other), [&] { done = true; }, {});
        }
        ASSERT_TRUE(runAll([&] { return done; }, 2));
    }
    // The result is dereferenced without a null check, so call this, and dialog() likewise, once
    // the menu scene with the social screens is loaded.
    static FacebookFriendsMenu& menu(Device& d) {
        return *d.engine().findComponent<FacebookFriendsMenu>(true);
    }
    static InvitationListener& dialog(Device& d) {
        return *d.engine().findComponent<InvitationListener>(true);
    }
    void openFriends(Device& d) {
        // An open list is hidden first, so the wait at the end sees the new opening and not the
        // old one, and the rows are built from the current friends.
        if (menu(d).shown()) {
            App::Scope s(*d.app);
            menu(d).hideFriends();
        }
        {
            App::Scope s(*d.app);
            ASSERT_TRUE(d.gm().openFriendsList);
            d.gm().openFriendsList();
        }
        ASSERT_TRUE(runAll([&] { return menu(d).shown(); }, 2));
    }
    // The row of friend `friendId` on `d`'s screen.
    static SceneObject* rowOf(Device& d, const std::string& friendId) {
        // Null entries and objects without a FriendEntryScript are skipped. No match gives null,
        // which callers must check before using the row.
        for (auto& r : menu(d).friendsObjects)
            if (auto* row = r.get())
                if (auto* e = row->getComponent<FriendEntryScript>(); e && e->backendID == friendId)
                    return row;
        return nullptr;
    }
    static std::string rowText(SceneObject& row, const char* part) {
        return row.findChild(part)->getComponent<Text>()->text();
    }
    // The button is looked up inside the given row and clicked directly, because rows share the
    // same child names and a tap by name could not tell them apart. The part must exist and carry
    // a Button.
    static void click(Device& d, SceneObject& row, const char* part) {
        App::Scope s(*d.app);
        row.findChild(part)->getComponent<Button>()->click();
    }
    // Goes straight to the chat client, past the friends screen, so tests can send texts the game
    // itself would not build, such as one naming a wrong fee.
    void sendPrivate(Device& from, const std::string& to, const std::string& message) {
        App::Scope s(*from.app);
        from.gm().chatClient->sendPrivateMessage(to, message);
    }
    void setCoins(Device& d, int coins) {
        App::Scope s(*d.app);
        d.gm().myPlayerData.UpdateUserData({{MyPlayerData::CoinsKey, std::to_string(coins)}});
    }
    // A challenges B from the friends screen and B's dialog shows the invitation.
    void challenge(Device& a, Device& b) {
        // The friendship must exist before the list opens, or there is no row to click. On return
        // B's dialog is still open and unanswered, which is where the calling tests take over.
        befriend(a, b);
        openFriends(a);
        SceneObject* row = rowOf(a, id(b));
        ASSERT_TRUE(row);
        ASSERT_TRUE(runAll([&] { return row->activeSelf(); }, 2)) << "rows show once their names arrive";
        click(a, *row, "InviteFriendButton");
        ASSERT_TRUE(runAll([&] { return dialog(b).shown(); }, 5));
    }
};

TEST(InvitationText, FieldsSurviveSemicolonsInTheName) {
    struct Case {
        const char* message;
        bool ok;
        const char* name;
        const char* fee;
        const char* room;
    };
    // Fee and room are the last two fields and the name is everything between the prefix's
    // semicolon and them. In the second case 500 and 01234567 come off the end, leaving ";D;x" as
    // the name. An empty name is accepted; a missing field or prefix is not.
    const Case cases[] = {
        {"INVITE_TO_PLAY_PRIVATE;Khaled;500;01234567", true, "Khaled", "500", "01234567"},
        {"INVITE_TO_PLAY_PRIVATE;;D;x;500;01234567", true, ";D;x", "500", "01234567"},
        {"INVITE_TO_PLAY_PRIVATE;;500;01234567", true, "", "500", "01234567"},
        {"INVITE_TO_PLAY_PRIVATE;Khaled;500", false, "", "", ""},
        {"INVITE_TO_PLAY_PRIVATE;", false, "", "", ""},
        {"Khaled;500;01234567", false, "", "", ""},
    };
    for (const auto& c : cases) {
        auto r = readInvitation(c.message);
        ASSERT_EQ(r.has_value(), c.ok) << c.message;
        // A refused message has no fields to compare; the assertion above has already checked that
        // the refusal was expected.
        if (!r) continue;
        EXPECT_EQ(r->name, c.name) << c.message;
        EXPECT_EQ(r->fee, c.fee) << c.message;
        EXPECT_EQ(r->room, c.room) << c.message;
    }
    // Round trip through the writer: its second argument is fee and room already joined by a
    // semicolon, and the semicolon in the name must not shift either of them.
    auto built = readInvitation(invitationMessage("a;b", "500;01234567"));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->name, "a;b");
    EXPECT_EQ(built->room, "01234567");
}

// An entry is the pair of user id and status, the number stored as text. The third call finds "a"
// at index 0 and changes it from "2" to "0" in place, so the size stays 2 and "b" keeps index 1.
TEST(FriendStatuses, ANewUserIsAppendedAndALaterReportReplaces) {
    std::vector<std::vector<std::string>> statuses;
    setFriendStatus(statuses, "a", 2);
    setFriendStatus(statuses, "b", 0);
    setFriendStatus(statuses, "a", 0);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], (std::vector<std::string>{"a", "0"}));
    EXPECT_EQ(statuses[1], (std::vector<std::string>{"b", "0"}));
}

// The limit for leaving a name whole is thirteen, one more than the length kept when cutting: 13
// characters pass unchanged, while 14 become the first 12 plus three dots.
TEST(FriendNames, LongNamesAreCutAfterTwelveCharacters) {
    EXPECT_EQ(cutFriendName("Khaled"), "Khaled");
    EXPECT_EQ(cutFriendName("ThirteenChars"), "ThirteenChars");
    EXPECT_EQ(cutFriendName("FourteenChars!"), "FourteenChar...");
    // Characters, not bytes: fourteen Arabic letters keep twelve whole letters.
    const std::string letter = "\xd8\xb9";  // ع
    std::string fourteen, twelve, thirteen;
    for (int i = 0; i < 14; ++i) fourteen += letter;
    for (int i = 0; i < 13; ++i) thirteen += letter;
    for (int i = 0; i < 12; ++i) twelve += letter;
    EXPECT_EQ(cutFriendName(fourteen), twelve + "...");
    // Thirteen of these letters take 26 bytes in UTF-8, so a limit counted in bytes would wrongly
    // cut this name.
    EXPECT_EQ(cutFriendName(thirteen), thirteen);
}

TEST(PrivateFee, OnlyAWholeNumberInRangeIsAFee) {
    // The largest int stands for "no usable fee", so a missing or malformed value can't be
    // mistaken for a cheap or free room.
    const int none = std::numeric_limits<int>::max();
    EXPECT_EQ(privateRoomFee({{"pc", 500LL}}), 500);
    EXPECT_EQ(privateRoomFee({{"pc", std::string("2000")}}), 2000);
    EXPECT_EQ(privateRoomFee({}), none);
    EXPECT_EQ(privateRoomFee({{"pc", -1LL}}), none);
    // 2^40 does not fit an int. Narrowed to 32 bits it would become 0, a free room, so the range
    // has to be checked before the conversion.
    EXPECT_EQ(privateRoomFee({{"pc", 1LL << 40}}), none);
    // The whole string must be a number; reading just the leading digits would give a fee of 5.
    EXPECT_EQ(privateRoomFee({{"pc", std::string("5x")}}), none);
}

TEST_F(Social, StatusReportsFillTheListAndMarkTheRows) {
    Device& a = social();
    Device& b = social();
    befriend(a, b);
    openFriends(a);
    // Statuses and names arrive separately, so this waits for the status pair and the row's
    // visibility is awaited on its own further down.
    ASSERT_TRUE(runAll([&] { return a.gm().friendsStatuses.size() == 1; }, 2));
    EXPECT_EQ(a.gm().friendsStatuses[0], (std::vector<std::string>{id(b), "2"}));
    EXPECT_EQ(a.gm().friendsIDForStatus, std::vector<std::string>{id(b)});
    SceneObject* row = rowOf(a, id(b));
    ASSERT_TRUE(row);
    ASSERT_TRUE(runAll([&] { return row->activeSelf(); }, 2)) << "the name arrives and shows the row";
    EXPECT_EQ(rowText(*row, "FriendName"), b.gm().nameMy);
    EXPECT_EQ(rowText(*row, "StatusText"), "Online");

    // B's chat goes away: the same pair gets the new status.
    {
        App::Scope s(*b.app);
        // The listener comes off before the disconnect so that B's game isn't told of it and
        // doesn't answer by connecting again, which would put B back online.
        b.gm().chatClient->setListener(nullptr);
        b.gm().chatClient->disconnect();
    }
    ASSERT_TRUE(runAll([&] { return a.gm().friendsStatuses[0][1] == "0"; }, 2));
    EXPECT_EQ(a.gm().friendsStatuses.size(), 1u);
    EXPECT_EQ(rowText(*row, "StatusText"), "Offline");
}

TEST_F(Social, ALostChatConnectionIsMadeAgainAtOnce) {
    Device& a = social();
    auto& hub = services_.chat();
    const auto before = hub.connections();
    // The same user connecting elsewhere drops this connection.
    struct Quiet : server::ChatPeer {
        void deliver(const server::ChatMessage&) override {}
        void kick(const server::Error&) override {}
    } quiet;
    // Connecting under A's id pushes A's own connection out, and dropping the newcomer then leaves
    // the hub one short. The count returns to its earlier value just when A has connected again.
    auto other = hub.connect(quiet, id(a), DeploymentSettings{}.ChatAppID);
    hub.disconnect(other);
    runFor(0.2);
    EXPECT_EQ(hub.connections(), before);
    EXPECT_EQ(a.gm().chatClient->state(), ChatState::Connected);
    // Count and state would look the same had nothing been dropped; the log line proves that the
    // connection really was lost.
    EXPECT_TRUE(a.app->log().contains("Chat disconnected"));
}

TEST_F(Social, AChallengeInvitesToTheRoomActuallyMadeWithItsFee) {
    Device& a = social();
    Device& b = social();
    // The starting fee differs from the challenge's 500, so the later checks can tell a changed
    // fee from an untouched one.
    ASSERT_EQ(a.gm().payoutCoins, 15000000) << "a fresh run's fee";
    challenge(a, b);
    EXPECT_FALSE(menu(a).shown()) << "the challenge closes the list";
    ASSERT_TRUE(inRoom(a));
    // The code is read from the room A is really in and then compared with B's dialog, so an
    // invitation sent with another room's code would fail here.
    const std::string code = roomName(a);
    EXPECT_EQ(text(a, "pc"), "500");
    EXPECT_EQ(a.gm().invitationID, id(b));
    EXPECT_TRUE(a.app->log().contains("Send private invitation to: " + id(b) + " \n " + code + " \n 500"));
    auto& d = dialog(b);
    EXPECT_EQ(d.roomName, code);
    EXPECT_EQ(d.senderID, id(a));
    EXPECT_EQ(d.type, "invited");
    EXPECT_EQ(d.payoutCoinsText->text(), "500");
    EXPECT_EQ(d.text->text(), a.gm().nameMy + " invite you to private room.");
    // An invitation offers the accept button and hides the plain OK button.
    EXPECT_TRUE(d.acceptButton->object().activeSelf());
    EXPECT_FALSE(d.okButton->object().activeSelf());
    // Receiving it changes no fee of B's yet.
    EXPECT_EQ(b.gm().payoutCoins, 15000000);

    b.tap("AcceptInvitationButton");
    ASSERT_TRUE(runUntilInRoom(b, 3));
    EXPECT_EQ(roomName(b), code);
    EXPECT_TRUE(b.gm().JoinedByID);
    EXPECT_EQ(b.gm().type, MyGameType::Private);
    EXPECT_EQ(b.gm().payoutCoins, 500);
    EXPECT_TRUE(screen(b).shown());
    // B's join reaches A a little later, so A's player count is waited for instead of being read
    // at once.
    ASSERT_TRUE(runAll([&] { return a.gm().currentPlayersCount == 2; }, 3));
}

TEST_F(Social, TheInvitedDeviceChargesTheRoomsFeeNotTheText) {
    Device& a = social();
    Device& b = social();
    hubRoom("24681357", {{"pc", 2000LL}}, {"pc"});
    runFor(0.2);
    // A text that names another fee than its room carries.
    sendPrivate(a, id(b), "INVITE_TO_PLAY_PRIVATE;Sam;15000000;24681357");
    ASSERT_TRUE(runAll([&] { return dialog(b).shown(); }, 2));
    // B is not in the room yet, but the dialog already shows the room's own "pc" of 2000, with a
    // space between thousands, and not the 15000000 from the text.
    EXPECT_EQ(dialog(b).payoutCoinsText->text(), "2 000");
    b.tap("AcceptInvitationButton");
    ASSERT_TRUE(runUntilInRoom(b, 3));
    EXPECT_EQ(b.gm().payoutCoins, 2000);
}

TEST_F(Social, RejectingChangesNothingButTheDialog) {
    Device& a = social();
    Device& b = social();
    challenge(a, b);
    const auto type = b.gm().type;
    b.tap("RejectInvitationButton");
    // A fixed run instead of a wait on a condition: the test shows that nothing happens, so any
    // late join or fee change needs time to appear.
    runFor(0.5);
    EXPECT_FALSE(dialog(b).shown());
    EXPECT_FALSE(inRoom(b));
    EXPECT_EQ(b.gm().payoutCoins, 15000000);
    EXPECT_EQ(b.gm().type, type);
    EXPECT_FALSE(b.gm().JoinedByID);
}

TEST_F(Social, AnInvitationOneCoinTooDearShowsTheShortageDialog) {
    Device& a = social();
    Device& b = social();
    // One coin below the 500 the challenge costs, the closest value that must still be refused.
    // The log check below shows that the join was attempted and stopped at the price.
    setCoins(b, 499);
    challenge(a, b);
    b.tap("AcceptInvitationButton");
    runFor(1);
    EXPECT_FALSE(inRoom(b));
    EXPECT_TRUE(shown(b, "ShortageDialog"));
    EXPECT_TRUE(b.app->log().contains("Trying to join room: " + roomName(a)));
}

TEST_F(Social, AcceptingWhileWaitingElsewhereLeavesThatRoomFirst) {
    Device& a = social();
    Device& b = social();
    startTable(b, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(b));
    const std::string old = roomName(b);
    challenge(a, b);
    b.tap("AcceptInvitationButton");
    // inRoom(b) is already true because of the old table, so the wait also compares room names;
    // otherwise it would end before the move.
    ASSERT_TRUE(runAll([&] { return inRoom(b) && roomName(b) == roomName(a); }, 3));
    EXPECT_NE(roomName(b), old);
    EXPECT_TRUE(dialog(b).Joined);
    EXPECT_EQ(b.gm().payoutCoins, 500);
}

TEST_F(Social, InvitationsSwitchedOffShowNothing) {
    Device& a = social();
    Device& b = social();
    // A value of 1 under this key switches invitations off. The message sent next is well formed,
    // so the setting is what keeps the dialog closed.
    b.prefs->setInt(std::string(StaticStrings::PrivateRoomKey), 1);
    sendPrivate(a, id(b), "INVITE_TO_PLAY_PRIVATE;Sam;500;12345678");
    runFor(0.3);
    EXPECT_FALSE(dialog(b).shown());
    // Shows that the message did arrive and was turned away, and not merely lost on the way.
    EXPECT_TRUE(b.app->log().contains("Invitations OFF"));
}

TEST_F(Social, VoiceAnnouncementsFromOthersOnly) {
    Device& a = social();
    Device& b = social();
    sendPrivate(a, id(b), "Speacker_On;");
    runFor(0.2);
    EXPECT_TRUE(b.gm().speakersOnOff);
    EXPECT_FALSE(a.gm().speakersOnOff) << "the service's copy to the sender changes nothing";
    // A's own announcement to the opponent slots.
    {
        App::Scope s(*a.app);
        // No match is running, so the opponent slots are filled by hand: one real player, an empty
        // slot and a bot id. The announcement must still reach B with the other two in the list.
        a.gm().opponentsIDs = {id(b), "", "x_BOT1"};
        a.online()->SpeakerRaiseEvent(1);
    }
    runFor(0.2);
    // The first half left this flag true, so false here proves that the announcement was received;
    // the argument 1 means off.
    EXPECT_FALSE(b.gm().speakersOnOff);
    EXPECT_TRUE(b.app->log().contains("Shold Raise Off"));
    // A message from the invited friend ends the pending invitation.
    a.gm().invitationID = id(b);
    // The text itself doesn't matter: a plain "hello" from the invited player is enough to clear
    // the id.
    sendPrivate(b, id(a), "hello");
    runFor(0.2);
    EXPECT_EQ(a.gm().invitationID, "");
}

TEST_F(Social, FeedbackGoesToTheServerFunction) {
    Device& a = social();
    {
        App::Scope s(*a.app);
        // SendFeedback takes no arguments and reads the topic and message from these two fields,
        // so both must be set before the call.
        a.gm().Tobic = "Bug";
        a.gm().feedbackMassage = "The shells stick";
        a.online()->SendFeedback();
    }
    runFor(0.2);
    // Asking for up to ten entries lets the size check catch a report stored twice.
    auto all = services_.store().listFeedback(10);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].topic, "Bug");
    EXPECT_EQ(all[0].message, "The shells stick");
}

TEST_F(Social, SearchShowsMatchingNamedRowsAndRemoveAsksFirst) {
    Device& a = social();
    auto& m = menu(a);
    {
        App::Scope s(*a.app);
        // Four rows with ids but empty names. The updateName calls address a row by its index and
        // pass the id along; row 3 gets no name on purpose.
        m.addBackendFriends({"k", "l", "o", "n"}, {"", "", "", ""}, {});
        m.updateName(0, "Khaled", "k");
        m.updateName(1, "alma", "l");
        m.updateName(2, "Omar", "o");
        m.updateName(7, "nobody", "x");  // out of range: nothing
    }
    auto row = [&](int i) { return m.friendsObjects[static_cast<std::size_t>(i)].get(); };
    EXPECT_FALSE(row(3)->activeSelf()) << "a row without a name stays hidden";
    // The search ignores case and matches anywhere in the name: "AL" is found in "Khaled" and
    // "alma" but not in "Omar".
    a.type("FriendsSearch", "AL");
    EXPECT_TRUE(row(0)->activeSelf());
    EXPECT_TRUE(row(1)->activeSelf());
    EXPECT_FALSE(row(2)->activeSelf());
    EXPECT_FALSE(row(3)->activeSelf());
    // An empty search brings back the named rows, but does not reveal the one without a name.
    a.type("FriendsSearch", "");
    EXPECT_TRUE(row(2)->activeSelf());
    EXPECT_FALSE(row(3)->activeSelf());

    // Remove: the confirmation names the row; confirming hides the row.
    Device& b = social();
    befriend(a, b);
    // Opening builds the list from the account's real friends; the four rows added by hand are
    // gone, which is why one row is expected at the end.
    openFriends(a);
    SceneObject* friendRow = rowOf(a, id(b));
    ASSERT_TRUE(friendRow);
    ASSERT_TRUE(runAll([&] { return friendRow->activeSelf(); }, 2));
    click(a, *friendRow, "DeleteFriend");
    EXPECT_TRUE(shown(a, "RemoveFriendDialog"));
    EXPECT_EQ(a.find("RemoveFriendText")->getComponent<Text>()->text(),
              "Remove " + b.gm().nameMy + " from your friends?");
    a.tap("ConfirmRemoveFriendButton");
    ASSERT_TRUE(runAll([&] { return !friendRow->activeSelf(); }, 2));
    // The friendship is gone on the server, while the screen just hides the row.
    EXPECT_TRUE(services_.store().listFriends(id(a)).empty());
    EXPECT_EQ(menu(a).friendsObjects.size(), 1u) << "the hidden row stays in the list";

    // Closing destroys the rows.
    a.tap("CloseFriendsButton");
    // friendRow points to a row destroyed by the close and must not be used from here on.
    runFor(0.1);
    EXPECT_TRUE(menu(a).friendsObjects.empty());
    EXPECT_FALSE(menu(a).shown());
}

TEST_F(Social, SocialFriendsAreListedAndAnInvitationPaysOncePerPerson) {
    auto& net = services_.social();
    ASSERT_TRUE(
        net.createUser("fb-rana", "Rana Haddad", "https://pictures.example/rana.png", "social-pw").ok());
    ASSERT_TRUE(
        net.createUser("fb-nour", "Nour Al-Khatibi", "https://pictures.example/nour.png", "social-pw").ok());
    ASSERT_TRUE(net.linkFriends("fb-rana", "fb-nour").ok());
    // social() is not used because it logs in as a guest; this test needs the social network
    // login, so it registers the screens itself.
    Device& d = startDevice();
    {
        App::Scope s(*d.app);
        registerSocialScreens(d.engine());
    }
    // Inside a test of this fixture plain Social names the fixture class, so the service interface
    // must be qualified. The account has to be set before the login tap uses it.
    d.kit<LocalSocial, zelvo::Social>().setLoginAccount("fb-rana", "social-pw");
    d.tap("FacebookLoginButton");
    ASSERT_TRUE(d.runUntilScene(kMenuScene));
    openFriends(d);
    ASSERT_TRUE(runAll([&] { return menu(d).friendsObjects.size() == 1; }, 2));
    SceneObject* row = menu(d).friendsObjects[0].get();
    EXPECT_EQ(rowText(*row, "FriendName"), "Nour Al-Khat...") << "a 15-character name is cut";
    EXPECT_TRUE(d.app->log().contains("Friends Count: 1"));

    // The balance before the first invitation. Two invitations must add 250 in total; a reward
    // paid per click would add 500. Both the device's copy and the server's stored value are
    // checked.
    const int coins = d.gm().myPlayerData.GetCoins();
    click(d, *row, "InviteFriendButton");
    runFor(0.3);
    click(d, *row, "InviteFriendButton");
    runFor(0.3);
    // The server pays the invite reward once for the person, however often they are invited.
    EXPECT_EQ(d.gm().myPlayerData.GetCoins(), coins + 250);
    EXPECT_EQ(value(d.online()->BackendId, "Coins"), std::to_string(coins + 250));
    EXPECT_TRUE(d.app->log().contains("RESULT: Cancelled - False"));
}

TEST_F(Social, AnArabicInvitationNamesTheSenderFirstInReadingOrder) {
    Device& a = social();
    Device& b = social();
    // Set before the challenge, because B's device words the text when the invitation arrives.
    b.gm().Ar_Lang = true;
    challenge(a, b);
    auto& d = dialog(b);
    ASSERT_TRUE(d.text);
    EXPECT_EQ(d.text->text(), a.gm().nameMy + " دعاك للعب.");
    ASSERT_TRUE(d.text->arabicShaping);
    // Right to left, the sender's name stands at the right end of the line, where reading starts.
    const std::string shown = d.text->displayText();
    // Guards the subtraction below: with a shorter text the unsigned result would wrap round and
    // substr would throw.
    ASSERT_GE(shown.size(), a.gm().nameMy.size());
    EXPECT_EQ(shown.substr(shown.size() - a.gm().nameMy.size()), a.gm().nameMy) << shown;
}

TEST_F(Social, AnArabicPlayersFriendListSaysOnlineOfflineAndRemoveInArabic) {
    Device& a = social();
    Device& b = social();
    {
        App::Scope s(*a.app);
        // Replaced before the list opens, so the rows take their words from the Arabic texts.
        // These labels follow the Localization service; the Ar_Lang flag is left alone here.
        a.app->provide<Localization>(std::make_unique<Localization>(
            defaultAssetsDir() / "text", a.app->prefs(), a.app->log(), kLanguageArabic));
    }
    befriend(a, b);
    openFriends(a);
    SceneObject* row = rowOf(a, id(b));
    ASSERT_TRUE(row);
    // Name and status come independently, so the wait needs both: a visible row may not show its
    // status yet.
    ASSERT_TRUE(runAll([&] { return row->activeSelf() && rowText(*row, "StatusText") == "متصل"; }, 2))
        << rowText(*row, "StatusText");
    EXPECT_TRUE(row->findChild("StatusText")->getComponent<Text>()->arabicShaping);
    {
        App::Scope s(*b.app);
        b.gm().chatClient->setListener(nullptr);
        b.gm().chatClient->disconnect();
    }
    ASSERT_TRUE(runAll([&] { return rowText(*row, "StatusText") == "غير متصل"; }, 2))
        << rowText(*row, "StatusText");
    click(a, *row, "DeleteFriend");
    EXPECT_EQ(a.find("RemoveFriendText")->getComponent<Text>()->text(),
              "هل تريد حذف " + b.gm().nameMy + " من أصدقائك؟");
}

}  // namespace
}  // namespace zelvo::test
