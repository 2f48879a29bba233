// A device with the online board's scene content, a recording real-time kit and a stand-in for
// the match around the board, on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "match/game_dice_controller.h"
#include "match/ludo_game_controller.h"
#include "match/ludo_pawn_controller.h"
#include "platform/realtime.h"
#include "test_support/idle_realtime.h"
#include "scenes/game_board_layout.h"

namespace zelvo::test {

// Keeps what the board raises; events from others are delivered through `onEvent`.
class RecordingRealtime : public IdleRealtime {
  public:
    struct Raised {
        std::uint8_t code;
        EventContent content;
    };
    // Kept in the order raised and never cleared here, so a test can hold an index into it and
    // later replay just the entries added since.
    std::vector<Raised> raised;
    // Records without emitting on `onEvent`, so a device never hears its own event; tests pass it
    // to another device through `deliver`.
    void raiseEvent(std::uint8_t code, const EventContent& content) override {
        raised.push_back({code, content});
    }
    // Keeps the order of raising. `std::get` throws if an event with this code holds something
    // other than text, which fails the test.
    std::vector<std::string> texts(std::uint8_t code) const {
        std::vector<std::string> out;
        for (auto& r : raised)
            if (r.code == code) out.push_back(std::get<std::string>(r.content));
        return out;
    }
};

// The match around the board: whose turn it is, the seats, who owns them, and counts of what the
// board asked for.
class StandInMatch : public BoardMatch {
  public:
    // Set by the tests; SendFinishTurn below just counts, so ending a turn does not pass it on.
    int current = 0;
    std::vector<std::shared_ptr<PlayerObject>> seats;
    std::map<int, int> actorOfSeat;  // human seats only: bots are owned by nobody
    // Indexed by seat, not by board slot; the constructor fills it in the same loop as `seats`.
    std::vector<Ref<GameDiceController>> diceBySeat;
    int pauses = 0, restarts = 0, finishTurns = 0, finished = 0, turnSounds = 0;

    int currentSeat() const override { return current; }
    PlayerObject* seat(int s) const override {
        return s >= 0 && s < static_cast<int>(seats.size()) ? seats[static_cast<std::size_t>(s)].get()
                                                            : nullptr;
    }
    // A bot's seat has no entry, so the answer is false for whatever actor is asked about, 0
    // included.
    bool seatOwnedBySender(int s, int actor) const override {
        auto it = actorOfSeat.find(s);
        return it != actorOfSeat.end() && it->second == actor;
    }
    GameDiceController* slotDice(int s) const override {
        return s >= 0 && s < static_cast<int>(diceBySeat.size())
                   ? diceBySeat[static_cast<std::size_t>(s)].get()
                   : nullptr;
    }
    void PauseTimers() override { ++pauses; }
    void restartTimer() override { ++restarts; }
    void SendFinishTurn() override { ++finishTurns; }
    void FinishedGame() override { ++finished; }
    void playMyTurnSound() override { ++turnSounds; }
};

// Tests fill this by position, as in {ids, 1, mode, text, 99}, so the order of the fields matters.
struct BoardDeviceOptions {
    std::vector<std::string> ids{"alice", "bob"};  // seat ids in seat order; "_BOT" marks a bot
    int localSeat = 0;
    MyGameMode mode = MyGameMode::Classic;
    std::string botMovesText = "3,5,1,6;2.2,2.3,2.1,2.4";
    std::uint64_t seed = 7;
};

class BoardDevice {
  public:
    explicit BoardDevice(BoardDeviceOptions o = {}) : options(std::move(o)) {
        AppOptions ao;
        ao.seed = options.seed;
        app = std::make_unique<App>(std::move(ao));
        // The app owns the kit; this pointer is valid as long as `app` is. The downcast relies on
        // `provide` handing back the object just given to it.
        realtime =
            &static_cast<RecordingRealtime&>(app->provide<Realtime>(std::make_unique<RecordingRealtime>()));
        App::Scope scope(*app);
        auto& gm = GameManager::Instance();
        gm.mode = options.mode;
        // True in Quick and Master: there a seat has to hit an opponent's pawn before it may enter
        // its home stretch.
        gm.needToKillOpponentToEnterHome = options.mode != MyGameMode::Classic;
        gm.myPlayerIndex = options.localSeat;
        gm.botMovesText = options.botMovesText;
        gm.botDiceValues = {3, 5, 1, 6};
        gm.botDelays = {2.2f, 2.3f, 2.1f, 2.4f};
        // The builder captures `this` and fills `objects`, which the seating loop below reads, so
        // the scene has to be built before that loop runs.
        app->engine().registerScene("GameScene",
                                    [this](Engine& e) { objects = buildGameBoard(e.createObject("Board")); });
        app->engine().loadScene("GameScene");
        app->tick(1.0 / 60);
        app->tick(1.0 / 60);

        auto m = std::make_unique<StandInMatch>();
        // Taken before the match is moved into the board by setMatch, which empties `m`.
        match = m.get();
        const int n = static_cast<int>(options.ids.size());
        for (int s = 0; s < n; ++s) {
            auto p = std::make_shared<PlayerObject>();
            p->id = options.ids[static_cast<std::size_t>(s)];
            p->isBot = isBotId(p->id);
            // Turns the board so that the local seat is at slot 0. With two seats the other one
            // gets slot 2, opposite, whichever seat is local.
            const int slot = boardSlotOfSeat(s, options.localSeat, n);
            auto& S = objects.slots[static_cast<std::size_t>(slot)];
            p->dice = S.diceObject;
            for (std::size_t i = 0; i < 4; ++i) {
                // Pawn controllers come from a board slot but must carry the seat number, and the
                // two differ once the local seat is not 0.
                S.pawnControllers[i]->playerIndex = s;
                p->pawns.push_back(S.pawns[i]);
            }
            p->homeLockObjects = {S.homeLock};
            match->seats.push_back(p);
            match->diceBySeat.push_back(S.dice);
            // The same numbering as `actor()`: seat 1 is actor 11. Change both together.
            if (!p->isBot) match->actorOfSeat[s] = 10 + s;
        }
        gm.playerObjects = match->seats;
        // Seats, dice and owners are complete before the board gets the match, and rebinding comes
        // last so that it sees all of them.
        board().setMatch(std::move(m));
        board().rebindBoard();
    }

    LudoGameController& board() { return *objects.controller; }
    LudoPawnController& pawn(int seat, int i) { return *board().pawnOf({seat, i}); }
    GameDiceController& dice(int seat) { return *match->slotDice(seat); }
    int actor(int seat) const { return 10 + seat; }
    GameManager& gm() {
        App::Scope s(*app);
        return GameManager::Instance();
    }
    void run(double seconds) { app->advance(seconds); }
    // Plays an event as if `actor` had sent it. It goes straight to the listeners and is not added
    // to `raised`.
    void deliver(std::uint8_t code, const EventContent& content, int actor) {
        App::Scope s(*app);
        realtime->onEvent.emit(code, content, actor);
    }
    // Puts a pawn on route index `index` as if it had arrived there.
    void place(int seat, int pawnIndex, int index) {
        App::Scope s(*app);
        auto& m = board().model();
        rules::PawnId p{seat, pawnIndex};
        auto& st = m.pawn(p);
        st.isOnBoard = true;
        st.currentPosition = index;
        // `index` counts along the seat's route, while `squares` is indexed by square id, so the
        // route translates. An earlier listing is not removed: place a pawn that is off the board,
        // or it ends up listed twice.
        m.squares[static_cast<std::size_t>(m.seat(seat).route[static_cast<std::size_t>(index)])]
            .pawns.push_back(p);
        // The model is set above; this moves the shown pawn to match.
        pawn(seat, pawnIndex)
            .UpdatePosition(
                pawn(seat, pawnIndex).path[static_cast<std::size_t>(index)]->object().worldPosition());
    }
    // Seat `to`'s route index of the square at index `index` of seat `from`'s route.
    int sameSquare(int from, int index, int to) {
        App::Scope s(*app);
        auto& m = board().model();
        const int id = m.seat(from).route[static_cast<std::size_t>(index)];
        // Searches the other route for the same square id. The result is -1 if that route never
        // crosses the square, as with a square in `from`'s own home lane.
        const auto& r = m.seat(to).route;
        for (std::size_t i = 0; i < r.size(); ++i)
            if (r[i] == id) return static_cast<int>(i);
        return -1;
    }
    // Links both pawns to each other but marks just `main` as leading. Positions are untouched, so
    // place both on one square first.
    void makeJoint(int seat, int main, int other) {
        App::Scope s(*app);
        auto& m = board().model();
        m.pawn({seat, main}).jointPartner = other;
        m.pawn({seat, main}).mainInJoint = true;
        m.pawn({seat, other}).jointPartner = main;
    }
    // Gives the route index, or -1 for a pawn off the board, such as one that was hit.
    int position(int seat, int pawnIndex) {
        App::Scope s(*app);
        return pawn(seat, pawnIndex).currentPosition();
    }
    // How many squares list this pawn.
    int listings(int seat, int pawnIndex) {
        App::Scope s(*app);
        int n = 0;
        // A settled pawn on the board counts 1 and a moving one 0; 2 would mean that a move left
        // its old listing behind.
        for (const auto& sq : board().model().squares)
            for (auto p : sq.pawns) n += p == rules::PawnId{seat, pawnIndex};
        return n;
    }

    BoardDeviceOptions options;
    std::unique_ptr<App> app;
    RecordingRealtime* realtime = nullptr;
    StandInMatch* match = nullptr;
    // Its slots are in board order, unlike the lists in `match`, which are in seat order.
    GameBoardObjects objects;
};

}  // namespace zelvo::test
