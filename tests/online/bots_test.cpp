// Bots: the room's moves text, the seats they fill when nobody comes in time, their names and
// pictures, and rooms whose moves are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <locale>
#include <set>

#include "matchmaking_fixture.h"

namespace zelvo::test {
namespace {

using Bots = Matchmaking;

// Deadlines below are built from this constant and kStartDelay, so a changed wait moves them
// along. The first bot comes no sooner than kBotWait + kStartDelay after the last player was
// seated.
constexpr double kBotWait = StaticStrings::WaitTimeUntilStartWithBots;

// Empty pieces are kept, so the result has one entry more than there are separators: "2,5," gives
// "2", "5" and "", and an empty string gives one empty piece.
std::vector<std::string> splitAt(const std::string& s, char at) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (true) {
        auto to = s.find(at, from);
        out.push_back(s.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) return out;
        from = to + 1;
    }
}

// Streams (and, where the machine has such a locale, the C library) write decimals with a comma.
class CommaDecimals {
  public:
    // The call returns the locale that was in force, which before_ keeps for the destructor. The
    // new locale owns Punct and frees it, so there is no delete here.
    CommaDecimals() : before_(std::locale::global(std::locale(std::locale::classic(), new Punct))) {
        // With nullptr setlocale only reports the current name. The result is copied into a string
        // because later calls may overwrite the buffer it points to.
        beforeC_ = std::setlocale(LC_NUMERIC, nullptr);
        // The first installed name wins. If none is installed the C library keeps its decimal
        // point and only streams are put to the test.
        for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
            if (std::setlocale(LC_NUMERIC, name)) break;
    }
    // The C++ locale goes back first, since setting a named one also sets the C locale; the saved
    // numeric category is then put back on top of that.
    ~CommaDecimals() {
        std::locale::global(before_);
        std::setlocale(LC_NUMERIC, beforeC_.c_str());
    }

  private:
    struct Punct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    std::locale before_;
    std::string beforeC_;
};

// The text is "throws;delays" with commas inside each half, so a decimal comma would be taken for
// a separator. Writing and reading both happen under the locale being tested.
TEST_F(Bots, TheMovesTextHasAHundredThrowsAndDelaysAndReadsTheSameUnderAnyLocale) {
    Device& a = player();
    App::Scope s(*a.app);
    auto& gm = GameManager::Instance();
    auto* om = a.online();
    for (bool comma : {false, true}) {
        // The optional lets the guard exist in the second pass only; it is destroyed at the end of
        // that pass, which restores the locale.
        std::optional<CommaDecimals> locale;
        if (comma) locale.emplace();
        std::string text = om->generateBotMoves();
        auto halves = splitAt(text, ';');
        ASSERT_EQ(halves.size(), 2u) << text;
        auto throws = splitAt(halves[0], ','), delays = splitAt(halves[1], ',');
        ASSERT_EQ(throws.size(), 100u);
        ASSERT_EQ(delays.size(), 100u);  // a comma inside a delay would split it in two
        om->extractBotMoves(text);
        ASSERT_EQ(gm.botDiceValues.size(), 100u);
        ASSERT_EQ(gm.botDelays.size(), 100u);
        EXPECT_EQ(gm.botMovesText, text);
        for (std::size_t i = 0; i < 100; ++i) {
            EXPECT_EQ(std::to_string(gm.botDiceValues[i]), throws[i]);
            EXPECT_GE(gm.botDiceValues[i], 1);
            EXPECT_LE(gm.botDiceValues[i], 6);
            EXPECT_GE(gm.botDelays[i], 2.0f);  // turn time 20: between 2 and 2.5 seconds
            EXPECT_LE(gm.botDelays[i], 2.5f);
            // Writing the parsed float again must give the very same piece, so nothing is lost
            // between the text one device publishes and the numbers another one plays.
            EXPECT_EQ(decimalText(gm.botDelays[i]), delays[i]);
        }
    }
    // A text from another device, read under a comma locale; pieces that are not numbers are left out.
    CommaDecimals locale;
    // The throws "3", "1", "x" leave 3 and 1. The delays split into "2.25", "1.5", "2", "5" and an
    // empty piece after the last comma, which is dropped; "2,5" is therefore two delays and not
    // 2.5.
    om->extractBotMoves("3,1,x;2.25,1.5,2,5,");
    EXPECT_EQ(gm.botDiceValues, (std::vector<int>{3, 1}));
    EXPECT_EQ(gm.botDelays, (std::vector<float>{2.25f, 1.5f, 2.0f, 5.0f}));
}

TEST_F(Bots, ATwoSeatTableAloneGetsExactlyOneBotInSlotZeroAfterTheWait) {
    Device& a = player();
    startTable(a, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    // Stops 0.2 seconds short of the wait, when the seat must still be free and the room open to
    // people.
    runFor(kBotWait - 0.2);
    EXPECT_EQ(slots(a), "||");
    EXPECT_TRUE(rt(a).currentRoom()->isOpen);
    // What is left of the wait is 0.2 seconds, then comes kStartDelay before the bot sits down;
    // the last second is slack.
    ASSERT_TRUE(runAll([&] { return !a.gm().opponentsIDs[0].empty(); }, 0.2 + kStartDelay + 1));
    // The room is closed by the time the bot is seated, so no person can join for a seat that is
    // already given away.
    EXPECT_FALSE(rt(a).currentRoom()->isOpen);
    ASSERT_TRUE(runAll([&] { return a.gm().gameSceneStarted; }, kStartDelay + 0.1));
    runFor(0.1);
    auto& gm = a.gm();
    EXPECT_EQ(slots(a), "_BOT0||");
    EXPECT_EQ(gm.opponentsNames[0].substr(0, 5), "Guest");
    EXPECT_EQ(gm.opponentsNames[0].size(), 11u);
    ASSERT_TRUE(gm.opponentsAvatars[0]);
    EXPECT_TRUE(shown(a, "OppoAvatar0"));
    // The roster lists the room's creator first and then the others, parted by semicolons; a bot
    // appears under its slot id.
    EXPECT_EQ(text(a, "rs"), id(a) + ";_BOT0");
}

// Each device keeps the other person in its own slot 0, so slots 1 and 2 are free on both and the
// bots get the same ids everywhere.
TEST_F(Bots, FourSeatsWithTwoPlayersGetTwoBotsInTheLowestFreeSlotsOnEveryDevice) {
    Device& a = player();
    Device& b = player();
    startTable(a, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    startTable(b, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(
        runAll([&] { return a.gm().currentPlayersCount == 2 && b.gm().currentPlayersCount == 2; }, 2));
    // Zero stands for "not seen yet". The condition below runs once per frame and notes the time
    // at which each bot first shows up on a.
    double first = 0, second = 0;
    ASSERT_TRUE(runAll(
        [&] {
            auto& ids = a.gm().opponentsIDs;
            if (!first && !ids[1].empty()) first = a.engine().time();
            if (!second && !ids[2].empty()) second = a.engine().time();
            return a.gm().gameSceneStarted && b.gm().gameSceneStarted;
        },
        kBotWait + 3 * kStartDelay + 3));
    EXPECT_EQ(slots(a), id(b) + "|_BOT1|_BOT2");
    EXPECT_EQ(slots(b), id(a) + "|_BOT1|_BOT2");
    EXPECT_GT(second - first, 0.1);  // one after the other, about a second apart
    EXPECT_LT(second - first, 1.9);
    EXPECT_EQ(a.gm().botDiceValues.size(), 100u);
    // The throws must be equal on both devices, or each would see the bots play a different game;
    // both are read from the text in the room's "bt" property.
    EXPECT_EQ(a.gm().botDiceValues, b.gm().botDiceValues);
    EXPECT_EQ(a.gm().botMovesText, text(a, "bt"));
    EXPECT_EQ(text(b, "rs"), id(a) + ";" + id(b) + ";_BOT1;_BOT2");
}

// The two stretches of kBotWait - 1 add up to nearly twice the wait, yet no bot may come, because
// the second one is counted from the moment b was seated.
TEST_F(Bots, APlayerWhoJoinsDuringTheWaitRestartsIt) {
    Device& a = player();
    Device& b = player();
    startTable(a, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    runFor(kBotWait - 1);
    startTable(b, MyGameType::FourPlayer, 500);
    ASSERT_TRUE(runAll([&] { return a.gm().currentPlayersCount == 2; }, 1));
    const double seated = a.engine().time();
    runFor(kBotWait - 1);
    EXPECT_EQ(slots(a), id(b) + "||");
    EXPECT_TRUE(rt(a).currentRoom()->isOpen);
    ASSERT_TRUE(runAll([&] { return !a.gm().opponentsIDs[1].empty(); }, 1 + kStartDelay + 2));
    // The lower bound is the full wait plus the start delay, counted from b's arrival and not from
    // the creation of the room.
    EXPECT_GE(a.engine().time() - seated, kBotWait + kStartDelay);
}

// The picture is drawn anew in each round, and the set collects the names that turned up.
TEST_F(Bots, ABotNeverGetsTheLastAvatar) {
    Device& a = player();
    std::set<std::string> given;
    auto* om = a.online();
    const std::string last = om->avatarSprites.back()->name;
    for (int round = 0; round < 150; ++round) {
        {
            App::Scope s(*a.app);
            // A taken seat is left alone by AddBot, so the slot has to be emptied before every
            // round.
            GameManager::Instance().opponentsIDs[0].clear();
            om->startSequence(om->AddBot(0));
        }
        a.runUntil([&] { return !a.gm().opponentsIDs[0].empty(); }, 1);
        ASSERT_EQ(a.gm().opponentsIDs[0], "_BOT0");
        given.insert(a.gm().opponentsAvatars[0]->name);
    }
    EXPECT_EQ(given.count(last), 0u);
    // Every picture but the last must have turned up, so the number of rounds has to stay large
    // against the number of sprites.
    EXPECT_EQ(given.size(), om->avatarSprites.size() - 1);
}

TEST_F(Bots, ABotLeavesATakenSeatAlone) {
    Device& a = player();
    auto* om = a.online();
    {
        App::Scope s(*a.app);
        GameManager::Instance().opponentsIDs[1] = "human";
        om->startSequence(om->AddBot(1));
    }
    // The condition is never true, so the full two seconds pass and the sequence has time to reach
    // the seat before the slots are checked.
    a.runUntil([] { return false; }, 2);
    EXPECT_EQ(slots(a), "|human|");
    EXPECT_TRUE(a.app->log().contains("Seat 1 was taken"));
}

// A real-time kit on which creating a room without a name fails, as a busy service may answer.
class RefusingCreateRealtime : public LocalRealtime {
  public:
    RefusingCreateRealtime(Engine& e, LocalServices& s) : LocalRealtime(e, s), eng_(e) {}
    // The listener is kept here to deliver refusals and also passed on, since the base class still
    // reports everything else to it.
    void setListener(RealtimeListener* l) override {
        heard = l;
        LocalRealtime::setListener(l);
    }
    // Only requests without a name are refused, unless refuseAll is set; a retry with a name of
    // its own goes through to the real local kit.
    void createRoom(const std::string& name, const RoomOptions& o) override {
        if (!name.empty() && !refuseAll) return LocalRealtime::createRoom(name, o);
        ++refused;
        // The refusal is posted instead of being called from inside createRoom, as a service
        // answers later. The listener is looked up when the task runs, and the kit must still be
        // alive then.
        eng_.post([this] {
            if (heard) heard->OnCreateRoomFailed("refused");
        });
    }
    RealtimeListener* heard = nullptr;
    int refused = 0;
    bool refuseAll = false;

  private:
    Engine& eng_;
};

// The nameless request is refused once and the retry brings its own name of eight digits. The
// retry must carry the same properties, or others could not find the table and no bots could play.
TEST_F(Bots, AQuickRoomMadeAfterAFailedCreationKeepsItsMatchKeyAndBots) {
    Device& a = player([this](App& app) {
        app.provide<Realtime>(std::make_unique<RefusingCreateRealtime>(app.engine(), services_));
    });
    startTable(a, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((a.kit<RefusingCreateRealtime, Realtime>().refused), 1);
    const std::string name = roomName(a);
    EXPECT_EQ(name.size(), 8u);
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) << name;
    EXPECT_EQ(text(a, "m"), "ClassicTwoPlayer500");
    EXPECT_EQ(text(a, "bt"), a.gm().botMovesText);
    EXPECT_NE(text(a, "fp"), "<missing>");
    EXPECT_EQ(a.gm().botDiceValues.size(), 100u);

    Device& b = player();  // another player of the same table still finds it
    startTable(b, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(b));
    EXPECT_EQ(roomName(b), name);
    {
        // Taking b out frees the seat before the start delay has run out, so a is alone again and
        // a bot has to fill slot 0.
        App::Scope s(*b.app);
        screen(b).CancelWaitingForPlayer();
    }
    ASSERT_TRUE(runAll([&] { return a.gm().gameSceneStarted; }, kBotWait + 3 * kStartDelay + 2));
    EXPECT_EQ(slots(a), "_BOT0||");
}

TEST_F(Bots, AServiceThatRefusesEveryRoomIsNotAskedForEver) {
    Device& a = player([this](App& app) {
        auto kit = std::make_unique<RefusingCreateRealtime>(app.engine(), services_);
        // Set before the kit is handed over, as the pointer is empty after the move.
        kit->refuseAll = true;
        app.provide<Realtime>(std::move(kit));
    });
    startTable(a, MyGameType::TwoPlayer, 500);
    runFor(2);
    auto& kit = a.kit<RefusingCreateRealtime, Realtime>();
    // Four refusals are the first request and three more tries; after that the player gets the
    // failure window.
    EXPECT_EQ(kit.refused, 4);
    EXPECT_FALSE(inRoom(a));
    EXPECT_TRUE(a.app->log().contains("No room could be made"));
    EXPECT_TRUE(shown(a, "JoinFailedWindow"));
    // Two more seconds without a new request show that the tries have ended and are not just slow.
    runFor(2);
    EXPECT_EQ(kit.refused, 4);
}

TEST_F(Bots, NoBotsFromMissingOrStaleMoves) {
    Device& a = player();
    startTable(a, MyGameType::TwoPlayer, 500);
    ASSERT_TRUE(runUntilInRoom(a));
    // Moves are present at first, so finding them empty later proves that they were cleared.
    EXPECT_EQ(a.gm().botDiceValues.size(), 100u);
    {
        App::Scope s(*a.app);
        screen(a).CancelWaitingForPlayer();
        screen(a).cancelGame();
    }
    ASSERT_TRUE(runAll([&] { return !inRoom(a); }, 1));
    runFor(0.2);
    a.tap("PrivateRoomButton");
    ASSERT_TRUE(runUntilInRoom(a));
    EXPECT_TRUE(a.gm().botDiceValues.empty());  // a private room has no moves; the old ones are gone
    EXPECT_TRUE(a.gm().botDelays.empty());
    EXPECT_TRUE(a.gm().botMovesText.empty());
    {
        App::Scope s(*a.app);
        // Calls by hand what the wait would start. Without moves it must log and stop before any
        // seat is filled.
        a.online()->AddBots();
    }
    // Longer than the delay before a first bot, so empty slots mean that none is coming, not that
    // it is still on its way.
    runFor(kStartDelay + 2);
    EXPECT_EQ(slots(a), "||");
    EXPECT_TRUE(a.app->log().contains("No bot moves in this room"));
}

}  // namespace
}  // namespace zelvo::test
