/*
 * Plays whole online matches between simulated devices in one process, on a virtual clock, and
 * checks that the devices and the server agree. onlineMain parses the options, runOnlineSim deals
 * match numbers out to workers and adds up their results, and playOnlineMatch runs one match:
 * local services, plus an App, a logging real-time kit and an AutoPlayer for each human. Its loop
 * ticks the devices, then watches, compares and perhaps jumps ahead, in that order. Several Apps
 * share a thread, so code that works on one device's game enters that App's Scope first. A match's
 * random draws come from one generator, so their order is part of what makes a replay equal.
 */
#include "sim/online_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#ifdef __linux__
#include <sched.h>
#endif

#include "app/auto_player.h"
#include "app/game_app.h"
#include "config/deployment.h"
#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "match/game_dice_controller.h"
#include "match/game_gui_controller.h"
#include "match/ludo_game_controller.h"
#include "match/match_events.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "platform/credentials.h"
#include "platform/local/desktop_device.h"
#include "platform/local/local_kits.h"
#include "platform/local/local_services.h"
#include "rules/pawn_rules.h"

namespace zelvo::sim {

namespace {

using nlohmann::json;

// What one device sent and received, for the match's log.
struct EventLog {
    // Null switches logging off. Otherwise it points at the logLines of the result that
    // playOnlineMatch is filling, which outlives this object.
    std::vector<std::string>* lines = nullptr;
    int match = 0;
    // Lines are only built when they are kept: a run without a log spends nothing on them.
    bool on() const { return lines != nullptr; }
    // Tests for null itself, so a caller with a cheap line may skip on().
    void write(const json& j) {
        if (lines) lines->push_back(j.dump());
    }
};

// Integers and strings are kept as they are; content of another kind becomes null.
json contentJson(const EventContent& c) {
    if (auto* i = std::get_if<std::int32_t>(&c)) return *i;
    if (auto* s = std::get_if<std::string>(&c)) return *s;
    return nullptr;
}

// The seat an event names, as its content gives it (an index or an id), or null.
json seatOf(std::uint8_t code, const EventContent& c) {
    using namespace match;
    // Each code has its own reader, because the content differs from code to code. Content its
    // reader cannot parse leaves the switch and gives null, like an unknown code.
    switch (code) {
        case 172:
            if (auto s = readSeatIndex(c)) return *s;
            break;
        case 50:
            if (auto d = readDiceRoll(c)) return d->seat;
            break;
        case 51:
            if (auto m = readPawnMove(c)) return m->seat;
            break;
        case 52:
            if (auto r = readPawnRemove(c)) return r->seat;
            break;
        case 175:
            if (auto t = readChat(c)) return t->seatId;
            break;
        case 176:
            if (auto e = readEmoji(c)) return e->seatId;
            break;
        case 178:
            if (auto id = readSeatId(c)) return *id;
            break;
        default: break;
    }
    return nullptr;
}

// The local real-time kit, also writing every event this device raises to the match's log.
class LoggedRealtime : public LocalRealtime {
  public:
    // Keeps references to the match's log and clock, so lines carry the time at the moment of
    // sending. playOnlineMatch declares both before the devices, which makes them outlive this
    // kit.
    LoggedRealtime(Engine& e, LocalServices& s, int device, EventLog& log, const double& now)
        : LocalRealtime(e, s), device_(device), log_(log), now_(now) {}
    void raiseEvent(std::uint8_t code, const EventContent& content) override {
        ++sent;
        if (left) ++sentAfterLeaving;
        // Written before the event is passed on, so the sent line stands ahead of anything that
        // the call below causes to be logged.
        if (log_.on())
            log_.write({{"match", log_.match},
                        {"t", now_},
                        {"device", device_},
                        {"dir", "sent"},
                        {"sender", playerName()},
                        {"seat", seatOf(code, content)},
                        {"code", code},
                        {"content", contentJson(content)}});
        LocalRealtime::raiseEvent(code, content);
    }
    long long sent = 0;
    // Set by playOnlineMatch after a mid-match drop; leaving from the results window does not set
    // it.
    bool left = false;  // the device's player has left the match
    long long sentAfterLeaving = 0;

  private:
    int device_;
    EventLog& log_;
    const double& now_;
};

// Members are destroyed in reverse order, so the connections and the player go before the App they
// work on. Handlers hold plain pointers to a SimDevice, so it lives in a unique_ptr and does not
// move.
struct SimDevice {
    std::unique_ptr<App> app;
    std::unique_ptr<AutoPlayer> player;
    // Not owned: the App holds the kit, and this pointer is for reading its counters and room.
    LoggedRealtime* realtime = nullptr;
    Connection received;
    Connection paid;
    Connection turns;
    long long turnCount = 0;
    // Set once the match controller's signals are connected, so they are connected a single time.
    bool watching = false;
    bool dropped = false;
    bool sawResults = false;
    std::vector<std::string> results;  // the results window's ranked rows, when it opened
    int prizes = 0;
    long long coins = 0;
};

// What must be equal on all devices at a settled moment. The defaulted comparison covers each
// field, so a field added here becomes part of the desync check.
struct Snapshot {
    std::vector<std::string> seats;
    int turn = -1;
    std::vector<rules::SeatPositions> pawns;
    std::vector<bool> finished;
    bool operator==(const Snapshot&) const = default;
};

// pawns and out run in parallel: entry [s][p] of each belongs to pawn p of seat s. The server's
// board is written with device -1.
json snapshotJson(int device, const Snapshot& s) {
    json pawns = json::array(), out = json::array();
    for (const auto& seat : s.pawns) {
        json p = json::array(), o = json::array();
        for (const auto& pawn : seat) {
            p.push_back(pawn.position);
            o.push_back(pawn.out);
        }
        pawns.push_back(p);
        out.push_back(o);
    }
    return {{"device", device}, {"seats", s.seats},  {"turn", s.turn},
            {"pawns", pawns},   {"out", out},        {"finished", s.finished}};
}

// Null while another scene is active or a load is pending, since the present scene is then about
// to be replaced. Callers must look the controller up again after a tick rather than keep it.
GameGUIController* guiOf(SimDevice& d) {
    Engine& e = d.app->engine();
    if (e.activeSceneName() != std::string_view("GameScene") || e.sceneLoadPending()) return nullptr;
    return e.findComponent<GameGUIController>();
}

LudoGameController* boardOf(SimDevice& d) { return d.app->engine().findComponent<LudoGameController>(); }

Snapshot snapshotOf(SimDevice& d, GameGUIController& gui, LudoGameController& board) {
    Snapshot s;
    for (auto& seat : gui.playerObjects) s.seats.push_back(seat->id);
    s.turn = gui.currentPlayerIndex;
    s.pawns = rules::positionsOf(board.model());
    for (int b = 0; b < static_cast<int>(gui.playerObjects.size()); ++b) {
        auto* panel = gui.panelOf(b);
        // A seat without a panel counts as not finished.
        s.finished.push_back(panel && panel->finished);
    }
    (void)d;
    return s;
}

// Whether the device whose seat has the turn is waiting for its player's tap.
bool waitingForTap(SimDevice& d, GameGUIController& gui) {
    // Entered before GameManager::Instance() is asked, because the answer must be about this
    // device and not another one on the same thread.
    App::Scope scope(*d.app);
    if (!GameManager::Instance().isMyTurn) return false;
    // The player may be waited for in two ways: the dice shows its arrow, or at least one pawn's
    // button accepts a tap.
    if (auto* dice = gui.PlayersDices[0].get())
        if (auto* arrow = dice->arrowObject.get(); arrow && arrow->activeInHierarchy()) return true;
    for (auto& p : gui.PlayersPawns[0].objectsArray)
        if (auto* o = p.get())
            if (auto* b = o->getComponent<Button>(); b && b->acceptsTap()) return true;
    return false;
}

// The cores this process may run on (a run pinned to one core plays its matches one by one).
int usableCores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can be smaller than the machine: pinned to 2 cores of 16, this gives 2. If
    // the call fails, the standard library's count is used, with at least 1 because it may report
    // 0.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The most frames one jump over quiet frames covers.
constexpr long long kMostQuietFrames = 1 << 20;

// Positions are not compared while a pawn is moving, as devices may be at different points of the
// same move.
bool movesInFlight(const rules::BoardModel& board) {
    for (const auto& seat : board.seats)
        for (const auto& pawn : seat.pawns)
            if (pawn.moving) return true;
    return false;
}

}  // namespace

// Runs one match from login to the last results window. problem keeps the first thing that went
// wrong, while the counters go on adding up. The run ends when the remaining devices are finished
// or when a time limit is passed.
OnlineMatchResult playOnlineMatch(int matchNumber, const OnlineSimOptions& options, bool withLog) {
    OnlineMatchResult result;
    result.match = matchNumber;
    EventLog log{withLog ? &result.logLines : nullptr, matchNumber};
    // Seed 1 and match 2 give 1000005. Matches of one run differ, and neighbouring seeds overlap
    // only from match 1000003 on.
    std::mt19937_64 rng(options.seed * 1000003ULL + static_cast<std::uint64_t>(matchNumber));
    // Player ids and room names decide seat orders, so they come from the match's seed too:
    // a run and a replay of one match play the same.
    struct Places final : server::MatchJournal {
        std::vector<std::string> places;
        // Stays false if the server never ended the match; the comparison of places at the end is
        // then skipped.
        bool over = false;
        void ended(const std::string&, const std::vector<std::string>& p) override {
            places = p;
            over = true;
        }
    } serverPlaces;  // outlives the services
    // The services take the first draw and each device takes one after that. Moving or adding a
    // draw changes all later ones, and with them the whole match.
    LocalServices services(LocalServicesOptions{":memory:", true, false, rng()});
    services.realtime().setMatchJournal(serverPlaces);

    double now = 0;
    std::vector<std::unique_ptr<SimDevice>> devices;
    for (int i = 0; i < options.humans; ++i) {
        auto d = std::make_unique<SimDevice>();
        AppOptions o;
        o.name = "device" + std::to_string(i);
        o.seed = rng();
        d->app = std::make_unique<App>(std::move(o));
        App& app = *d->app;
        app.provide<Credentials>(std::make_unique<MemoryCredentials>());
        app.provide<zelvo::Device>(std::make_unique<DesktopDevice>(app.log(), true));
        provideLocalKits(app, services);
        auto rt = std::make_unique<LoggedRealtime>(app.engine(), services, i, log, now);
        // Taken before the kit is moved into the App, since rt is empty afterwards.
        d->realtime = rt.get();
        app.provide<Realtime>(std::move(rt));
        d->received = d->realtime->onEvent.connect([&log, &now, i, rtp = d->realtime](std::uint8_t code,
                                                                                      const EventContent& c,
                                                                                      int sender) {
            if (!log.on()) return;
            std::string name;
            // The event carries only an actor number, so the name is looked up among the present
            // players; it stays empty if the sender is not among them.
            for (const auto& p : rtp->players())
                if (p.actor == sender) name = p.name;
            log.write({{"match", log.match},
                       {"t", now},
                       {"device", i},
                       {"dir", "received"},
                       {"sender", name},
                       {"seat", seatOf(code, c)},
                       {"code", code},
                       {"content", contentJson(c)}});
        });
        {
            App::Scope s(app);
            registerGameScenes(app.engine());
            app.engine().loadScene(kLoginSplashScene);
        }
        AutoPlayerOptions po;
        po.mode = options.mode;
        po.type = options.seats == 4 ? MyGameType::FourPlayer : MyGameType::TwoPlayer;
        po.thinkMin = 0.3;
        po.thinkMax = 4.0;
        d->player = std::make_unique<AutoPlayer>(app, po);
        devices.push_back(std::move(d));
    }

    // One device may leave in the middle of the match.
    int dropDevice = -1;
    double dropAfter = 0;
    // With drop at 0 no random number is drawn. Otherwise the draw is below 1, so drop 1 always
    // picks a device. The delay of 20 to 240 virtual seconds counts from the opening of the match.
    if (options.drop > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < options.drop) {
        dropDevice = static_cast<int>(rng() % static_cast<std::uint64_t>(options.humans));
        dropAfter = std::uniform_real_distribution<double>(20, 240)(rng);
    }
    double matchOpenedAt = -1;
    double lastProgress = 0;
    long long lastSent = 0;
    // The last settled state that was compared. A board stays settled over many ticks while a
    // player thinks, and this keeps it from being checked, logged and counted again.
    std::optional<std::vector<Snapshot>> lastCompared;
    std::string lastProgressKey;

    // The others start matchmaking once the first device has its room, so they find it: until
    // then a device in the menu is not stepped.
    auto waitsForFirst = [&](std::size_t i) {
        // The first device releases the others by getting a room, by playing already or by having
        // dropped out.
        if (i == 0 || devices[0]->dropped || devices[0]->realtime->currentRoom().has_value() ||
            devices[0]->player->phase() == AutoPlayer::Phase::Playing)
            return false;
        // Only the AutoPlayer is held back, and only in the menu: login still goes on, and the App
        // itself is ticked as usual.
        return devices[i]->player->phase() == AutoPlayer::Phase::Menu;
    };
    // A device whose player has left from the results window is finished: it only goes back to
    // its menu, which nothing here looks at, so it is not stepped any more. (A device that left
    // mid-match goes on being stepped: it must send nothing more.)
    auto finished = [&](const SimDevice& d) {
        return !d.dropped && d.sawResults && (d.player->leftMatch() || d.player->done());
    };
    const double step = options.step;
    std::vector<std::pair<int, GameGUIController*>> live;  // the devices compared in a frame
    while (true) {
        // The clock moves before the devices do, so events raised in this tick carry its time.
        now += step;
        ++result.framesStepped;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            auto& d = *devices[i];
            if (finished(d)) continue;
            // The tick comes before the player's step, so the player decides on the state this
            // tick produced. A dropped device is still ticked, which is what lets events sent
            // after leaving be counted, but its player no longer acts.
            d.app->tick(step);
            if (d.dropped || waitsForFirst(i)) continue;
            d.player->step();
        }

        // Observers once each device's match controller exists.
        bool allOpen = true;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            auto& d = *devices[i];
            if (d.dropped) continue;
            App::Scope scope(*d.app);
            auto* gui = guiOf(d);
            if (!gui) {
                // A device that has left has no match scene either, and must not hold up the
                // opening.
                if (d.player->phase() != AutoPlayer::Phase::Left) allOpen = false;
                continue;
            }
            if (!d.watching) {
                d.watching = true;
                SimDevice* dp = &d;
                d.turns = gui->turnStarted.connect([dp](int) { ++dp->turnCount; });
                // Payments of zero are ignored, so prizes counts real payouts only.
                d.paid = gui->prizePaid.connect([dp](int coins) {
                    if (coins <= 0) return;
                    ++dp->prizes;
                    dp->coins += coins;
                });
            }
            if (gui->FinishWindowActive && !d.sawResults) {
                d.sawResults = true;
                // Read once, when the window opens, in finishing order. If A, B and C have
                // finished and D is still active, the list becomes A, B, C, D. If only A has
                // finished and three are active, it stays at A.
                for (auto& seat : gui->playersFinished) d.results.push_back(seat->id);
                // One seat still playing is ranked after them; several are not ranked.
                std::vector<std::string> others;
                for (int b = 0; b < static_cast<int>(gui->playerObjects.size()); ++b) {
                    auto* panel = gui->panelOf(b);
                    if (panel && panel->Active && !panel->finished)
                        others.push_back(gui->playerObjects[b]->id);
                }
                if (others.size() == 1) d.results.push_back(others.front());
            }
        }
        // Set once, on the first tick where no device still lacks its match; the drop delay and
        // the comparisons depend on it.
        if (allOpen && matchOpenedAt < 0) matchOpenedAt = now;

        // A device leaves mid-match.
        if (dropDevice >= 0 && matchOpenedAt >= 0 && now - matchOpenedAt > dropAfter) {
            auto& d = *devices[dropDevice];
            if (!d.dropped) {
                // A device that has finished or already shows its results cannot leave mid-match,
                // so the planned drop is then given up.
                if (auto* gui = guiOf(d); gui && !gui->FinishWindowActive && !gui->iFinished) {
                    App::Scope s(*d.app);
                    gui->LeaveGame(false);
                    d.dropped = true;
                    // Set after LeaveGame, so events raised inside that call are not counted as
                    // sent after leaving.
                    d.realtime->left = true;
                    ++result.dropped;
                    log.write({{"match", matchNumber}, {"t", now}, {"device", dropDevice}, {"dropped", true}});
                }
            }
            // The drop gets one attempt, whether or not the device could leave.
            dropDevice = -1;
        }

        // Settled: compare the boards.
        bool settled = matchOpenedAt >= 0;
        // Holds controller pointers that are good for this tick only, so it is filled anew each
        // time.
        live.clear();
        // A board is settled when the devices still in the match have nothing queued, held back or
        // moving. The loop stops at the first that has, which can leave live incomplete; it is
        // used only while settled is still true.
        for (std::size_t i = 0; i < devices.size() && settled; ++i) {
            auto& d = *devices[i];
            if (d.dropped) continue;
            App::Scope scope(*d.app);
            // Posted work would change the state on a coming tick.
            if (d.app->engine().hasPosted()) settled = false;
            auto* gui = guiOf(d);
            if (!gui) {
                settled = false;
                break;
            }
            if (!gui->AllPlayersReady || gui->FinishWindowActive || gui->heldEvents() > 0) settled = false;
            auto* board = boardOf(d);
            if (!board || movesInFlight(board->model())) settled = false;
            live.emplace_back(static_cast<int>(i), gui);
        }
        if (settled && !live.empty()) {
            const int turn = live.front().second->currentPlayerIndex;
            // The devices must first agree on whose turn it is. While one is still behind, the
            // tick is passed over and not counted as a desync.
            for (auto& [i, gui] : live)
                if (gui->currentPlayerIndex != turn) settled = false;
            auto& seats = live.front().second->playerObjects;
            // Bots do not wait for a tap, so their turns offer no resting point. The range test
            // comes first because turn is then used as an index.
            if (settled && (turn < 0 || turn >= static_cast<int>(seats.size()) || isBotId(seats[turn]->id)))
                settled = false;
            if (settled) {
                // The seat in turn belongs to one of the devices: it must be waiting for its player.
                bool waiting = false;
                // If the seat in turn belongs to a device that dropped out, nobody here is waiting
                // and the board does not count as settled.
                for (auto& [i, gui] : live)
                    if (gui->myIndex == turn) waiting = waitingForTap(*devices[i], *gui);
                settled = waiting;
            }
        }
        if (settled && !live.empty()) {
            std::vector<Snapshot> snaps;
            for (auto& [i, gui] : live) {
                App::Scope scope(*devices[i]->app);
                snaps.push_back(snapshotOf(*devices[i], *gui, *boardOf(*devices[i])));
            }
            if (!lastCompared || *lastCompared != snaps) {
                // Shared by the log and the desync message, and called only when one of them needs
                // it, because the line describes every compared board.
                auto settledLine = [&] {
                    json line{{"match", matchNumber}, {"t", now}, {"settled", json::array()}};
                    for (std::size_t k = 0; k < snaps.size(); ++k)
                        line["settled"].push_back(snapshotJson(live[k].first, snaps[k]));
                    return line;
                };
                if (log.on()) log.write(settledLine());
                bool apart = false;
                // Comparing with the first snapshot is enough: if all equal it, they equal each
                // other.
                for (std::size_t k = 1; k < snaps.size() && !apart; ++k) apart = !(snaps[k] == snaps[0]);
                // The server's board too: a bot's move is the server's and every device's own, so
                // only this shows a device that moved a bot differently, even when it plays alone.
                std::string serverBoard;
                // Asked only when the devices agree among themselves, and only if exactly one
                // match is going on the server, so there is no doubt which board to compare with.
                if (!apart)
                    if (const auto going = services.realtime().matchesGoing(); going.size() == 1) {
                        const auto positions = rules::positionsOf(going.front()->board());
                        if (positions != snaps[0].pawns || going.front()->currentSeat() != snaps[0].turn) {
                            apart = true;
                            // Only for the message: seats and finished flags are taken over from
                            // the first device, while pawns and turn are the server's.
                            Snapshot server = snaps[0];
                            server.pawns = positions;
                            server.turn = going.front()->currentSeat();
                            serverBoard = " server: " + snapshotJson(-1, server).dump();
                        }
                    }
                if (apart) {
                    // Counts differing settled boards, not matches: a device that stays apart over
                    // three changes of the board adds three.
                    ++result.desyncs;
                    if (result.problem.empty())
                        result.problem = "desync at " + std::to_string(now) + " s: " + settledLine().dump() + serverBoard;
                }
                lastCompared = snaps;
                lastProgress = now;
            }
        }

        // Progress: events sent, turns (bots play theirs without events), boards.
        long long sent = 0;
        for (auto& d : devices) sent += d->realtime->sent + d->turnCount;
        // Both parts of the sum only grow, so a changed sum means something happened since the
        // last tick.
        if (sent != lastSent) {
            lastSent = sent;
            lastProgress = now;
        }

        // Dropped devices are not waited for. If the only human drops out, the match counts as
        // finished on that same tick.
        bool allDone = true;
        for (auto& d : devices)
            if (!d->dropped && !finished(*d)) allDone = false;
        if (allDone) {
            result.finished = true;
            break;
        }
        // The first limit is time without progress; the second caps the whole match even if it
        // keeps progressing.
        if (now - lastProgress > options.stallSeconds || now > options.maxSeconds) {
            result.stalled = true;
            // An earlier desync is kept as the problem, since it may be what led to the stall.
            if (result.problem.empty()) {
                std::ostringstream why;
                why << "stall at " << now << " s;";
                for (std::size_t i = 0; i < devices.size(); ++i) {
                    auto& d = *devices[i];
                    App::Scope scope(*d.app);
                    why << " device" << i << ": scene " << d.app->engine().activeSceneName() << " phase "
                        << static_cast<int>(d.player->phase());
                    if (auto* gui = guiOf(d))
                        why << " turn " << gui->currentPlayerIndex << " ready " << gui->AllPlayersReady << " held "
                            << gui->heldEvents() << " active " << gui->ActivePlayersInRoom;
                    why << ";";
                }
                result.problem = why.str();
            }
            break;
        }

        // When no device has anything to do until some tick ahead, jump straight to it: every
        // device's clock, timers and turn timer move on as the ticks between would have moved
        // them, and this loop's checks, which only look at what did not change, are passed over.
        long long quiet = options.jumpQuietFrames ? kMostQuietFrames : 0;
        // The bound is handed from device to device, so what remains is a number of ticks that
        // suits all of them. One device with something to do on the next tick ends the search.
        for (std::size_t i = 0; i < devices.size(); ++i) {
            auto& d = devices[i];
            if (finished(*d)) continue;
            quiet = d->app->quietTicks(step, quiet);
            // The same devices as in the stepping loop above: a player that is not stepped has no
            // say in how far the jump goes.
            if (quiet > 0 && !d->dropped && !waitsForFirst(i)) {
                const double until = d->player->quietUntil();
                // Infinity means the player is not waiting for a moment of its own, so it sets no
                // limit.
                if (until < std::numeric_limits<double>::infinity())
                    quiet = d->app->engine().ticksBefore(until, step, quiet);
            }
            if (quiet <= 0) break;
        }
        if (quiet > 0) {
            // A leaving device or a stall is seen on the tick it happens.
            const bool dropWaits = dropDevice >= 0 && matchOpenedAt >= 0;
            double t = now;
            long long n = 0;
            // Stops short of the tick that would pass a limit, so that tick is played in full.
            // With step 0.5, now 10, a match opened at 0 and dropAfter 12, the jump covers 10.5 to
            // 12, which is 4 ticks; the next one reaches 12.5 and the device leaves.
            for (; n < quiet; ++n) {
                const double next = t + step;
                if (dropWaits && next - matchOpenedAt > dropAfter) break;
                if (next - lastProgress > options.stallSeconds || next > options.maxSeconds) break;
                t = next;
            }
            quiet = n;
            now = t;  // the same sum as adding the step for each tick jumped over
        }
        // Asked again because the limits may have cut the jump to nothing.
        if (quiet > 0) {
            // Dropped devices are moved on as well, since they are still ticked; finished ones
            // stay where they are.
            for (auto& d : devices)
                if (!finished(*d)) d->app->skipTicks(quiet, step);
        }
    }
    result.seconds = now;
    // With this variable set, each device's own log is printed to stderr after the match.
    if (std::getenv("ZELVO_SIM_DEBUG"))
        for (auto& d : devices)
            for (const auto& line : d->app->log().lines()) std::cerr << d->app->name() << ": " << line << "\n";
    for (auto& d : devices) {
        result.payoutsPaid += d->prizes;
        result.coinsPaid += d->coins;
        result.sentAfterLeaving += d->realtime->sentAfterLeaving;
    }
    if (result.sentAfterLeaving > 0 && result.problem.empty())
        result.problem = std::to_string(result.sentAfterLeaving) + " events sent after leaving";
    // The server's places and every results window rank the seats alike.
    if (serverPlaces.over)
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const auto& shown = devices[i]->results;
            const auto& decided = serverPlaces.places;
            // Only as many places as the window showed are compared: A, B agrees with A, B, C, D,
            // while B, A does not. A device that never opened its results has an empty list, which
            // agrees with anything; showing more places than the server decided is a disagreement.
            if (shown.size() <= decided.size() && std::equal(shown.begin(), shown.end(), decided.begin()))
                continue;
            ++result.placesDisagree;
            if (result.problem.empty())
                result.problem = "device " + std::to_string(i) + "'s results differ from the server's places";
        }
    result.refused = static_cast<long long>(services.realtime().stats().eventsRefused);
    result.refereed = services.realtime().stats().matchesRefereed > 0;
    // Comes last, so refused events become the problem only if nothing above was reported.
    if (result.refused > 0 && result.problem.empty())
        result.problem = std::to_string(result.refused) + " events refused by the referee";
    return result;
}

// Plays the matches on one or more threads, then adds up the results on the calling thread in
// match order, so problems and log lines come in the same order for any number of jobs.
OnlineSimSummary runOnlineSim(const OnlineSimOptions& options) {
    OnlineSimSummary summary;
    const auto started = std::chrono::steady_clock::now();
    int jobs = options.jobs > 0 ? options.jobs : usableCores();
    jobs = std::min(jobs, std::max(1, options.matches));
    // One slot per match. A worker writes only the slots it has claimed, so no lock is needed.
    std::vector<OnlineMatchResult> results(static_cast<std::size_t>(options.matches));
    std::atomic<int> next{0};
    auto work = [&] {
        for (int m = next++; m < options.matches; m = next++) {
            // A single match can be replayed this way because its seed depends on its number, not
            // on the matches played before it.
            if (options.only >= 0 && m != options.only) continue;
            results[static_cast<std::size_t>(m)] = playOnlineMatch(m, options, options.log != nullptr);
        }
    };
    // One job runs here: a process that never starts a thread allocates without taking locks.
    if (jobs == 1) {
        work();
    } else {
        std::vector<std::thread> workers;
        for (int w = 0; w < jobs; ++w) workers.emplace_back(work);
        // The results are read below without a lock, which is right only after all the workers
        // have ended.
        for (auto& t : workers) t.join();
    }
    for (std::size_t m = 0; m < results.size(); ++m) {
        if (options.only >= 0 && static_cast<int>(m) != options.only) continue;
        auto& r = results[m];
        // Counted here rather than taken from the options: with --only 5 out of 100 matches this
        // ends at 1, so finished can still equal matches.
        ++summary.matches;
        if (r.finished) ++summary.finished;
        if (r.stalled) ++summary.stalls;
        summary.desyncs += r.desyncs;
        summary.payoutsPaid += r.payoutsPaid;
        summary.sentAfterLeaving += r.sentAfterLeaving;
        summary.refused += r.refused;
        summary.placesDisagree += r.placesDisagree;
        if (r.refereed) ++summary.refereed;
        if (!r.problem.empty()) summary.problems.push_back("match " + std::to_string(r.match) + ": " + r.problem);
        // Lines are kept in memory until all matches are over and written in one go.
        if (options.log)
            for (auto& line : r.logLines) *options.log << line << '\n';
    }
    summary.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}

// Wall time is rounded to hundredths, so 12.3456 is printed as 12.35. It is real time, so it
// differs between runs of the same seed.
std::string summaryJson(const OnlineSimSummary& s) {
    json j{{"matches", s.matches},
           {"finished", s.finished},
           {"desyncs", s.desyncs},
           {"stalls", s.stalls},
           {"payouts_paid", s.payoutsPaid},
           {"sent_after_leaving", s.sentAfterLeaving},
           {"refereed", s.refereed},
           {"refused", s.refused},
           {"places_disagree", s.placesDisagree},
           {"wall_seconds", std::round(s.wallSeconds * 100) / 100}};
    return j.dump();
}

int onlineMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    OnlineSimOptions o;
    std::string logPath;
    auto usage = [&] {
        err << "usage: zelvo-sim online --matches N --seats 2|4 --humans H --mode classic|quick|master --seed S "
               "[--drop P] [--log FILE] [--jobs J]\n";
        return 2;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the value, so the loop's own increment then lands on the next flag.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        auto v = value();
        // The value is fetched before the flag's name is looked at, so a flag in last place is an
        // error whatever it is.
        if (!v) return usage();
        try {
            if (a == "--matches") o.matches = std::stoi(*v);
            else if (a == "--seats") o.seats = std::stoi(*v);
            else if (a == "--humans") o.humans = std::stoi(*v);
            else if (a == "--seed") o.seed = std::stoull(*v);
            else if (a == "--drop") o.drop = std::stod(*v);
            else if (a == "--jobs") o.jobs = std::stoi(*v);
            else if (a == "--only") o.only = std::stoi(*v);
            else if (a == "--log") logPath = *v;
            else if (a == "--mode") {
                if (*v == "classic") o.mode = MyGameMode::Classic;
                else if (*v == "quick") o.mode = MyGameMode::Quick;
                else if (*v == "master") o.mode = MyGameMode::Master;
                else return usage();
            } else {
                return usage();
            }
        } catch (const std::exception&) {
            // Numbers that cannot be parsed or are out of range end here, as the conversions
            // throw.
            return usage();
        }
    }
    // At least one human is needed, because the loop waits for and compares devices, and
    // playOnlineMatch looks at the first one directly. drop is a probability from 0 to 1.
    if (o.matches < 0 || (o.seats != 2 && o.seats != 4) || o.humans < 1 || o.humans > o.seats || o.drop < 0 ||
        o.drop > 1)
        return usage();
    std::ofstream logFile;
    if (!logPath.empty()) {
        // Opened before the matches start, so a bad path is reported at once.
        logFile.open(logPath);
        if (!logFile) {
            err << "zelvo-sim: cannot write " << logPath << "\n";
            return 1;
        }
        o.log = &logFile;
    }
    auto summary = runOnlineSim(o);
    // The summary goes alone to stdout, where it can be parsed as one JSON line; the problems go
    // to stderr.
    out << summaryJson(summary) << std::endl;
    for (const auto& p : summary.problems) err << p << "\n";
    // Status 0 needs each check to come out clean and each match to have finished. With --matches
    // 0 the counts are all zero, which also gives 0.
    return summary.desyncs == 0 && summary.stalls == 0 && summary.sentAfterLeaving == 0 &&
                   summary.refused == 0 && summary.placesDisagree == 0 && summary.finished == summary.matches
               ? 0
               : 1;
}

}  // namespace zelvo::sim
