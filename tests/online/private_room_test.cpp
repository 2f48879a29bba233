// Private rooms: the code, sharing it, joining by it, the owner's start, and a lost master seat.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "engine/paths.h"
#include "matchmaking_fixture.h"
#include "platform/localization.h"

namespace zelvo::test {
namespace {

using PrivateRooms = Matchmaking;

// Drives private rooms through the menu's own buttons, on devices that share one server core. One
// device opens a room, others type its code through joinByCode, and the checks compare the room,
// the game manager and the widgets shown on each side. joinByCode needs the menu in front with the
// code dialog closed, because it starts from the entry button; it only presses the buttons, so the
// caller steps the clock afterwards to see the result.
void joinByCode(Device& d, const std::string& code) {
    d.tap("JoinByCodeEntryButton");
    d.type("RoomCodeInput", code);
    d.tap("JoinByCodeButton");
}

TEST_F(PrivateRooms, TheOwnerStartsWithTwoPlayersAndOneIsNotEnough) {
    Device& a = player();
    Device& b = player();
    a.tap("PrivateRoomButton");
    // Read straight after the tap, before any frame runs, so the placeholder still stands where
    // the code will be.
    EXPECT_EQ(a.find("RoomIDText")->getComponent<Text>()->text(), "Fetching...");
    ASSERT_TRUE(runUntilInRoom(a));
    const std::string code = roomName(a);
    // Eight characters is also the length at which the join dialog turns its button on; with seven
    // it stays off.
    EXPECT_EQ(code.size(), 8u);
    EXPECT_TRUE(std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) << code;
    EXPECT_EQ(a.find("RoomIDText")->getComponent<Text>()->text(), code);
    EXPECT_EQ(a.gm().privateRoomID, code);
    EXPECT_EQ(text(a, "pc"), "500");
    EXPECT_EQ(rt(a).currentRoom()->maxPlayers, 4);
    // The owner gets the long background timeout, while a player who joined by code gets the
    // ordinary one plus a second, as checked further down.
    EXPECT_DOUBLE_EQ(rt(a).backgroundTimeout(), StaticStrings::networkDisconnectTimeoutLong);
    EXPECT_TRUE(shown(a, "InviteToJoinButton0"));
    EXPECT_TRUE(shown(a, "CancelButton"));
    // Alone, the host is asked to share the code; its start button is there but cannot be
    // pressed, and the search's own cancel button is not shown beside the room's.
    auto status = [](Device& d) { return d.find("WaitingStatusText")->getComponent<Text>()->text(); };
    EXPECT_EQ(waiting(a), WaitingStatus::ShareCode);
    EXPECT_EQ(status(a), "Share the code with a friend");
    EXPECT_TRUE(shown(a, "StartPrivateButton"));
    EXPECT_FALSE(a.find("StartPrivateButton")->getComponent<Button>()->interactable);
    EXPECT_FALSE(shown(a, "CancelMatchingButton"));
    EXPECT_TRUE(shown(a, "ShareCodeButton"));
    EXPECT_TRUE(shown(a, "MyAvatarImage"));
    EXPECT_NE(a.find("MyAvatarImage")->getComponent<Image>()->picture, nullptr) << "the player's own picture";

    a.tap("ShareCodeButton");
    // The local share kit keeps what it was asked to share as pairs, the title first and the text
    // second, so the exact message can be compared.
    auto& shared = a.kit<LocalShare, Share>().shared;
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].first, "Share via");
    EXPECT_EQ(shared[0].second, "Join me in ZelvoOnline. My PRIVATE ROOM CODE is: " + code +
                                    "\n\nDownload ZelvoOnline from: "
                                    "https://zelvo.example.org/app/com.zelvo.online.game");

    a.tap("StartPrivateButton");  // disabled while alone
    // Runs a second past the start delay, so a start that got through the disabled button would
    // have shown by now.
    runFor(kStartDelay + 1);
    EXPECT_FALSE(a.gm().gameSceneStarted);

    joinByCode(b, code);
    ASSERT_TRUE(runUntilInRoom(b));
    EXPECT_EQ(roomName(b), code);
    EXPECT_TRUE(b.gm().JoinedByID);
    // The joiner never chose a table: its 500 is the fee of the room it entered.
    EXPECT_EQ(b.gm().payoutCoins, 500);
    EXPECT_DOUBLE_EQ(rt(b).backgroundTimeout(), StaticStrings::networkDisconnectTimeout + 1);
    // The joiner being in the room does not mean the owner has heard of it yet, so the owner's
    // count gets up to two seconds to follow.
    ASSERT_TRUE(runAll([&] { return a.gm().currentPlayersCount == 2; }, 2));
    EXPECT_TRUE(a.find("StartPrivateButton")->getComponent<Button>()->interactable);
    EXPECT_FALSE(shown(a, "InviteToJoinButton0"));
    // The host is told to start; the friend is told whom it waits for, with no start button.
    EXPECT_EQ(waiting(a), WaitingStatus::PressStart);
    EXPECT_EQ(status(a), "Your friend is here: press Start");
    EXPECT_EQ(waiting(b), WaitingStatus::WaitForHost);
    // A search from the end limited to position 0 is a test for the beginning of the text;
    // whatever follows the phrase is left open.
    EXPECT_EQ(status(b).rfind("Waiting for the host to start", 0), 0u) << status(b);
    EXPECT_FALSE(shown(b, "StartPrivateButton"));
    EXPECT_TRUE(shown(b, "CancelButton"));
    EXPECT_FALSE(shown(b, "CancelMatchingButton"));

    // Private tables wait for the owner: no bots, no start of their own.
    runFor(StaticStrings::WaitTimeUntilStartWithBots + kStartDelay + 2);
    // The three seats are separated by bars: the friend holds the first and the other two are
    // empty, where a bot would have left an id.
    EXPECT_EQ(slots(a), id(b) + "||");
    EXPECT_FALSE(a.gm().gameSceneStarted);
    EXPECT_FALSE(b.gm().gameSceneStarted);

    // Stays without a value if the event never comes, which an empty string could not tell apart
    // from an empty roster.
    std::optional<std::string> rosterAtStart;
    // Reads "rs" at the moment event 171 reaches the joiner, so the check below proves it was
    // already in place then and not merely by the end of the test.
    auto seen = rt(b).onEvent.connect([&](std::uint8_t c, const EventContent&, int) {
        if (c == 171) rosterAtStart = text(b, "rs");
    });
    a.tap("StartPrivateButton");
    // Together with the next wait this bounds the start: not by a tenth of a second before the
    // delay ends, but on both devices within the second after that.
    runFor(kStartDelay - 0.1);
    EXPECT_FALSE(a.gm().gameSceneStarted);
    ASSERT_TRUE(runAll([&] { return a.gm().gameSceneStarted && b.gm().gameSceneStarted; }, 1));
    EXPECT_EQ(rosterAtStart, id(a) + ";" + id(b));
}

// The host's screen reads in the screen's direction: Start before Cancel, the code before its share
// button, the first seat to fill first; so each at the right in Arabic.
TEST_F(PrivateRooms, TheHostsScreenFollowsTheReadingDirection) {
    for (bool arabic : {false, true}) {
        Device& a = player();
        {
            App::Scope s(*a.app);
            // The language is put in place before the room is opened, and each round uses a fresh
            // device, so nothing laid out for the first language is left over.
            a.app->provide<Localization>(std::make_unique<Localization>(
                defaultAssetsDir() / "text", a.app->prefs(), a.app->log(), arabic ? kLanguageArabic : kLanguageEnglish));
        }
        a.tap("PrivateRoomButton");
        ASSERT_TRUE(runUntilInRoom(a));
        ASSERT_TRUE(shown(a, "StartPrivateButton"));
        ASSERT_TRUE(shown(a, "CancelButton"));
        const float start = a.find("StartPrivateButton")->transform.position.x;
        const float cancel = a.find("CancelButton")->transform.position.x;
        // One comparison serves both languages, as x grows to the right: English expects false,
        // with Start on the left, and Arabic expects true.
        EXPECT_EQ(start > cancel, arabic) << start << " " << cancel;
        // The floats are compared exactly, so the two positions have to be mirror images about
        // zero and not just nearly so.
        EXPECT_EQ(start, -cancel) << "one each side of the middle";
        ASSERT_TRUE(shown(a, "ShareCodeButton"));
        const float code = a.find("RoomIDText")->transform.position.x;
        const float share = a.find("ShareCodeButton")->transform.position.x;
        EXPECT_EQ(code > share, arabic) << code << " " << share;
        const float seat0 = a.find("InviteToJoinButton0")->transform.position.x;
        const float seat2 = a.find("InviteToJoinButton2")->transform.position.x;
        EXPECT_EQ(seat0 > seat2, arabic) << seat0 << " " << seat2;
    }
}

TEST_F(PrivateRooms, TheJoinByCodeDialog) {
    Device& p = player();
    // Guards the data of the test: the room with a fee of 50000 below is only out of reach if the
    // player has less than that.
    ASSERT_LT(p.gm().myPlayerData.GetCoins(), 50000);

    // The dialog opens empty, with its hint hidden and the join button off.
    p.tap("JoinByCodeEntryButton");
    auto* join = p.find("JoinByCodeButton")->getComponent<Button>();
    EXPECT_EQ(p.find("RoomCodeInput")->getComponent<InputField>()->text(), "");
    EXPECT_FALSE(shown(p, "CodeHintText"));
    EXPECT_FALSE(join->interactable);
    p.type("RoomCodeInput", "1234567");
    EXPECT_TRUE(shown(p, "CodeHintText"));
    EXPECT_FALSE(join->interactable);
    p.type("RoomCodeInput", "12345678");
    EXPECT_FALSE(shown(p, "CodeHintText"));
    EXPECT_TRUE(join->interactable);

    // No room listed at all.
    p.tap("JoinByCodeButton");
    EXPECT_TRUE(p.app->log().contains("Rooms count: 0"));
    EXPECT_TRUE(p.app->log().contains("no rooms!"));
    EXPECT_TRUE(shown(p, "RoomNotFoundDialog"));
    p.tap("RoomNotFoundDialogOkButton");
    p.tap("CloseCodeDialogButton");

    hubRoom("11111111", {{"pc", 500}}, {"pc"});
    hubRoom("22222222", {{"pc", 50000}}, {"pc"});  // more than the player has
    hubRoom("33333333", {}, {});
    hubRoom("44444444", {{"pc", -5}}, {"pc"});
    // Gives the listing time to reach the device; until then a code would be looked up in a list
    // that still counts no rooms.
    runFor(0.1);
    // What one code must lead to: the fee the game manager holds afterwards and which single
    // outcome follows, a joined room, the not-found dialog or the shortage dialog.
    struct Case {
        const char* code;
        int fee;
        bool joins, notFound, shortage;
    };
    // A missing or negative fee is read as the largest int, which is more than this player has, so
    // such a room ends in the shortage dialog instead of being free to enter.
    const int never = std::numeric_limits<int>::max();
    const Case cases[] = {
        {"99999999", 0, false, true, false},      // no room of that name
        {"22222222", 50000, false, false, true},  // too poor
        {"33333333", never, false, false, true},  // a room without a fee
        {"44444444", never, false, false, true},  // a fee no table has
        {"11111111", 500, true, false, false},
    };
    // The joining case has to stay last. Each refused code ends by closing its dialogs, which
    // brings back the entry button for the next round, while a joined room leaves the device on
    // the waiting screen.
    for (const auto& c : cases) {
        joinByCode(p, c.code);
        runFor(0.2);
        EXPECT_EQ(p.gm().payoutCoins, c.fee) << c.code;
        // Set by the attempt itself, so it holds for refused codes too.
        EXPECT_TRUE(p.gm().JoinedByID) << c.code;
        EXPECT_EQ(inRoom(p), c.joins) << c.code;
        EXPECT_EQ(shown(p, "RoomNotFoundDialog"), c.notFound) << c.code;
        EXPECT_EQ(shown(p, "ShortageDialog"), c.shortage) << c.code;
        EXPECT_EQ(shown(p, "MatchPlayersCanvas"), c.joins) << c.code;
        EXPECT_EQ(shown(p, "EnterCodeDialog"), !c.joins) << c.code;
        if (c.notFound) p.tap("RoomNotFoundDialogOkButton");
        if (c.shortage) p.tap("ShortageDialogOkButton");
        if (!c.joins) p.tap("CloseCodeDialogButton");
    }
    EXPECT_EQ(roomName(p), "11111111");
    EXPECT_TRUE(p.app->log().contains("Joined by id!"));
}

TEST_F(PrivateRooms, ARoomThatClosedBeforeTheJoinShowsTheFailedWindow) {
    Device& p = player();
    hubRoom("55555555", {{"pc", 500}}, {"pc"});
    // The room must be in the device's listing first; otherwise the code would give the not-found
    // dialog and no join would be tried.
    runFor(0.1);
    // The listing still shows the room when it closes.
    services_.realtime().setRoomProperties(hubRooms_.back(), {}, false, std::nullopt);
    // No frame runs between the closing and the typed code, so the device still goes by the old
    // listing and the refusal comes from the join itself.
    joinByCode(p, "55555555");
    runFor(0.2);
    EXPECT_FALSE(inRoom(p));
    EXPECT_TRUE(shown(p, "JoinFailedWindow"));
    p.tap("JoinFailedWindowOkButton");
    EXPECT_FALSE(shown(p, "MatchPlayersCanvas"));
}

TEST_F(PrivateRooms, LosingTheMasterSeatInTheWaitingRoomLeavesIt) {
    Device& a = player();
    Device& b = player();
    Device& c = player();
    a.tap("PrivateRoomButton");
    ASSERT_TRUE(runUntilInRoom(a));
    for (Device* d : {&b, &c}) {
        joinByCode(*d, roomName(a));
        ASSERT_TRUE(runUntilInRoom(*d));
    }
    a.tap("CancelButton");
    // Only the owner pressed Cancel; the other two must leave by themselves within the same
    // second.
    ASSERT_TRUE(runAll([&] { return !inRoom(a) && !inRoom(b) && !inRoom(c); }, 1));
    for (Device* d : {&b, &c}) {
        EXPECT_TRUE(shown(*d, "JoinFailedWindow"));
        EXPECT_TRUE(d->app->log().contains("Could not join: Room closed"));
        EXPECT_EQ(slots(*d), "||");  // the room left resets the match data
    }
    EXPECT_FALSE(shown(a, "MatchPlayersCanvas"));
}

}  // namespace
}  // namespace zelvo::test
