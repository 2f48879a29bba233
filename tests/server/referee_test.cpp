// The referee: the server's draw, whole matches checked move by move, timed-out turns, places, and
// the hub's delivery of refusals and drawn throws.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include <unistd.h>

#include "rules/moves.h"
#include "server/core/match_journal.hpp"
#include "server/core/realtime.hpp"
#include "server/core/referee.hpp"
#include "server/store/sqlite_store.hpp"
#include "server/store_proxy.hpp"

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

// A step's record is JSON that gives back exactly what was sent, whatever the text holds.
TEST(StoredMatchJournal, AStepsPayloadIsJsonOfItsContentAndWhoMadeIt) {
    SqliteStore store(":memory:");
    MatchLog log(store, [](const StoreError& e) { FAIL() << e.what(); });
    ManualClock clock;
    StoredMatchJournal stored(log, clock);
    stored.started("room-j", {"A", "B"}, 0);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"3;1", false}, {"", true}, {"quote \" back\\slash\nline\ttab", false}, {"\u062d\u0631\u0643\u0629 \x01", true}};
    for (const auto& [content, byServer] : cases) stored.event("room-j", 1, 50, content, byServer);
    log.flush();
    auto record = store.getMatch(*store.latestMatchOfRoom("room-j"));
    ASSERT_EQ(record->events.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(record->events[i].payloadJson);
        auto j = nlohmann::json::parse(record->events[i].payloadJson);
        EXPECT_EQ(j.at("content").get<std::string>(), cases[i].first);
        EXPECT_EQ(j.at("byServer").get<bool>(), cases[i].second);
    }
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

// A transport that referees a room where its events arrive: the route hands it the match while
// every seat is connected, and whatever the hub decides itself first holds back every route made
// before, so none decides again until a newer route, sent after the hub's decision, arrives.
struct RefereeRoutes final : RouteObserver {
    RoomRoute last;
    void roomRouted(const RoomRoute& r) override { last = r; }
    void unrouted(ConnId) override {}
};

TEST_F(Hub, AGoingMatchTravelsWithItsRouteAndTheHubsOwnDecisionsHoldOlderRoutesBack) {
    RefereeRoutes routes;
    hub.setRouteObserver(routes);
    // Flagged but not started: everything through the hub, and no match to hand on.
    hub.setRoomProperties(ca, {{"rf", true}}, std::nullopt, std::nullopt);
    EXPECT_TRUE(routes.last.hubOnly);
    EXPECT_FALSE(routes.last.referee);
    start(true);
    RoomRoute first = routes.last;
    ASSERT_TRUE(first.referee);
    EXPECT_FALSE(first.hubOnly);
    EXPECT_EQ(first.masterActor, 1);
    auto usable = [](const RoomRoute& r) {
        std::lock_guard lock(r.referee->mu);
        return r.referee->match && r.generation >= r.referee->minGeneration;
    };
    EXPECT_TRUE(usable(first));

    // The transport decides under the match's lock, with the hub's shells and journal.
    shells.script({3});
    {
        std::lock_guard lock(first.referee->mu);
        const auto v = first.referee->match->onEvent("B", false, kThrowRequest, std::int32_t{1},
                                                     *first.referee->shells, *first.referee->journal, clock.now());
        EXPECT_EQ(v.kind, Kind::Answer);
    }
    EXPECT_TRUE(a.events().empty()) << "what the transport decided is the transport's to send";
    // The hub decides by itself when the turn runs out: the route before can decide no more, the
    // one after can.
    clock.advance(23'000);
    hub.expire();
    EXPECT_EQ(a.events().size(), 1u);
    EXPECT_FALSE(usable(first));
    ASSERT_GT(routes.last.generation, first.generation);
    EXPECT_TRUE(usable(routes.last));
    // So does an event the hub referees itself (one that came its way), once it is let through.
    const RoomRoute beforeHubEvent = routes.last;
    hub.raiseEvent(ca, kThrowRequest, std::int32_t{0});
    EXPECT_FALSE(usable(beforeHubEvent));
    EXPECT_TRUE(usable(routes.last));
    // A refused one changes nothing and routes nothing anew.
    const RoomRoute beforeRefusal = routes.last;
    hub.raiseEvent(cb, kThrowRequest, std::int32_t{1});
    EXPECT_EQ(routes.last.generation, beforeRefusal.generation);
    EXPECT_TRUE(usable(beforeRefusal));

    // A seat away in its grace: the hub keeps what it misses, so the match stays on the hub.
    hub.disconnect(cb, true);
    EXPECT_TRUE(routes.last.hubOnly);
    EXPECT_FALSE(routes.last.referee);
    EXPECT_FALSE(usable(beforeRefusal));
    Peer back;
    const ConnId cback = hub.connect(back, "B", "app", "1");
    hub.joinRoom(cback, "table");
    ASSERT_TRUE(routes.last.referee);
    EXPECT_FALSE(routes.last.hubOnly);
    EXPECT_TRUE(usable(routes.last));
}

// What the hub asked of the money: the charges at starts and the settlements at ends.
struct FakeWallet final : MatchWallet {
    struct Asked {
        std::string room;
        std::vector<std::string> payers;
        std::int64_t fee;
    };
    std::vector<Asked> charges;
    std::vector<std::pair<std::int64_t, std::vector<std::pair<std::string, std::int64_t>>>> settled;
    std::vector<std::string> shortOf;
    Charge charge(const std::string& room, const std::vector<std::string>& payers, std::int64_t fee) override {
        charges.push_back({room, payers, fee});
        if (!shortOf.empty()) return {false, 0, shortOf};
        return {true, 40 + static_cast<std::int64_t>(charges.size()), {}};
    }
    void settle(std::int64_t id, const std::vector<std::pair<std::string, std::int64_t>>& prizes) override {
        settled.emplace_back(id, prizes);
    }
};

TEST_F(Hub, AStartWhoseFeeIsNotTheServersOrThatASeatCannotPayIsRefusedAndTakesNothing) {
    FakeWallet wallet;
    hub.setWallet(wallet);
    // The room names a fee of 100, which no table of the server plays for.
    hub.setRoomProperties(ca, {{"rs", "B;A"}, {"fp", 1}, {"rf", true}}, std::nullopt, std::nullopt);
    b.got.clear();
    hub.raiseEvent(ca, code(EnumNetwork::StartGame), {});
    EXPECT_TRUE(wallet.charges.empty());
    ASSERT_EQ(a.failures().size(), 1u);
    EXPECT_EQ(a.failures()[0].error.code, ErrorCode::Forbidden);
    hub.raiseEvent(ca, kThrowRequest, std::int32_t{0});
    ASSERT_EQ(a.failures().size(), 2u);
    EXPECT_NE(a.failures()[1].error.message.find("not refereed"), std::string::npos) << "no match began";
    EXPECT_TRUE(b.events().empty()) << "the refused start reached nobody";

    // A fee of the table, which B cannot pay: B is told and leaves, A hears who could not pay.
    hub.setRoomProperties(ca, {{"m", "ClassicTwoPlayer500"}}, std::nullopt, std::nullopt);
    wallet.shortOf = {"B"};
    a.got.clear();
    b.got.clear();
    hub.raiseEvent(ca, code(EnumNetwork::StartGame), {});
    ASSERT_EQ(wallet.charges.size(), 1u);
    EXPECT_EQ(wallet.charges[0].payers, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(wallet.charges[0].fee, 500);
    ASSERT_EQ(a.failures().size(), 1u);
    EXPECT_EQ(a.failures()[0].error.code, ErrorCode::Forbidden) << "A can pay: only the short are told so";
    EXPECT_NE(a.failures()[0].error.message.find("B"), std::string::npos);
    ASSERT_EQ(b.failures().size(), 1u);
    EXPECT_EQ(b.failures()[0].error.code, ErrorCode::NotEnoughCoins);
    EXPECT_EQ(b.failures()[0].error.message, "You do not have enough coins");
    EXPECT_TRUE(std::holds_alternative<rt::LeftRoom>(b.got.back()));
    EXPECT_TRUE(std::any_of(a.got.begin(), a.got.end(),
                            [](auto& m) { return std::holds_alternative<rt::PlayerLeft>(m); }));
    EXPECT_TRUE(b.events().empty());
    EXPECT_TRUE(wallet.settled.empty());
    EXPECT_EQ(hub.stats().matchesRefereed, 0u);
}

// A match that ends where a transport referees it: the hub pays before the deciding event is sent
// on (a device reads its coins when it sees the end), and routes the room anew only after it.
TEST_F(Hub, AMatchEndedByTheTransportIsPaidOnceBeforeItsLastEventIsSent) {
    FakeWallet wallet;
    hub.setWallet(wallet);
    RefereeRoutes routes;
    hub.setRouteObserver(routes);
    hub.setRoomProperties(ca, {{"m", "QuickTwoPlayer2000"}}, std::nullopt, std::nullopt);
    start(true);
    const RoomRoute shared = routes.last;
    ASSERT_TRUE(shared.referee);
    {
        std::lock_guard lock(shared.referee->mu);
        shared.referee->match->onLeft("B", *shared.referee->journal, clock.now());
        ASSERT_TRUE(shared.referee->match->over());
        shared.referee->minGeneration = UINT64_MAX;  // as the transport holds the routes
    }
    std::size_t paidWhenSent = 0;
    std::uint64_t routedWhenSent = 0;
    hub.refereedMatchOver(*shared.referee, [&] {
        paidWhenSent = wallet.settled.size();
        routedWhenSent = routes.last.generation;
    });
    EXPECT_EQ(paidWhenSent, 1u);
    EXPECT_EQ(routedWhenSent, shared.generation) << "routed anew only after the last event";
    ASSERT_GT(routes.last.generation, shared.generation);
    {
        std::lock_guard lock(routes.last.referee->mu);
        EXPECT_EQ(routes.last.referee->minGeneration, routes.last.generation) << "the transport decides again";
    }
    ASSERT_EQ(wallet.settled.size(), 1u);
    EXPECT_EQ(wallet.settled[0].second, (std::vector<std::pair<std::string, std::int64_t>>{{"A", 4000}}));
    bool sent = false;
    hub.refereedMatchOver(*shared.referee, [&] { sent = true; });
    EXPECT_TRUE(sent);
    EXPECT_EQ(wallet.settled.size(), 1u) << "paid once";
}

TEST_F(Hub, AStartedMatchPaysThePlacesOnceWhenTheyAreDecided) {
    FakeWallet wallet;
    hub.setWallet(wallet);
    hub.setRoomProperties(ca, {{"m", "QuickTwoPlayer2000"}}, std::nullopt, std::nullopt);
    start(true);
    ASSERT_EQ(wallet.charges.size(), 1u);
    EXPECT_EQ(wallet.charges[0].room, "table");
    EXPECT_EQ(wallet.charges[0].fee, 2000);
    EXPECT_EQ(hub.stats().matchesRefereed, 1u);
    EXPECT_TRUE(wallet.settled.empty()) << "nothing is paid while the match runs";
    hub.leaveRoom(cb);  // A is the last seat playing: first place, twice the fee
    ASSERT_EQ(wallet.settled.size(), 1u);
    EXPECT_EQ(wallet.settled[0].first, 41);
    EXPECT_EQ(wallet.settled[0].second, (std::vector<std::pair<std::string, std::int64_t>>{{"A", 4000}}));
    hub.raiseEvent(ca, code(EnumNetwork::FinishedGame), std::string("A"));
    hub.leaveRoom(ca);
    EXPECT_EQ(wallet.settled.size(), 1u) << "paid once";
}

// A store that fails at the end of a match keeps the prizes owed: they are paid, once, by the next
// call that finds the store working again.
TEST(Money, PrizesTheStoreFailedArePaidByTheNextCallOnce) {
    const auto dir = std::filesystem::temp_directory_path() / ("zelvo-money-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        SqliteStore inner((dir / "z.db").string());
        test::StoreProxy store(inner);
        ManualClock clock;
        int faults = 0;
        StoreWallet wallet(store, clock, [&](const StoreError&, const char*) { ++faults; });
        for (const char* id : {"A", "B"}) {
            AccountRecord acc;
            acc.playerId = acc.displayName = id;
            ASSERT_FALSE(inner.createAccount(acc));
            inner.putPlayerData(id, {{"Coins", {"1000", 1, true}}});
        }
        auto coins = [&](const char* id) { return inner.getPlayerData(id).at("Coins").value; };
        const auto first = wallet.charge("R", {"A", "B"}, 500);
        ASSERT_TRUE(first.ok);
        bool down = true;
        store.before = [&](const char* method) {
            if (down && std::string(method) == "payPrizes") throw StoreError("disk full", StoreFault::DiskFull);
        };
        wallet.settle(first.moneyId, {{"A", 1000}});
        wallet.settle(first.moneyId, {{"A", 1000}});  // the hub never settles twice; the store would refuse it
        EXPECT_EQ(faults, 2);
        EXPECT_EQ(wallet.pendingSettlements(), 2u);
        EXPECT_EQ(coins("A"), "500");
        down = false;
        const auto second = wallet.charge("R", {"A", "B"}, 500);  // the next start pays what was owed first
        ASSERT_TRUE(second.ok);
        EXPECT_EQ(wallet.pendingSettlements(), 0u);
        EXPECT_EQ(coins("A"), "1000") << "1000 - 500 + 1000 - 500: paid once";
        EXPECT_EQ(coins("B"), "0");
    }
    std::filesystem::remove_all(dir);
}

TEST(Money, TheFeeARoomNamesMustBeOneOfTheTable) {
    const std::vector<std::int64_t> fees{500, 2000};
    struct Case {
        Properties props;
        std::optional<std::int64_t> fee;
    } cases[] = {
        {{}, 0},                                            // names none: plays for nothing
        {{{"m", "ClassicTwoPlayer500"}}, 500},              //
        {{{"m", "MasterFourPlayer2000"}}, 2000},            //
        {{{"m", "ClassicTwoPlayer100"}}, std::nullopt},     // not a fee of the table
        {{{"m", "ClassicTwoPlayer"}}, std::nullopt},        // no fee at all
        {{{"m", 500}}, std::nullopt},                       // not a key
        {{{"m", "Classic" + std::string(20, '9')}}, std::nullopt},
        {{{"pc", 2000}, {"m", "ClassicTwoPlayer500"}}, 2000},  // a private table's own fee
        {{{"pc", 0}}, std::nullopt},
        {{{"pc", "500"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(entryFeeOf(c.props, fees), c.fee) << nlohmann::json(c.props).dump();
}

TEST(Money, OnlyTheFirstTwoPlacesArePaidAndNeverASeatThatLeft) {
    using Paid = std::vector<std::pair<std::string, std::int64_t>>;
    struct Case {
        std::vector<std::string> places;
        int seats;
        std::vector<std::string> left;
        Paid paid;
    } cases[] = {
        {{"A", "B"}, 2, {}, {{"A", 1000}}},
        {{"A", "B"}, 2, {"B"}, {{"A", 1000}}},
        {{"A", "B", "C"}, 3, {}, {{"A", 1000}, {"B", 500}}},
        {{"A", "B", "C", "D"}, 4, {}, {{"A", 1500}, {"B", 500}}},
        {{"A", "B", "C"}, 3, {"B", "C"}, {{"A", 1000}}},  // the second place left: nobody gets it
        {{"A", "B", "C", "D"}, 4, {"A"}, {{"B", 500}}},
    };
    for (const auto& c : cases) EXPECT_EQ(prizesOf(c.places, c.seats, 500, c.left), c.paid) << c.seats;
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
