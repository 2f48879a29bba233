// The referee: the server's draw, whole matches checked move by move, timed-out turns, places, and
// the hub's delivery of refusals and drawn throws.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "rules/moves.h"
#include "server/core/match_journal.hpp"
#include "server/core/realtime.hpp"
#include "server/core/referee.hpp"
#include "server/store/sqlite_store.hpp"

namespace zelvo::server {
namespace {

using Content = std::variant<std::monostate, std::int32_t, std::string>;
using Kind = RefereeVerdict::Kind;

// Chi-square of observed shell counts against C(6, k)/64.
double chiSquare(const std::array<long long, 7>& seen) {
    constexpr std::array<int, 7> ways{1, 6, 15, 20, 15, 6, 1};
    long long n = 0;
    for (auto v : seen) n += v;
    double chi = 0;
    for (std::size_t k = 0; k < 7; ++k) {
        const double expected = static_cast<double>(n) * ways[k] / 64.0;
        const double d = static_cast<double>(seen[k]) - expected;
        chi += d * d / expected;
    }
    return chi;
}
// Six degrees of freedom: exceeded by chance once in a thousand runs.
constexpr double kChiSquare6At0001 = 22.458;

TEST(ServerDraw, ShellCountsFollowTheBinomialOverALargeSeededRun) {
    for (std::uint64_t seed : {1ULL, 7ULL, 20261225ULL}) {
        SeededShellSource source(seed);
        std::array<long long, 7> seen{};
        for (int i = 0; i < 640'000; ++i) {
            int up = 0;
            for (int s : drawShells(source)) up += s;
            ++seen[static_cast<std::size_t>(up)];
        }
        EXPECT_LT(chiSquare(seen), kChiSquare6At0001) << "seed " << seed;
    }
    // A source that always gives the same byte gives the same throw: the chi-square sees it.
    struct Stuck final : ShellSource {
        std::uint8_t byte() override { return 0x07; }
    } stuck;
    std::array<long long, 7> seen{};
    for (int i = 0; i < 6400; ++i) {
        int up = 0;
        for (int s : drawShells(stuck)) up += s;
        ++seen[static_cast<std::size_t>(up)];
    }
    EXPECT_GT(chiSquare(seen), kChiSquare6At0001);
}

// Shell bytes in the order the test wants them: the count of the six low bits set.
struct ScriptedShells final : ShellSource {
    std::vector<int> counts;
    std::size_t next = 0;
    void script(std::vector<int> c) {
        counts = std::move(c);
        next = 0;
    }
    std::uint8_t byte() override {
        const int up = next < counts.size() ? counts[next++] : 3;
        return static_cast<std::uint8_t>((1u << up) - 1u);
    }
};

struct Journal final : MatchJournal {
    std::vector<std::string> seats, places;
    int firstSeat = -1, events = 0, byServer = 0;
    void started(const std::string&, const std::vector<std::string>& s, int first) override {
        seats = s;
        firstSeat = first;
    }
    void event(const std::string&, int, std::uint8_t, const std::string&, bool server) override {
        ++events;
        byServer += server ? 1 : 0;
    }
    void ended(const std::string&, const std::vector<std::string>& p) override { places = p; }
};

class Match : public ::testing::Test {
  protected:
    Journal journal;
    ScriptedShells shells;
    Millis now = 1'000'000;
    RefereeSettings settings{20'000, 3'000};

    RefereedMatch make(const std::vector<std::string>& roster, long long first,
                       MyGameMode mode = MyGameMode::Classic) {
        auto m = RefereedMatch::start("room", roster, first, mode, now, settings);
        EXPECT_TRUE(m.has_value());
        return *m;
    }
    RefereeVerdict send(RefereedMatch& m, const std::string& from, std::uint8_t code, Content c,
                        bool master = false) {
        return m.onEvent(from, master, code, c, shells, journal, now);
    }
    static std::string move(int pawn, int seat, int steps) {
        return std::to_string(pawn) + ";" + std::to_string(seat) + ";" + std::to_string(steps);
    }
};

TEST_F(Match, SeatsByIdAndStartsWithThePublishedFirstSeat) {
    auto m = make({"zed", "amy", "Bob"}, 4);
    ASSERT_EQ(m.seats().size(), 3u);
    EXPECT_EQ(m.seats()[0].id, "Bob");  // byte order, as every device seats
    EXPECT_EQ(m.seats()[1].id, "amy");
    EXPECT_EQ(m.currentSeat(), 1);  // 4 mod 3
    for (const auto& roster :
         std::vector<std::vector<std::string>>{{"a"}, {"a", "a"}, {"a", "b", "c", "d", "e"}, {"a", ""}})
        EXPECT_FALSE(RefereedMatch::start("room", roster, 0, MyGameMode::Classic, now, settings).has_value());
}

TEST_F(Match, RefusesOwnThrowsOutOfTurnActsImpossibleMovesAndASecondEndOfTurn) {
    auto m = make({"A", "B"}, 0);
    struct Case {
        const char* what;
        std::string from;
        std::uint8_t code;
        Content content;
    };
    // All pawns are home; seat 0 (A) is to throw.
    const Case before[] = {
        {"own throw", "A", 50, std::string("6;0")},
        {"own khal", "A", 50, std::string("1;0")},
        {"throw out of turn", "B", kThrowRequest, std::int32_t{1}},
        {"throw for another's seat", "B", kThrowRequest, std::int32_t{0}},
        {"move before a throw", "A", 51, move(0, 0, 6)},
        {"pawn sent home by hand", "A", 52, std::string("1;0")},
        {"end of another's turn", "B", 172, std::int32_t{0}},
        {"end of a turn not current", "B", 172, std::int32_t{1}},
        {"finish with pawns out", "A", 178, std::string("A")},
        {"malformed request", "A", kThrowRequest, std::string("0")},
    };
    for (const auto& c : before) EXPECT_EQ(send(m, c.from, c.code, c.content).kind, Kind::Refuse) << c.what;
    EXPECT_EQ(m.currentSeat(), 0);

    shells.script({3});  // 3 steps: nothing can enter
    auto v = send(m, "A", kThrowRequest, std::int32_t{0});
    ASSERT_EQ(v.kind, Kind::Answer);
    ASSERT_EQ(v.answer.size(), 1u);
    EXPECT_EQ(v.answer[0].code, 50);
    EXPECT_EQ(std::get<std::string>(v.answer[0].content), "3;0");
    EXPECT_EQ(m.phase(), RefereedMatch::Phase::End);
    EXPECT_EQ(send(m, "A", 51, move(0, 0, 3)).kind, Kind::Refuse) << "a move the throw does not allow";
    EXPECT_EQ(send(m, "A", kThrowRequest, std::int32_t{0}).kind, Kind::Refuse) << "a second throw";
    EXPECT_EQ(send(m, "A", 172, std::int32_t{0}).kind, Kind::Relay);
    EXPECT_EQ(send(m, "A", 172, std::int32_t{0}).kind, Kind::Refuse) << "a second end of turn";
    EXPECT_EQ(m.currentSeat(), 1);

    shells.script({1});  // 10 steps: a pawn may enter
    ASSERT_EQ(send(m, "B", kThrowRequest, std::int32_t{1}).kind, Kind::Answer);
    ASSERT_EQ(m.phase(), RefereedMatch::Phase::Move);
    EXPECT_EQ(send(m, "B", 51, move(0, 1, 3)).kind, Kind::Refuse) << "steps other than the throw's";
    EXPECT_EQ(send(m, "B", 51, move(4, 1, 10)).kind, Kind::Refuse) << "no such pawn";
    EXPECT_EQ(send(m, "A", 51, move(0, 1, 10)).kind, Kind::Refuse) << "another seat's pawn";
    EXPECT_EQ(send(m, "B", 51, move(0, 1, 10)).kind, Kind::Relay);
    EXPECT_TRUE(m.board().pawn({1, 0}).isOnBoard);
    EXPECT_EQ(m.phase(), RefereedMatch::Phase::Throw) << "an entry earns another throw";
    EXPECT_EQ(send(m, "B", 51, move(0, 1, 10)).kind, Kind::Refuse) << "the same move twice";
}

TEST_F(Match, KhalIsTheServersOneStepAfterATenOrTwentyFive) {
    auto m = make({"A", "B"}, 0);
    shells.script({1});  // 10: enters on its square, then "khal"
    ASSERT_EQ(send(m, "A", kThrowRequest, std::int32_t{0}).kind, Kind::Answer);
    ASSERT_EQ(send(m, "A", 51, move(2, 0, 10)).kind, Kind::Relay);
    // An entry earns a throw, and the throw comes before the khal.
    ASSERT_EQ(m.phase(), RefereedMatch::Phase::Throw);
    shells.script({3});
    ASSERT_EQ(send(m, "A", kThrowRequest, std::int32_t{0}).kind, Kind::Answer);
    ASSERT_EQ(send(m, "A", 51, move(2, 0, 3)).kind, Kind::Relay);
    EXPECT_EQ(m.phase(), RefereedMatch::Phase::End);

    ASSERT_EQ(send(m, "A", 172, std::int32_t{0}).kind, Kind::Relay);
    shells.script({3, 1});
    ASSERT_EQ(send(m, "B", kThrowRequest, std::int32_t{1}).kind, Kind::Answer);  // 3: nothing
    ASSERT_EQ(send(m, "B", 172, std::int32_t{1}).kind, Kind::Relay);
    auto v = send(m, "A", kThrowRequest, std::int32_t{0});  // 10: the pawn on the board moves
    ASSERT_EQ(v.kind, Kind::Answer);
    EXPECT_EQ(std::get<std::string>(v.answer[0].content), "10;0");
    ASSERT_EQ(send(m, "A", 51, move(2, 0, 10)).kind, Kind::Relay);
    ASSERT_EQ(m.phase(), RefereedMatch::Phase::Khal);
    v = send(m, "A", kThrowRequest, std::int32_t{0});
    ASSERT_EQ(v.kind, Kind::Answer);
    EXPECT_EQ(std::get<std::string>(v.answer[0].content), "1;0") << "the khal draws no shells";
    EXPECT_EQ(shells.next, 2u) << "the khal drew nothing";
    EXPECT_EQ(send(m, "A", 51, move(2, 0, 1)).kind, Kind::Relay);
}

// Plays a whole match: every seat in turn asks for its throw; a person's device moves the pawn a
// bot would (a single one without a tap), or ends its turn when nothing can move; seats in
// `idle` never act and are played for by the timer. Stops early once `until` holds.
struct Outcome {
    bool over = false;
    int timedOut = 0, refused = 0;
};
Outcome playOut(RefereedMatch& m, ShellSource& shells, MatchJournal& journal, Millis& now,
                const std::vector<std::string>& idle, const std::string& master,
                const std::function<bool(const RefereedMatch&)>& until = {}) {
    Outcome o;
    for (int step = 0; step < 20'000 && !m.over(); ++step) {
        if (until && until(m)) break;
        const int seat = m.currentSeat();
        const auto& s = m.seats()[static_cast<std::size_t>(seat)];
        const std::string from = s.bot ? master : s.id;
        if (std::find(idle.begin(), idle.end(), s.id) != idle.end()) {
            now += 23'000;
            o.timedOut += static_cast<int>(m.expire(journal, now).size());
            continue;
        }
        now += 1'000;
        if (m.phase() == RefereedMatch::Phase::End) {
            if (m.onEvent(from, from == master, 172, std::int32_t{seat}, shells, journal, now).kind ==
                Kind::Refuse)
                ++o.refused;
            continue;
        }
        auto v = m.onEvent(from, from == master, kThrowRequest, std::int32_t{seat}, shells, journal, now);
        if (v.kind != Kind::Answer) {
            ++o.refused;
            break;
        }
        if (s.bot || m.phase() != RefereedMatch::Phase::Move) continue;
        rules::BoardModel copy = m.board();
        const auto movable = rules::movablePawns(copy, seat, m.lastSteps());
        const auto p = rules::forcedOrBotChoice(copy, movable, m.lastSteps(), true);
        const std::string ev = std::to_string(p->pawn) + ";" + std::to_string(seat) + ";" +
                               std::to_string(rules::sentSteps(copy, *p, m.lastSteps()));
        if (m.onEvent(from, false, 51, ev, shells, journal, now).kind == Kind::Refuse) ++o.refused;
    }
    o.over = m.over();
    return o;
}

TEST_F(Match, WholeMatchesOfPeopleAndBotsEndWithEverySeatPlaced) {
    struct Case {
        std::vector<std::string> roster;
        MyGameMode mode;
    };
    const Case cases[] = {
        {{"A", "B"}, MyGameMode::Classic},
        {{"A", "B", "C", "D"}, MyGameMode::Classic},
        {{"A", "X_BOT1", "X_BOT2", "X_BOT3"}, MyGameMode::Master},
        {{"A", "B", "X_BOT1"}, MyGameMode::Quick},
    };
    std::uint64_t seed = 1;
    for (const auto& c : cases)
        for (int round = 0; round < 10; ++round) {
            SeededShellSource source(seed++);
            Journal j;
            auto m = *RefereedMatch::start("room", c.roster, round, c.mode, now, settings);
            const Outcome o = playOut(m, source, j, now, {}, "A");
            ASSERT_TRUE(o.over) << c.roster.size() << " seats, round " << round;
            EXPECT_EQ(o.refused, 0);
            EXPECT_EQ(o.timedOut, 0);
            EXPECT_EQ(j.places.size(), c.roster.size());
            EXPECT_EQ(m.places(), j.places);
        }
}

// What the referee lets through becomes the room's match record: the roster, each throw and move
// in order with who made it, and the places the server decided.
TEST_F(Match, ARefereedMatchIsRecordedWithItsThrowsMovesAndPlaces) {
    SqliteStore store(":memory:");
    MatchLog log(store, [](const StoreError& e) { FAIL() << e.what(); });
    ManualClock clock;
    StoredMatchJournal stored(log, clock);
    SeededShellSource source(7);
    auto m = *RefereedMatch::start("room-7", {"A", "B"}, 1, MyGameMode::Classic, now, settings);
    stored.started("room-7", {"A", "B"}, m.currentSeat());
    ASSERT_TRUE(playOut(m, source, stored, now, {}, "A").over);
    log.flush();
    auto id = store.latestMatchOfRoom("room-7");
    ASSERT_TRUE(id);
    auto record = store.getMatch(*id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->roster, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(record->places, m.places());
    ASSERT_FALSE(record->events.empty());
    EXPECT_EQ(record->events.front().kind, "throw");
    int throws = 0, moves = 0;
    for (const auto& e : record->events) {
        throws += e.kind == "throw";
        moves += e.kind == "move";
        EXPECT_NE(e.payloadJson.find("\"content\""), std::string::npos) << e.payloadJson;
    }
    EXPECT_GT(throws, 0);
    EXPECT_GT(moves, 0);
    EXPECT_GE(throws, moves) << "every move follows a throw";
}

TEST_F(Match, ATimedOutSeatIsPlayedForAndTheMatchStillEnds) {
    for (std::uint64_t seed : {3ULL, 4ULL, 5ULL}) {
        SeededShellSource source(seed);
        Journal j;
        auto m = *RefereedMatch::start("room", {"A", "B", "C"}, 1, MyGameMode::Quick, now, settings);
        const Outcome o = playOut(m, source, j, now, {"B"}, "A");
        ASSERT_TRUE(o.over);
        EXPECT_GT(o.timedOut, 0);
        EXPECT_EQ(o.refused, 0);
        ASSERT_EQ(j.places.size(), 3u);
        EXPECT_EQ(j.places.back(), "B") << "the seat that never played ends last";
    }
    // Nothing runs out before the turn time and the grace are over.
    auto m = make({"A", "B"}, 0);
    EXPECT_EQ(m.deadline(), now + 23'000);
    EXPECT_TRUE(m.expire(journal, now + 22'999).empty());
    const auto ran = m.expire(journal, now + 23'000);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].code, 172);
    EXPECT_EQ(std::get<std::int32_t>(ran[0].content), 0);
    EXPECT_FALSE(ran[0].fromSeat);
    EXPECT_EQ(m.currentSeat(), 1);
}

// A player whose seat has just finished may leave before its end of turn goes out: the turn
// passes on, as on every device, and the match goes on to its end.
TEST_F(Match, ASeatThatFinishesAndLeavesBeforeItsEndOfTurnHandsTheTurnOn) {
    for (std::uint64_t seed : {11ULL, 12ULL, 13ULL}) {
        SeededShellSource source(seed);
        Journal j;
        auto m = *RefereedMatch::start("room", {"A", "B", "C"}, 0, MyGameMode::Quick, now, settings);
        auto finishedInTurn = [](const RefereedMatch& r) {
            return r.seats()[static_cast<std::size_t>(r.currentSeat())].state ==
                   RefereedMatch::Seat::State::Finished;
        };
        ASSERT_EQ(playOut(m, source, j, now, {}, "A", finishedInTurn).refused, 0);
        ASSERT_TRUE(finishedInTurn(m)) << "seed " << seed;
        const int finisher = m.currentSeat();
        const std::string id = m.seats()[static_cast<std::size_t>(finisher)].id;
        m.onLeft(id, j, now);
        EXPECT_NE(m.currentSeat(), finisher) << "seed " << seed;
        EXPECT_EQ(m.phase(), RefereedMatch::Phase::Throw);
        const Outcome rest = playOut(m, source, j, now, {}, "A");
        EXPECT_TRUE(rest.over) << "seed " << seed;
        EXPECT_EQ(rest.refused, 0) << "seed " << seed;
        ASSERT_EQ(j.places.size(), 3u);
        EXPECT_EQ(j.places.front(), id) << "it finished first, and keeps its place";
    }
}

TEST_F(Match, SeatsThatLeaveArePlacedLastTheLatestLeaverFirst) {
    auto m = make({"A", "B", "C", "D"}, 1);
    m.onLeft("C", journal, now);
    EXPECT_FALSE(m.over());
    m.onLeft("B", journal, now);  // it had the turn: the next seat still playing gets it
    EXPECT_EQ(m.currentSeat(), 3);
    m.onLeft("D", journal, now);
    ASSERT_TRUE(m.over());
    EXPECT_EQ(m.places(), (std::vector<std::string>{"A", "D", "B", "C"}));
    EXPECT_EQ(journal.places, m.places());
    EXPECT_EQ(send(m, "A", kThrowRequest, std::int32_t{0}).kind, Kind::Refuse) << "the match is over";
    EXPECT_EQ(send(m, "A", 175, std::string("hi;A")).kind, Kind::Relay) << "chat goes on";
}

// --- through the hub

struct Peer final : RealtimePeer {
    std::vector<RealtimeMessage> got;
    void deliver(const RealtimeMessage& m) override { got.push_back(m); }
    void kick(const Error&) override {}
    std::vector<rt::Event> events() const {
        std::vector<rt::Event> out;
        for (auto& m : got)
            if (auto* e = std::get_if<rt::Event>(&m)) out.push_back(*e);
        return out;
    }
    std::vector<rt::OpFailed> failures() const {
        std::vector<rt::OpFailed> out;
        for (auto& m : got)
            if (auto* e = std::get_if<rt::OpFailed>(&m)) out.push_back(*e);
        return out;
    }
};

class Hub : public ::testing::Test {
  protected:
    ManualClock clock;
    RealtimeHub hub{clock, RealtimeConfig{}};
    ScriptedShells shells;
    Journal journal;
    Peer a, b;
    ConnId ca = 0, cb = 0;

    void SetUp() override {
        hub.setShellSource(shells);
        hub.setMatchJournal(journal);
        ca = hub.connect(a, "A", "app", "1");
        cb = hub.connect(b, "B", "app", "1");
        CreateRoomOptions o;
        o.name = "table";
        o.maxPlayers = 2;
        o.props = {{"m", "ClassicTwoPlayer100"}};
        hub.createRoom(ca, o);
        hub.joinRoom(cb, "table");
    }
    void start(bool refereed) {
        hub.setRoomProperties(ca, {{"rs", "B;A"}, {"fp", 1}, {"rf", refereed}}, std::nullopt, std::nullopt);
        hub.raiseEvent(ca, code(EnumNetwork::StartGame), {});
        a.got.clear();
        b.got.clear();
    }
};

TEST_F(Hub, ARefusalReachesOnlyItsSenderAndADrawnThrowReachesEveryMember) {
    start(true);
    ASSERT_EQ(journal.seats, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(journal.firstSeat, 1);
    hub.raiseEvent(cb, 50, std::string("12;1"));         // its own throw
    hub.raiseEvent(ca, kThrowRequest, std::int32_t{0});  // out of turn
    hub.raiseEvent(cb, 51, std::string("0;1;6"));        // a move with no throw
    ASSERT_EQ(b.failures().size(), 2u);
    EXPECT_EQ(b.failures()[0].error.code, ErrorCode::Forbidden);
    ASSERT_EQ(a.failures().size(), 1u);
    EXPECT_TRUE(a.events().empty());
    EXPECT_TRUE(b.events().empty());
    EXPECT_EQ(hub.stats().eventsRefused, 3u);

    shells.script({3});
    hub.raiseEvent(cb, kThrowRequest, std::int32_t{1});
    for (Peer* p : {&a, &b}) {
        ASSERT_EQ(p->events().size(), 1u);
        EXPECT_EQ(p->events()[0].code, 50);
        EXPECT_EQ(std::get<std::string>(p->events()[0].content), "3;1");
        EXPECT_EQ(p->events()[0].senderId, "B") << "the seat's own throw";
    }
    hub.raiseEvent(cb, 172, std::int32_t{1});
    hub.raiseEvent(cb, 172, std::int32_t{1});
    EXPECT_EQ(a.events().size(), 2u) << "one end of turn reached the other device";
    EXPECT_EQ(b.events().size(), 1u) << "never to the sender";
    EXPECT_EQ(b.failures().size(), 3u);

    // Seat 0 lets its turn run out: the server ends it in nobody's name, and the turn is B's.
    ASSERT_TRUE(hub.nextExpiry().has_value());
    clock.advance(23'000);
    hub.expire();
    for (Peer* p : {&a, &b}) {
        ASSERT_FALSE(p->events().empty());
        EXPECT_EQ(p->events().back().code, 172);
        EXPECT_EQ(std::get<std::int32_t>(p->events().back().content), 0);
        EXPECT_EQ(p->events().back().sender, 0);
    }
    EXPECT_EQ(hub.stats().turnsTimedOut, 1u);

    hub.leaveRoom(ca);
    EXPECT_EQ(journal.places, (std::vector<std::string>{"B", "A"}));
}

// A room where no game's board was started (any app's room) relays every code as before.
TEST_F(Hub, ARoomWithoutAStartedBoardRelaysAsBefore) {
    hub.raiseEvent(ca, 50, std::string("6;0"));
    hub.raiseEvent(ca, 52, std::string("0;1"));
    ASSERT_EQ(b.events().size(), 2u);
    hub.raiseEvent(ca, kThrowRequest, std::int32_t{0});
    EXPECT_EQ(a.failures().size(), 1u) << "nothing to ask a throw of";
    EXPECT_EQ(b.events().size(), 2u);
    clock.advance(60'000);
    hub.expire();
    EXPECT_EQ(b.events().size(), 2u) << "no turn is ended for anyone";
}

// Once the master starts the board, a device cannot skip the referee: not by marking the room
// unrefereed, nor by publishing no roster (then nobody throws at all).
TEST_F(Hub, AStartedBoardIsRefereedWhateverTheRoomSays) {
    struct Case {
        const char* what;
        bool roster;  // "rs": the two players, seat 1 ("B…") first
        std::optional<bool> marked;
        bool refereed;
    };
    const Case cases[] = {
        {"marked unrefereed", true, false, true},
        {"not marked", true, std::nullopt, true},
        {"no roster", false, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string tag = std::to_string(++n);
        Peer pa, pb;
        const ConnId xa = hub.connect(pa, "A" + tag, "app", "1"), xb = hub.connect(pb, "B" + tag, "app", "1");
        CreateRoomOptions o;
        o.name = "table" + tag;
        o.maxPlayers = 2;
        hub.createRoom(xa, o);
        hub.joinRoom(xb, o.name);
        Properties props;
        if (c.roster) props = {{"rs", "B" + tag + ";A" + tag}, {"fp", 1}};
        if (c.marked) props["rf"] = *c.marked;
        if (!props.empty()) hub.setRoomProperties(xa, props, std::nullopt, std::nullopt);
        hub.raiseEvent(xa, code(EnumNetwork::StartGame), {});
        pa.got.clear();
        pb.got.clear();
        hub.raiseEvent(xb, 50, std::string("12;1"));
        hub.raiseEvent(xb, 52, std::string("0;0"));
        EXPECT_TRUE(pa.events().empty()) << c.what;
        EXPECT_EQ(pb.failures().size(), 2u) << c.what;
        hub.raiseEvent(xb, 175, std::string("hi"));
        EXPECT_EQ(pa.events().size(), 1u) << c.what << ": other events still relay";
        shells.script({3});
        hub.raiseEvent(xb, kThrowRequest, std::int32_t{1});
        EXPECT_EQ(pa.events().size(), c.refereed ? 2u : 1u) << c.what << ": the server's throw";
    }
}

}  // namespace
}  // namespace zelvo::server
