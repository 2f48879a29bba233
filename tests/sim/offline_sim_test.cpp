// zelvo-sim offline: whole games finish, runs replay, and the log carries enough to check every
// move against the board without the game's code.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "sim/offline_sim.h"

namespace zelvo::sim {
namespace {

using nlohmann::json;

// Unoptimised builds play a few whole games; the optimised builds play them all.
#ifdef ZELVO_SIM_SHORT
constexpr int kGames = 10, kReplayGames = 2, kLogGames = 3;
#else
constexpr int kGames = 1000, kReplayGames = 4, kLogGames = 8;
#endif

TEST(OfflineSim, EveryGameOfSeedSevenFinishesWithAWinnerAndNoStall) {
    // One and two players are played with the same seed and must both run to the end.
    for (int players : {1, 2}) {
        OfflineSimOptions options;
        options.games = kGames;
        options.seed = 7;
        options.players = players;
        const auto summary = runOfflineSim(options);
        EXPECT_EQ(summary.games, kGames);
        EXPECT_EQ(summary.finished, kGames) << summaryJson(summary);
        // Finishing is not enough: the wins must add up to the number of games, so no game may end
        // without a winner.
        EXPECT_EQ(summary.wins[0] + summary.wins[1], kGames);
        EXPECT_TRUE(summary.stalled.empty()) << summaryJson(summary);
        EXPECT_GT(summary.mostThrows, 20);
    }
}

TEST(OfflineSim, ARunIsTheSameWhateverTheNumberOfWorkers) {
    auto run = [](int jobs) {
        std::ostringstream log;
        OfflineSimOptions options;
        options.games = kReplayGames;
        options.seed = 3;
        options.players = 2;
        options.jobs = jobs;
        options.log = &log;
        // The log is compared along with the summary, so workers that finish out of order must
        // still leave their lines in the same order.
        return summaryJson(runOfflineSim(options)) + "\n" + log.str();
    };
    EXPECT_EQ(run(1), run(3));
}

// Replays a log with nothing but the board line, and checks every move against the rules.
class LogChecker {
  public:
    // Builds lookups that hold for the whole log: cells by id, the cells that clear a mark, and
    // for each player three entry cells and the stones owned. Must run before newGame, which
    // places the stones listed here.
    explicit LogChecker(const json& board) {
        for (auto& c : board["cells"]) cells[c["id"].get<int>()] = c;
        for (auto& z : board["zones"])
            for (auto& id : z["cells"]) zoneCells.insert(id.get<int>());
        for (auto& s : board["storages"]) {
            const int p = s["player"];
            for (int e = 0; e < 3; ++e) entries[p][e] = s["entries"][static_cast<std::size_t>(e)];
            for (auto& st : s["stones"]) owner[st.get<int>()] = p;
        }
    }

    // Every stone starts at -1, meaning off the board. The board lookups stay, as they are the
    // same for all games of a log.
    void newGame() {
        at.clear();
        mark.clear();
        scored.clear();
        for (auto& [stone, p] : owner) at[stone] = -1;
    }

    // Remembers what the moves after this line may use. A khal throw always moves one step and has
    // no entry value; its entry is chosen by the flag instead.
    void onThrow(const json& t) {
        player = t["player"];
        khalMove = t["t"] == "khal";
        entryValue = khalMove ? 0 : t["entryValue"].get<int>();
        moveValue = khalMove ? 1 : t["moveValue"].get<int>();
    }

    // Checks the logged move against the tracked state, then applies it. A failed assertion
    // returns from this method before the state is updated, so the caller has to stop there.
    void onMove(const json& m) {
        const int stone = m["stone"];
        ASSERT_EQ(owner[stone], player);
        ASSERT_EQ(m["player"], player);
        const int from = m["from"].is_null() ? -1 : m["from"].get<int>();
        ASSERT_EQ(from, at[stone]) << m;
        std::vector<int> path = m["passed"].get<std::vector<int>>();
        const int landing = m["landing"];
        // With the landing cell added, the path has one cell for each step, which is what the step
        // count is checked against.
        path.push_back(landing);
        bool khal = mark[stone];
        if (from < 0) {
            // Entries are one-step moves onto the entry cell the move allows.
            ASSERT_EQ(path.size(), 1u) << m;
            // Picks the entry cell: a khal uses the third, an entry value of 1 the first and 2 the
            // second. Any other value gives -1, so entering with it fails.
            const int e = khalMove ? 2 : entryValue == 1 ? 0 : entryValue == 2 ? 1 : -1;
            ASSERT_GE(e, 0) << m;
            ASSERT_EQ(landing, entries[player][e]) << m;
            if (khalMove) khal = true;
        } else {
            ASSERT_TRUE(m["steps"] == 1 || m["steps"] == moveValue) << m;
            ASSERT_EQ(static_cast<int>(path.size()), m["steps"].get<int>()) << m;
            int cur = from;
            for (int next : path) {
                const auto& n = cells[cur]["next"];
                // At a fork, player 0 takes the first way and player 1 the second, and a marked
                // stone takes the opposite one. A cell with a single exit leaves no choice.
                const std::size_t way = n.size() == 1 ? 0 : ((player == 0) != khal ? 0 : 1);
                ASSERT_LT(way, n.size()) << m;
                ASSERT_EQ(n[way].get<int>(), next) << "wrong way from " << cur << " in " << m;
                cur = next;
            }
        }
        // Compared before the zones are applied, so the log has to give the mark the stone moved
        // with, not the one it ends with.
        ASSERT_EQ(m["khal"].get<bool>(), khal) << m;
        // Who stands on the landing cell decides the hit, or makes the move illegal.
        std::set<int> opponents;
        for (auto& [other, cell] : at)
            if (cell == landing && owner[other] != player) opponents.insert(other);
        const auto& target = cells[landing];
        if (!opponents.empty()) {
            ASSERT_FALSE(target["IsSideline"].get<bool>() && !target["IsFinaleTile"].get<bool>()) << m;
        }
        // Opponents on a scoring space are not hit, so the logged hit set must be empty there.
        if (target["IsScoringSpace"].get<bool>()) opponents.clear();
        ASSERT_EQ(m["hit"].get<std::set<int>>(), opponents) << m;
        // A hit stone goes back off the board, but its mark is left as it was and counts again
        // when it next enters.
        for (int victim : opponents) at[victim] = -1;
        // The zones passed clear the mark.
        for (int c : path)
            if (zoneCells.count(c)) khal = false;
        mark[stone] = khal;
        at[stone] = landing;
        ASSERT_EQ(m["scored"].get<bool>(), target["IsFinaleTile"].get<bool>()) << m;
        if (target["IsFinaleTile"].get<bool>()) ++scored[player];
        ++moves;
    }

    // A win takes exactly four scored stones, and the other player must still be short of four.
    void onEnd(const json& e) {
        ASSERT_FALSE(e["winner"].is_null());
        EXPECT_EQ(scored[e["winner"].get<int>()], 4);
        EXPECT_LT(scored[1 - e["winner"].get<int>()], 4);
    }

    int moves = 0;

  private:
    std::map<int, json> cells;
    std::set<int> zoneCells;
    int entries[2][3] = {};
    // Keyed by stone for the owner and the position, but by player for the score.
    std::map<int, int> owner, at, scored;
    std::map<int, bool> mark;
    int player = 0, entryValue = 0, moveValue = 0;
    bool khalMove = false;
};

TEST(OfflineSimLog, EveryMoveInTheLogChecksOutAgainstTheBoardLine) {
    for (int players : {1, 2}) {
        std::ostringstream out;
        OfflineSimOptions options;
        options.games = kLogGames;
        options.seed = 11;
        options.players = players;
        options.log = &out;
        runOfflineSim(options);
        std::istringstream in(out.str());
        std::string line;
        // The board has to be the log's first line, since the checker cannot be built without it.
        ASSERT_TRUE(std::getline(in, line));
        const json board = json::parse(line);
        ASSERT_EQ(board["t"], "board");
        ASSERT_EQ(board["cells"].size(), 84u);
        LogChecker checker(board);
        int games = 0, ends = 0;
        while (std::getline(in, line)) {
            const json j = json::parse(line);
            const std::string t = j["t"];
            if (t == "game") {
                ++games;
                checker.newGame();
            } else if (t == "throw" || t == "khal") {
                checker.onThrow(j);
            } else if (t == "move") {
                checker.onMove(j);
            } else if (t == "end") {
                ++ends;
                checker.onEnd(j);
            } else {
                ASSERT_EQ(t, "turn") << line;
            }
            // An assertion inside the checker ends only that method. Reading on with its state out
            // of step would bury the first fault under false ones.
            if (::testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(games, kLogGames);
        EXPECT_EQ(ends, kLogGames);
        // A floor on the moves checked, so a log with hardly any move lines cannot pass.
        EXPECT_GT(checker.moves, kLogGames * 20);
    }
}

TEST(OfflineSimCommand, PrintsOneJsonLineAndRefusesBadArguments) {
    std::ostringstream out, err;
    EXPECT_EQ(offlineMain({"--games", "2", "--seed", "5", "--players", "2"}, out, err), 0);
    // Parsing the whole output as one value fails if anything but white space follows the JSON.
    const json line = json::parse(out.str());
    EXPECT_EQ(line["games"], 2);
    EXPECT_EQ(line["finished"], 2);
    for (const char* key : {"wins", "most_frames", "most_throws", "stalled"})
        EXPECT_TRUE(line.contains(key)) << key;
    // An unsupported player count, a missing value, a value that is not a number, an unknown
    // option and a negative count all give exit code 2 and print nothing to the normal output.
    for (auto args : std::vector<std::vector<std::string>>{
             {"--players", "3"}, {"--games"}, {"--games", "x"}, {"--bogus", "1"}, {"--games", "-1"}}) {
        std::ostringstream o, e;
        EXPECT_EQ(offlineMain(args, o, e), 2) << args[0];
        EXPECT_TRUE(o.str().empty());
    }
    std::ostringstream o, e;
    // The arguments are well formed here and only the log's directory does not exist, so the exit
    // code is 1, apart from the 2 for bad usage.
    EXPECT_EQ(offlineMain({"--games", "1", "--log", "/nonexistent-dir/x.jsonl"}, o, e), 1);
}

}  // namespace
}  // namespace zelvo::sim
