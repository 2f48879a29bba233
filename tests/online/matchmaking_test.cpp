// Quick and table matchmaking between devices on one service: who meets whom, the master's start
// with the seat roster, seats taken and freed while the room fills, cancelling, and the entry fee.
#include <gtest/gtest.h>

#include <algorithm>

#include "matchmaking_fixture.h"

namespace zelvo::test {
namespace {

using Rooms = Matchmaking;

// Rooms are matched by a key made of mode, table type and fee, such as "ClassicTwoPlayer500", kept
// in the room property "m".
TEST_F(Rooms, OnlyTheSameModeTableAndFeeMeet) {
    struct Case {
        MyGameMode mode;
        MyGameType type;
        int fee;
        bool meetsFirst;
    };
    const Case cases[] = {
        {MyGameMode::Classic, MyGameType::TwoPlayer, 500, true},    // the same table
        {MyGameMode::Classic, MyGameType::TwoPlayer, 2000, false},  // another fee
        {MyGameMode::Classic, MyGameType::FourPlayer, 500, false},  // another table type
        {MyGameMode::Master, MyGameType::TwoPlayer, 500, false},    // another mode
    };
    Device& first = player();
    startTable(first, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(first));
    EXPECT_EQ(text(first, "m"), "ClassicTwoPlayer500");
    // Devices from earlier rows stay alive and are stepped along with the new one, so their rooms
    // are still on the service.
    for (const auto& c : cases) {
        Device& d = player();
        startTable(d, c.type, c.fee, c.mode);
        ASSERT_TRUE(runUntilInRoom(d));
        // Both devices are in a room here, so equal names mean the same room; a device that found
        // no match has made its own.
        EXPECT_EQ(roomName(d) == roomName(first), c.meetsFirst) << nameOf(c.mode) << nameOf(c.type) << c.fee;
        // Holds for every row: whether the room was joined or newly made, its key must be that of
        // the table asked for.
        EXPECT_EQ(text(d, "m"), matchKeyOf(c.mode, c.type, c.fee));
    }
}

// The creator alone times the start. It closes the room, writes the roster into the properties and
// sends event 174, and the joiner opens the board on that event.
TEST_F(Rooms, TheCreatorStartsThreeSecondsAfterTheRoomFillsAndPublishesTheRosterFirst) {
    Device& a = player();
    Device& b = player();
    startTable(a, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    // While it waits the screen says it searches, with moving dots, offers one way out and no
    // start button, and shows the one seat to fill in the middle.
    ASSERT_TRUE(screen(a).shown());
    EXPECT_EQ(waiting(a), WaitingStatus::Searching);
    auto statusText = [&] { return a.find("WaitingStatusText")->getComponent<Text>()->text(); };
    const std::string first = statusText();
    // rfind with position 0 can only match at the very start, so this is a "begins with" check
    // that leaves the moving dots out.
    EXPECT_EQ(first.rfind("Searching for players", 0), 0u) << first;
    runFor(0.6);
    EXPECT_NE(statusText(), first) << "the dots move";
    EXPECT_FALSE(shown(a, "StartPrivateButton"));
    EXPECT_TRUE(shown(a, "CancelMatchingButton"));
    EXPECT_FALSE(shown(a, "CancelButton"));
    EXPECT_TRUE(shown(a, "OppoProgressBar0"));
    EXPECT_FALSE(shown(a, "OppoProgressBar1"));
    EXPECT_FALSE(shown(a, "OppoProgressBar2"));
    EXPECT_EQ(a.find("OppoProgressBar0")->transform.position.x, 0.f);
    // What the joiner's room says when the start event reaches it.
    std::optional<RoomProps> atStart;
    int starts = 0;
    // Connected before b joins, so no start can be missed. The properties are copied inside the
    // handler: a roster that arrived after the event would be absent from atStart.
    auto seen = rt(b).onEvent.connect([&](std::uint8_t code, const EventContent&, int) {
        // The same signal carries the other events of the room as well.
        if (code != 174) return;
        ++starts;
        atStart = props(b);
    });
    startTable(b, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runAll([&] { return a.gm().currentPlayersCount == 2; }, 3));
    // Timed from the frame in which a counts two players, since the start delay runs from the full
    // room and not from its creation.
    const double filled = a.engine().time();
    EXPECT_EQ(slots(a), id(b) + "||");
    runFor(kStartDelay - 0.1);
    EXPECT_FALSE(a.gm().gameSceneStarted);
    EXPECT_FALSE(b.gm().gameSceneStarted);  // a joiner never starts on its own
    ASSERT_TRUE(runAll([&] { return a.gm().gameSceneStarted; }, 1));
    // runAll looks only between frames of 1/60 second, so the measured time may be off by a frame
    // at either end.
    EXPECT_NEAR(a.engine().time() - filled, kStartDelay, 2 * kFrame);
    ASSERT_TRUE(runAll([&] { return b.gm().gameSceneStarted; }, 1));
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(slots(b), id(a) + "||");
    ASSERT_TRUE(atStart);
    auto roster = atStart->find("rs");
    ASSERT_NE(roster, atStart->end());
    EXPECT_EQ(std::get<std::string>(roster->second), id(a) + ";" + id(b));
    // Either value is accepted, as the test does not fix which one is picked; it must only be
    // present and be an integer by the time the start arrives.
    auto fp = integerProp(*atStart, "fp");
    ASSERT_TRUE(fp);
    EXPECT_TRUE(*fp == 0 || *fp == 1) << *fp;
    EXPECT_FALSE(rt(a).currentRoom()->isOpen);
    EXPECT_FALSE(rt(a).currentRoom()->isVisible);
    // The board scene is opened once, however often a start arrives.
    {
        App::Scope s(*b.app);
        // By now b has opened its board. A direct call and a repeated event 174 must both find
        // that out and do nothing.
        b.online()->LoadGameScene();
        b.online()->OnEvent(174, std::monostate{}, 1);
    }
    runFor(0.1);
    // The board scene is not registered in these tests, so each attempt to open it leaves one line
    // in the log, and the count tells how often it was opened.
    EXPECT_EQ(b.app->log().count("Scene 'GameScene' is not registered"), 1u);
    EXPECT_EQ(b.gm().GameScene, "GameScene");
}

// Ready reports are kept as a set of seat ids, so a seat that reports several times is counted
// once.
TEST_F(Rooms, ReadinessIsCountedPerSeat) {
    Device& a = player();
    Device& b = player();
    startTable(a, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    startTable(b, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runAll([&] { return a.gm().gameSceneStarted && b.gm().gameSceneStarted; }, 6));
    {
        App::Scope s(*b.app);
        // Both reports come from b and differ only in content; neither the repeat nor the odd
        // content may raise the count.
        rt(b).raiseEvent(179, std::int32_t{0});
        rt(b).raiseEvent(179, std::string("not a ready report"));
    }
    runFor(0.1);
    // Two is a itself plus b. The set holds just b, so a's own seat is counted without an entry
    // there.
    EXPECT_EQ(a.gm().readyPlayersCount, 2);
    EXPECT_EQ(a.gm().readySeatIds, std::set<std::string>{id(b)});
}

// Slots are each device's own view. When b leaves, a has slot 0 free and c has slot 1 free, so d
// lands in slot 0 on a and in slot 1 on c.
TEST_F(Rooms, ALeaverFreesTheSlotAndTheNextJoinerTakesTheLowest) {
    Device& a = player();
    Device& b = player();
    Device& c = player();
    // Each one is in the room before the next starts, which fixes the joining order and with it
    // the slots expected below.
    for (Device* d : {&a, &b, &c}) {
        startTable(*d, MyGameType::FourPlayer, 500);
        ASSERT_TRUE(runUntilInRoom(*d));
    }
    ASSERT_TRUE(
        runAll([&] { return a.gm().currentPlayersCount == 3 && c.gm().currentPlayersCount == 3; }, 2));
    EXPECT_EQ(slots(a), id(b) + "|" + id(c) + "|");
    EXPECT_EQ(slots(c), id(a) + "|" + id(b) + "|");
    EXPECT_TRUE(shown(a, "OppoAvatar0"));
    {
        App::Scope s(*b.app);
        // Called on the screen directly, because the cancel button does not take a player out
        // while others are in the room, as the cancelling test shows.
        screen(b).CancelWaitingForPlayer();
    }
    ASSERT_TRUE(runAll([&] { return a.gm().opponentsIDs[0].empty(); }, 1));
    // The loop above ends as soon as the id is gone; this gives the count and the picture time to
    // follow.
    runFor(0.1);
    EXPECT_EQ(a.gm().currentPlayersCount, 2);
    EXPECT_FALSE(shown(a, "OppoAvatar0"));
    EXPECT_TRUE(a.gm().opponentDisconnected);
    EXPECT_EQ(slots(c), id(a) + "||");

    Device& d = player();
    startTable(d, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(d));
    EXPECT_EQ(roomName(d), roomName(a));
    ASSERT_TRUE(runAll([&] { return a.gm().currentPlayersCount == 3; }, 2));
    // c keeps slot 1 on a: the others do not move up when a lower slot is freed.
    EXPECT_EQ(slots(a), id(d) + "|" + id(c) + "|");
    EXPECT_EQ(slots(c), id(a) + "|" + id(d) + "|");
}

// The id is put in the slot at once, but the player count rises only when the seat is shown.
// Leaving must lower the count only if it was raised, or it would drop to 0 here with a still
// present.
TEST_F(Rooms, ALeaverWhoseSeatWasNeverShownIsNotCountedOff) {
    Device& a = player();
    startTable(a, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    // A player without a record: the seat is taken but never shown.
    auto& hub = services_.realtime();
    auto ghost = hub.connect(silent_, "ghost", DeploymentSettings{}.RealtimeAppID, kGameVersion);
    // Put on the fixture's list so that its destructor disconnects it while silent_, which the
    // connection refers to, still exists.
    hubRooms_.push_back(ghost);
    hub.joinRoom(ghost, roomName(a));
    runFor(0.2);
    EXPECT_EQ(slots(a), "ghost||");
    EXPECT_EQ(a.gm().currentPlayersCount, 1);
    hub.leaveRoom(ghost);
    runFor(0.2);
    EXPECT_EQ(slots(a), "||");
    EXPECT_EQ(a.gm().currentPlayersCount, 1);
}

TEST_F(Rooms, AJoinWithNoFreeSlotUnseatsNobody) {
    Device& a = player();
    startTable(a, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    App::Scope s(*a.app);
    auto& gm = GameManager::Instance();
    // Fills all three slots by hand, a state in which a further join finds no place; the newcomer
    // must be logged and dropped, not written over someone.
    gm.opponentsIDs = {"p0", "p1", "p2"};
    a.online()->OnPlayerJoinedRoom({9, "intruder"});
    EXPECT_EQ(slots(a), "p0|p1|p2");
    EXPECT_TRUE(a.app->log().contains("No free seat for intruder"));
}

TEST_F(Rooms, ASecondStartWhileMatchmakingIsIgnored) {
    Device& a = player();
    Device& b = player();
    startTable(a, MyGameType::FourPlayer, 500);
    // No frame has run since the first call, so the player is not in a room yet and the guard has
    // to recognise a search under way.
    startTable(a, MyGameType::FourPlayer, 500);  // before the join is answered
    ASSERT_TRUE(runUntilInRoom(a));
    startTable(b, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runAll([&] { return a.gm().currentPlayersCount == 2; }, 2));
    const std::string room = roomName(a);
    EXPECT_FALSE(a.find("QuickGameButton")->getComponent<Button>()->interactable);
    // This goes past the disabled button straight to the game manager, so the refusal cannot rest
    // on the button alone.
    startTable(a, MyGameType::FourPlayer, 500);  // seated
    a.tap("PrivateRoomButton");
    runFor(1);
    EXPECT_EQ(roomName(a), room);
    EXPECT_EQ(slots(a), id(b) + "||");
    EXPECT_EQ(a.gm().currentPlayersCount, 2);
    EXPECT_TRUE(shown(a, "OppoAvatar0"));
    // Only the first search may reach the service. It finds no room, fails once and leads to the
    // creation of a's own.
    EXPECT_EQ(a.app->log().count("Random join failed"), 1u);
    EXPECT_FALSE(a.app->log().contains("Create room failed"));
    // Three extra attempts are made but two of these lines appear, so one of them is turned away
    // without the message.
    EXPECT_EQ(a.app->log().count("Already in a room or looking for one"), 2u);
}

// The same button has two outcomes: alone, the player leaves about three seconds later; with
// someone else in the room, the player stays and the screen remains.
TEST_F(Rooms, CancellingAloneLeavesAfterThreeSecondsAndWithOthersNothingHappens) {
    Device& a = player();
    startTable(a, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    EXPECT_TRUE(shown(a, "MatchPlayersCanvas"));
    // While in a room the shorter background timeout applies; the long one has to be back after
    // leaving, which is checked further down.
    EXPECT_DOUBLE_EQ(rt(a).backgroundTimeout(), StaticStrings::networkDisconnectTimeout + 1);
    a.tap("CancelMatchingButton");
    EXPECT_FALSE(shown(a, "CancelMatchingButton"));
    // The checks at 2.9 and 3.1 seconds enclose the three-second mark from both sides.
    runFor(2.9);
    EXPECT_TRUE(inRoom(a));
    runFor(0.2);
    EXPECT_FALSE(inRoom(a));
    EXPECT_FALSE(shown(a, "MatchPlayersCanvas"));
    EXPECT_DOUBLE_EQ(rt(a).backgroundTimeout(), StaticStrings::networkDisconnectTimeoutLong);
    EXPECT_TRUE(a.app->log().contains("Length: 0"));
    EXPECT_TRUE(a.app->log().contains("Timeout 2"));
    EXPECT_FALSE(a.gm().roomOwner);

    Device& b = player();
    Device& c = player();
    startTable(b, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(b));
    startTable(c, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(c));
    c.tap("CancelMatchingButton");
    runFor(3.2);
    // The logged number is that of the other players: 0 for a, who was alone, and 1 for c, who
    // shares the room with b.
    EXPECT_TRUE(c.app->log().contains("Length: 1"));
    EXPECT_TRUE(inRoom(c));
    EXPECT_TRUE(shown(c, "MatchPlayersCanvas"));
}

TEST_F(Rooms, NoWayIntoAMatchWithoutTheEntryFee) {
    struct Case {
        const char* way;
        // Each way in is a function of its own, since every entrance has to check the fee for
        // itself.
        std::function<void(Device&)> start;
    };
    const Case cases[] = {
        {"quick game", [this](Device& d) { startTable(d, MyGameType::TwoPlayer, 50000); }},
        {"private room",
         [](Device& d) {
             App::Scope s(*d.app);
             auto& gm = GameManager::Instance();
             gm.type = MyGameType::Private;
             gm.payoutCoins = 50000;
             // Called directly and not through the menu button, so the fee check must be made by
             // the creation of the room.
             d.online()->CreatePrivateRoom();
         }},
    };
    for (const auto& c : cases) {
        Device& d = player();
        // Guards the test itself: if a new guest started with 50000 coins or more, the fee could
        // be paid and the rest would prove nothing.
        ASSERT_LT(d.gm().myPlayerData.GetCoins(), 50000);
        c.start(d);
        runFor(1);
        EXPECT_FALSE(inRoom(d)) << c.way;
        EXPECT_TRUE(shown(d, "ShortageDialog")) << c.way;
        EXPECT_FALSE(shown(d, "MatchPlayersCanvas")) << c.way;
    }
}

}  // namespace
}  // namespace zelvo::test
