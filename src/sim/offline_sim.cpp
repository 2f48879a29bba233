/*
 * Plays whole offline board games without a screen, on a virtual clock, and reports them as JSON.
 * offlineMain turns the arguments into options, runOfflineSim deals game numbers out to worker
 * threads, and playOfflineGame builds a separate App for each game and ticks it until the end
 * panel shows or the game stalls. TappingPlayer components supply the human taps, and handlers on
 * the StateManager's signals collect the log lines. Workers share the results, the write position
 * and the log stream, which they touch only under one mutex, so the log comes out in game order.
 */
#include "sim/offline_sim.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <thread>

#include "engine/app.h"
#include "engine/engine.h"
#include "engine/random.h"
#include "offline/game_state_link.h"
#include "offline/player_stone.h"
#include "offline/state_manager.h"
#include "offline/stone_storage.h"
#include "offline/tile.h"
#include "scenes/offline_board_scene.h"

namespace zelvo::sim {

using nlohmann::json;
using offline::PlayerStone;
using offline::StateManager;
using offline::StoneLook;

namespace {

// Plays one side as a person would: throw, then tap a marked stone at random; a tap that the
// board refuses makes it try another stone.
class TappingPlayer : public Component {
  public:
    int player = 0;
    double tapDelay = 0.1;
    // Reseeded by playOfflineGame with a value derived from the game's seed, so the same game
    // repeats the same choice of stones.
    Random rng;
    Ref<StateManager> sm;
    Ref<SceneObject> rollButton;
    Connection onThrow;

    // Each throw event, the khal kind included, forgets the refused stones, because a new throw
    // can make them playable again.
    void start() override {
        if (auto* s = sm.get())
            onThrow = s->thrown.connect([this](const offline::ThrowEvent&) { tried_.clear(); });
    }

    // Makes at most one tap per frame and leaves at least tapDelay virtual seconds between taps.
    // The roll comes first; stones are considered only once IsDoneRolling is set.
    void update() override {
        auto* s = sm.get();
        if (!s || s->winner >= 0 || s->CurrentPlayerId != player) return;
        if (s->IsDoneRolling && s->IsDoneClicking) return;
        if (time() < nextTapAt_) return;
        if (!s->IsDoneRolling) {
            engine().tap(rollButton);
            // The wait is set whether or not the board took the tap. If rolling is still not done
            // after it, the button is simply tapped again.
            nextTapAt_ = time() + tapDelay;
            return;
        }
        std::vector<PlayerStone*> marked, others;
        for (auto& ref : s->stones()) {
            auto* stone = ref.get();
            // Stones already tapped since the last throw are left out, so refusals shrink the
            // choice instead of repeating it.
            if (!stone || stone->PlayerId != player || tried_.count(stone->index)) continue;
            (stone->look() != StoneLook::Normal ? marked : others).push_back(stone);
        }
        // Marks are not redrawn for the khal move, so a person then tries the other stones too.
        auto& pool = !marked.empty() ? marked : others;
        // Unmarked stones are tried only for the khal move. With no marks in an ordinary move, or
        // with each candidate already tried, the player waits for the board to change or for the
        // next throw.
        if (pool.empty() || (marked.empty() && !s->itsOneMoveOnly)) return;
        // The result indexes pool, so range must leave its upper bound out: with three stones it
        // has to give 0, 1 or 2.
        auto* pick = pool[static_cast<std::size_t>(rng.range(0, static_cast<int>(pool.size())))];
        // Recorded before the tap, since a refusal is not reported back. If stones 0, 1 and 2 are
        // marked and 1 is refused, the next draw is between 0 and 2.
        tried_.insert(pick->index);
        engine().tap(pick->object().ref());
        nextTapAt_ = time() + tapDelay;
    }

  private:
    double nextTapAt_ = 0;
    std::set<int> tried_;
};

// Each step here can be undone (xor with a shift, multiplication by an odd number), so within one
// run two games cannot get the same seed. The + 1 keeps seed 0, game 0 from starting at zero,
// which the mixing would leave at zero.
std::uint64_t gameSeed(std::uint64_t seed, int game) {
    // splitmix64 of the pair, so neighbouring games do not share streams.
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(game) + 1;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

json looksJson(const std::vector<std::pair<int, int>>& marked) {
    json a = json::array();
    for (auto& [stone, look] : marked) a.push_back({{"stone", stone}, {"look", look}});
    return a;
}

}  // namespace

// Builds a throwaway App just to read the board's layout, so the line can be written before the
// first game starts. Links that are empty are written as -1.
std::string boardJsonLine() {
    App app({.name = "board"});
    registerOfflineBoardScene(app.engine());
    app.engine().loadScene(kOfflineBoardScene);
    app.tick(0);
    app.tick(0);
    App::Scope scope(app);
    auto* sm = app.engine().findComponent<StateManager>(true);
    json cells = json::array();
    for (auto& ref : sm->tiles()) {
        auto* t = ref.get();
        json next = json::array();
        for (auto& n : t->NextTiles) next.push_back(n ? n->id : -1);
        const Vec3 p = t->position();
        cells.push_back({{"id", t->id},
                         {"x", p.x},
                         {"y", p.y},
                         {"next", next},
                         {"IsScoringSpace", t->IsScoringSpace},
                         {"IsRollAgain", t->IsRollAgain},
                         {"IsSideline", t->IsSideline},
                         {"IsFinaleTile", t->IsFinaleTile}});
    }
    json zones = json::array();
    for (auto* z : app.engine().findComponents<offline::KhalTriggerZone>(true)) {
        json covered = json::array();
        // Which cells a zone covers is worked out by testing each tile's position against the
        // zone, so the log shows the geometry as it is actually laid out.
        for (auto& ref : sm->tiles())
            if (z->contains(ref->position())) covered.push_back(ref->id);
        const Vec3 c = z->object().worldPosition();
        zones.push_back({{"id", z->id},
                         {"x", c.x},
                         {"y", c.y},
                         {"halfX", z->halfSize.x},
                         {"halfY", z->halfSize.y},
                         {"cells", covered}});
    }
    json storages = json::array();
    for (auto* s : app.engine().findComponents<offline::StoneStorage>(true)) {
        json entries = json::array();
        for (auto& e : s->StartingTile) entries.push_back(e ? e->id : -1);
        json stones = json::array();
        for (auto& st : s->stones()) stones.push_back(st->index);
        storages.push_back({{"player", s->StoneTemplate.PlayerId}, {"entries", entries}, {"stones", stones}});
    }
    json line = {{"t", "board"}, {"cells", cells}, {"zones", zones}, {"storages", storages}};
    return line.dump();
}

// Ticks one App by options.step until the end panel opens or nothing has happened for too long.
// The signal handlers capture locals of this function by reference; the ticks that run them all
// happen before it returns.
OfflineGameResult playOfflineGame(int game, const OfflineSimOptions& options, bool withLog) {
    OfflineGameResult result;
    result.game = game;
    const std::uint64_t seed = gameSeed(options.seed, game);
    App app({.name = "game" + std::to_string(game), .seed = seed});
    offline::setSingalPlayerChoice(app, options.players != 2);
    registerOfflineBoardScene(app.engine());
    app.engine().loadScene(kOfflineBoardScene);
    app.tick(0);  // builds the board
    App::Scope scope(app);
    auto* sm = app.engine().findComponent<StateManager>(true);
    auto roll = app.engine().find("Hud/RollButton");

    auto& lines = result.logLines;
    // Virtual time of the last throw, move or passed turn; the stall check measures from here. The
    // handlers update it even when no log is kept, so logging does not alter when a game counts as
    // stalled.
    double lastProgress = 0;
    auto now = [&] { return app.engine().time(); };
    if (withLog)
        lines.push_back(
            json{{"t", "game"}, {"game", game}, {"seed", seed}, {"players", options.players}}.dump());
    auto c1 = sm->thrown.connect([&](const offline::ThrowEvent& e) {
        lastProgress = now();
        if (!withLog) return;
        json line = {{"t", e.khalMove ? "khal" : "throw"}, {"player", e.player}};
        if (!e.khalMove) {
            line["shellsUp"] = e.shellsUp;
            line["moveValue"] = e.moveValue;
            line["entryValue"] = e.entryValue;
            line["marked"] = looksJson(e.marked);
        } else {
            line["movable"] = looksJson(e.marked);
        }
        lines.push_back(line.dump());
    });
    auto c2 = sm->moved.connect([&](const offline::MoveEvent& e) {
        lastProgress = now();
        if (!withLog) return;
        json passed = json::array();
        // The last cell is the landing, so it is kept out of passed: cells 4, 5, 6 give passed [4,
        // 5] and landing 6. Writing i + 1 < size avoids the unsigned wrap that size - 1 would have
        // on an empty list.
        for (std::size_t i = 0; i + 1 < e.cells.size(); ++i) passed.push_back(e.cells[i]);
        lines.push_back(json{
            {"t", "move"},
            {"player", e.player},
            {"stone", e.stone},
            {"from", e.from < 0 ? json(nullptr) : json(e.from)},
            {"steps", e.steps},
            {"khal", e.khalMark},
            {"passed", passed},
            {"landing", e.cells.empty() ? -1 : e.cells.back()},
            {"hit", e.hit},
            {"scored",
             e.scored}}.dump());
    });
    auto c3 = sm->turnPassed.connect([&](int player) {
        lastProgress = now();
        if (withLog) lines.push_back(json{{"t", "turn"}, {"player", player}}.dump());
    });

    // The tap seeds come from their own generator, so drawing them takes nothing from the App's
    // random stream.
    Random driverSeeds(seed ^ 0xD1CEull);
    auto& drivers = app.engine().createObject("TappingPlayers");
    // In a one-player game only player 0 gets a driver; the computer plays the other side.
    for (int p = 0; p < (options.players == 2 ? 2 : 1); ++p) {
        auto& d = drivers.addComponent<TappingPlayer>();
        d.player = p;
        d.tapDelay = options.tapDelay;
        d.rng.reseed(driverSeeds.next());
        d.sm = refOf(*sm);
        d.rollButton = roll;
    }

    // Stays -1 until a winner is seen. After that the stall check is off, because no more throws
    // or moves are expected while the end panel is on its way.
    double endAt = -1;
    while (true) {
        app.tick(options.step);
        if (sm->winner >= 0 && endAt < 0) endAt = now();
        // The open panel ends the loop, but the game counts as finished only if there is a winner
        // too.
        if (auto* panel = sm->menuPanil.get(); panel && panel->activeSelf()) {
            result.finished = sm->winner >= 0;
            break;
        }
        // With the defaults, 600 seconds at 30 frames per second, this takes about 18000 ticks
        // without progress.
        if (now() - lastProgress > options.stallSeconds && endAt < 0) {
            result.stalled = true;
            {
                // What the board looked like, for whoever has to find out why.
                std::fprintf(
                    stderr,
                    "stall game %d: player %d rolled %d clicked %d khal %d again %d play %d anim %d\n", game,
                    sm->CurrentPlayerId, sm->IsDoneRolling, sm->IsDoneClicking, sm->itsOneMoveOnly,
                    sm->IsRollAgain, sm->IsPlayingAgane, sm->AnimationsPlaying);
                for (auto& st : sm->stones())
                    std::fprintf(stderr, "  stone %d p%d tile %d look %d nmok %d khal %d anim %d step %d\n",
                                 st->index, st->PlayerId, st->CurrentTile() ? st->CurrentTile()->id : -1,
                                 (int)st->look(), st->noMoveOnlyKhal, st->itsKhal, st->isAnimating,
                                 st->canStepOnce());
            }
            break;
        }
    }
    result.winner = sm->winner;
    result.frames = app.engine().frameCount();
    result.throws = sm->throwCount();
    result.seconds = now();
    if (withLog)
        lines.push_back(json{{"t", "end"},
                             {"game", game},
                             {"winner", result.winner < 0 ? json(nullptr) : json(result.winner)},
                             {"frames", result.frames},
                             {"throws", result.throws},
                             {"stalled", result.stalled}}
                            .dump());
    return result;
}

OfflineSimSummary runOfflineSim(const OfflineSimOptions& options) {
    OfflineSimSummary summary;
    summary.games = std::max(options.games, 0);
    const bool withLog = options.log != nullptr;
    // Written before a worker exists, so it needs no lock and is sure to be the first line.
    if (withLog) *options.log << boardJsonLine() << '\n';

    int jobs =
        options.jobs > 0 ? options.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // No more workers than games, but at least one: with 0 games a single worker runs and finds
    // nothing to claim.
    jobs = std::min(jobs, std::max(summary.games, 1));
    std::vector<OfflineGameResult> results(static_cast<std::size_t>(summary.games));
    // std::vector<bool> packs its flags into shared words, so even writes to different games must
    // stay under the mutex.
    std::vector<bool> done(results.size(), false);
    std::atomic<int> next{0};
    std::mutex m;
    std::size_t written = 0;
    auto worker = [&] {
        // The atomic increment hands each game number to exactly one worker. The game is played
        // outside the lock, which is held just to store and write out.
        for (int g = next++; g < summary.games; g = next++) {
            auto r = playOfflineGame(g, options, withLog);
            std::lock_guard lock(m);
            results[static_cast<std::size_t>(g)] = std::move(r);
            done[static_cast<std::size_t>(g)] = true;
            // Lines go out in game order, and a game's lines are dropped once written.
            while (written < results.size() && done[written]) {
                if (withLog)
                    for (auto& line : results[written].logLines) *options.log << line << '\n';
                results[written].logLines.clear();
                // clear alone would keep the lines' storage; asking for it back matters in long
                // runs.
                results[written].logLines.shrink_to_fit();
                // If game 2 ends first it waits in results. Game 0 then writes only itself, and
                // when game 1 arrives it writes 1 and 2 together.
                ++written;
            }
        }
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread is a worker too.
    for (int j = 1; j < jobs; ++j) pool.emplace_back(worker);
    worker();
    // Once the threads are joined, results can be read below without the lock.
    for (auto& t : pool) t.join();

    for (auto& r : results) {
        if (r.finished) ++summary.finished;
        // The test also guards the index, as a game without a winner has -1 here.
        if (r.winner == 0 || r.winner == 1) ++summary.wins[r.winner];
        summary.mostFrames = std::max(summary.mostFrames, r.frames);
        summary.mostThrows = std::max(summary.mostThrows, r.throws);
        if (r.stalled) summary.stalled.push_back(r.game);
    }
    return summary;
}

std::string summaryJson(const OfflineSimSummary& s) {
    json line = {{"games", s.games},
                 {"finished", s.finished},
                 {"wins", {s.wins[0], s.wins[1]}},
                 {"most_frames", s.mostFrames},
                 {"most_throws", s.mostThrows},
                 {"stalled", s.stalled}};
    return line.dump();
}

int offlineMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    OfflineSimOptions options;
    std::string logPath;
    auto usage = [&] {
        err << "usage: zelvo-sim offline [--games N] [--seed S] [--players 1|2] [--log FILE] [--jobs J]\n";
        return 2;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        // Each flag takes a value, so a flag in last place is an error even if its name is known.
        if (i + 1 >= args.size()) return usage();
        const std::string& v = args[++i];
        try {
            if (a == "--games")
                options.games = std::stoi(v);
            else if (a == "--seed")
                options.seed = std::stoull(v);
            else if (a == "--players")
                options.players = std::stoi(v);
            else if (a == "--log")
                logPath = v;
            else if (a == "--jobs")
                options.jobs = std::stoi(v);
            else
                return usage();
        } catch (const std::exception&) {
            // std::stoi and std::stoull throw on text that is not a number or is out of range;
            // both count as bad arguments.
            return usage();
        }
    }
    if (options.games < 0 || (options.players != 1 && options.players != 2)) return usage();
    std::ofstream logFile;
    if (!logPath.empty()) {
        // Opened before the first game, so an unwritable path fails at once and not after a long
        // run.
        logFile.open(logPath, std::ios::out | std::ios::trunc);
        if (!logFile) {
            err << "zelvo-sim: cannot write " << logPath << '\n';
            return 1;
        }
        options.log = &logFile;
    }
    const auto summary = runOfflineSim(options);
    out << summaryJson(summary) << '\n';
    if (logFile.is_open()) {
        // Buffered output may fail only when it is pushed out, so the stream is flushed before its
        // state is checked.
        logFile.flush();
        if (!logFile) {
            err << "zelvo-sim: writing " << logPath << " failed\n";
            return 1;
        }
    }
    return summary.stalled.empty() ? 0 : 3;
}

}  // namespace zelvo::sim
