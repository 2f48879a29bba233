// The board controller, the throw objects and the pawns on the scene's board: turns of the local
// player and of bots, received events and who may send them, settling moves, and two devices
// agreeing on the board.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "match/match_events.h"
#include "offline/throw_table.h"
#include "rules/bot_throw.h"

namespace zelvo::test {
namespace {

constexpr std::uint8_t kDiceRoll = 50, kPawnMove = 51, kPawnRemove = 52;

TEST(Board, AnEntryWaitsForATapIsSentAndGivesAnotherThrow) {
    BoardDevice d;
    App::Scope s(*d.app);
    d.board().setMyTurn();
    EXPECT_TRUE(d.dice(0).button->interactable);
    d.dice(0).RollDice();  // a tap: the device draws the shells
    EXPECT_FALSE(d.dice(0).button->interactable);
    EXPECT_EQ(d.realtime->texts(kDiceRoll).size(), 1u);

    d.dice(0).RollDiceStart(10);  // as a throw of one shell up
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(d.pawn(0, i).highlighted()) << i;
    EXPECT_TRUE(d.realtime->texts(kPawnMove).empty());
    d.pawn(0, 2).button->click();
    EXPECT_EQ(d.realtime->texts(kPawnMove), std::vector<std::string>{"2;0;10"});
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(d.pawn(0, i).highlighted());
    d.run(1);
    EXPECT_EQ(d.position(0, 2), 10);
    EXPECT_EQ(d.listings(0, 2), 1);
    EXPECT_FALSE(d.board().Khal);                 // the entry used it up
    EXPECT_TRUE(d.dice(0).button->interactable);  // another throw
    EXPECT_TRUE(d.dice(0).arrowObject->activeSelf());
}

TEST(Board, ABotsShotIsNeitherAnnouncedNorTappableAndFollowsItsDelay) {
    BoardDevice d({{"alice", "_BOT1"}});
    App::Scope s(*d.app);
    d.match->current = 1;
    const int counter = d.board().botCounter;
    d.dice(1).EnableShot();
    EXPECT_EQ(d.match->turnSounds, 0);
    EXPECT_FALSE(d.dice(1).arrowObject->activeSelf());
    EXPECT_FALSE(d.dice(1).button->interactable);
    EXPECT_EQ(d.board().botCounter, counter + 1);
    EXPECT_TRUE(d.dice(1).myText->text().empty());
    d.run(2.5);  // the delays of this room are at most 2.4 s
    EXPECT_FALSE(d.dice(1).myText->text().empty());
    EXPECT_EQ(d.dice(1).DiceValues, rules::botShells(d.options.botMovesText, counter + 1));
    EXPECT_TRUE(d.realtime->raised.empty());

    // The local player's shot is announced and tappable.
    d.match->current = 0;
    d.dice(0).EnableShot();
    EXPECT_EQ(d.match->turnSounds, 1);
    EXPECT_TRUE(d.dice(0).arrowObject->activeSelf());
}

TEST(Board, ATenWithOneMovablePawnMovesAtOnceThenTheKhalFollows) {
    BoardDevice d;
    d.place(1, 0, d.sameSquare(0, 10, 1));  // the entry square is theirs
    d.place(0, 0, 3);
    App::Scope s(*d.app);
    d.board().setMyTurn();
    d.dice(0).RollDiceStart(10);
    EXPECT_EQ(d.realtime->texts(kPawnMove), std::vector<std::string>{"0;0;10"});
    d.run(3);
    EXPECT_EQ(d.position(0, 0), 13);
    // The khal needs no tap: it is thrown and sent as a throw of 1.
    EXPECT_EQ(d.realtime->texts(kDiceRoll), std::vector<std::string>{"1;0"});
    EXPECT_TRUE(d.board().nextShotPossible);
    EXPECT_TRUE(d.pawn(0, 0).highlighted());
    EXPECT_TRUE(d.pawn(0, 1).highlighted());  // the khal also enters
}

TEST(Board, ReceivedEventsAreAppliedOnlyFromTheSeatsOwnerWithValuesThatExist) {
    struct Case {
        std::uint8_t code;
        EventContent content;
        int actor;
        bool applied;
    };
    const int alice = 10, bob = 11;
    const std::vector<Case> cases = {
        {kPawnMove, std::string("0;1;10"), bob, true},
        {kPawnMove, std::string("0;1;10"), alice, false},  // not bob's device
        {kPawnMove, std::string("0;2;10"), bob, false},    // a bot's: every device plays it itself
        {kPawnMove, std::string("0;2;10"), 0, false},
        {kPawnMove, std::string("0;1;5"), bob, false},  // no throw is worth 5
        {kPawnMove, std::string("7;1;10"), bob, false},
        {kPawnMove, std::string("0;9;10"), bob, false},
        {kPawnMove, std::string("0;1"), bob, false},
        {kPawnMove, std::int32_t{3}, bob, false},
        {kPawnRemove, std::string("1;0"), bob, true},
        {kPawnRemove, std::string("1;0"), alice, false},
        {kPawnRemove, std::string("1;4"), bob, false},
        {kDiceRoll, std::string("10;1"), bob, true},
        {kDiceRoll, std::string("10;1"), alice, false},
        {kDiceRoll, std::string("10;2"), bob, false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        BoardDevice d({{"alice", "bob", "_BOT2"}});
        if (c.code == kPawnRemove) d.place(1, 0, 20);
        const auto before = [&] {
            App::Scope s(*d.app);
            return d.board().boardPositions();
        }();
        d.deliver(c.code, c.content, c.actor);
        d.run(1);
        App::Scope s(*d.app);
        const bool changed = d.board().boardPositions() != before || d.match->pauses > 0;
        EXPECT_EQ(changed, c.applied) << "case " << i;
        EXPECT_EQ(d.app->log().contains("LudoGameController: dropped"), !c.applied) << "case " << i;
    }
}

TEST(Board, ARemoteMoveFirstSettlesTheOneStillShown) {
    BoardDevice d;
    d.place(1, 0, 5);
    d.deliver(kPawnMove, std::string("0;1;6"), d.actor(1));
    d.run(0.2);                      // six hops take 0.78 s
    EXPECT_EQ(d.listings(1, 0), 0);  // moving: on no square
    d.deliver(kPawnMove, std::string("0;1;3"), d.actor(1));
    EXPECT_EQ(d.position(1, 0), 14);
    EXPECT_EQ(d.listings(1, 0), 0);
    d.run(1);
    EXPECT_EQ(d.listings(1, 0), 1);
    App::Scope s(*d.app);
    const auto& m = d.board().model();
    EXPECT_EQ(m.squares[static_cast<std::size_t>(m.seat(1).route[14])].pawns,
              (std::vector<rules::PawnId>{{1, 0}}));
    // Shown where the model has it.
    const Vec3 square = d.pawn(1, 0).path[14]->object().worldPosition();
    EXPECT_NEAR(d.pawn(1, 0).object().worldPosition().x, square.x, 11);
    EXPECT_NEAR(d.pawn(1, 0).object().worldPosition().y, square.y, 1);
}

TEST(Board, ARemotePawnThatComesHomeIsOutOfPlayOnEveryDevice) {
    BoardDevice d;
    {
        App::Scope s(*d.app);
        d.board().model().seat(1).canEnterHome = true;
    }
    d.place(1, 0, kRouteLength - 4);
    d.deliver(kPawnMove, std::string("0;1;3"), d.actor(1));
    d.run(1);
    App::Scope s(*d.app);
    EXPECT_TRUE(d.pawn(1, 0).itsOut());
    EXPECT_EQ(d.match->seats[1]->finishedPawns, 1);
    EXPECT_EQ(d.match->finished, 0);  // bob's own device reports his finish
    EXPECT_EQ(d.board().boardPositions()[1][0], (rules::PawnPosition{kRouteLength - 1, true}));
    // A further move of it is no move at all.
    d.deliver(kPawnMove, std::string("0;1;1"), d.actor(1));
    EXPECT_TRUE(d.app->log().contains("dropped PawnMove"));
}

TEST(Board, InQuickModeTheFirstHitOpensTheHomeLockAndTheFirstPawnHomeFinishes) {
    BoardDevice d({{"alice", "bob"}, 0, MyGameMode::Quick});
    d.place(1, 0, d.sameSquare(0, 40, 1));
    d.place(0, 0, 36);
    d.place(0, 1, kRouteLength - 9);
    App::Scope s(*d.app);
    auto& lock = *d.match->seats[0]->homeLockObjects[0];
    lock.setActive(true);                  // the match shows it in this mode
    d.board().HighlightPawnsToMove(0, 4);  // pawn 1 may not enter the stretch yet: pawn 0 goes alone
    EXPECT_EQ(d.realtime->texts(kPawnMove), std::vector<std::string>{"0;0;4"});
    d.run(1);
    EXPECT_EQ(d.position(1, 0), -1);  // hit
    EXPECT_FALSE(lock.activeSelf());
    EXPECT_TRUE(d.match->seats[0]->canEnterHome);

    for (int i = 0; i < 2; ++i) {  // now pawn 1 may go up the stretch, and home
        d.board().HighlightPawnsToMove(0, 4);
        ASSERT_TRUE(d.pawn(0, 1).highlighted()) << i;
        d.pawn(0, 1).button->click();
        d.run(1);
    }
    EXPECT_EQ(d.position(0, 1), kRouteLength - 1);
    EXPECT_TRUE(d.pawn(0, 1).itsOut());
    EXPECT_EQ(d.match->finished, 1);
}

TEST(Board, AJointMovesAtOnceAndItsTwoArrivalsEndTheBotsTurnOnce) {
    BoardDevice d({{"alice", "_BOT1"}, 0, MyGameMode::Master});
    d.place(1, 0, 30);
    d.place(1, 1, 30);
    d.makeJoint(1, 0, 1);
    App::Scope s(*d.app);
    d.match->current = 1;
    d.board().HighlightPawnsToMove(1, 4);
    EXPECT_TRUE(d.pawn(1, 0).animating());
    EXPECT_TRUE(d.pawn(1, 1).animating());
    d.run(3);
    EXPECT_EQ(d.position(1, 0), 32);
    EXPECT_EQ(d.position(1, 1), 32);
    EXPECT_EQ(d.listings(1, 0), 1);
    EXPECT_EQ(d.listings(1, 1), 1);
    EXPECT_TRUE(d.pawn(1, 0).mainInJoint());
    EXPECT_EQ(d.match->finishTurns, 1);
    EXPECT_TRUE(d.realtime->raised.empty());  // bots raise nothing
}

TEST(Board, TheBotTakesTheFirstOfItsBestScoringPawns) {
    struct Case {
        bool opponentAhead;  // an opponent pawn where pawn 1 would land: pawn 1 scores higher
        int moved;
    };
    for (Case c : {Case{false, 0}, Case{true, 1}}) {
        BoardDevice d({{"alice", "_BOT1"}});
        d.place(1, 0, 31);
        d.place(1, 1, 40);
        if (c.opponentAhead) d.place(0, 0, d.sameSquare(1, 42, 0));
        App::Scope s(*d.app);
        d.match->current = 1;
        const int counter = d.board().botCounter;
        d.board().HighlightPawnsToMove(1, 2);
        d.run(1);  // the bot waits its delay before it moves
        EXPECT_EQ(d.position(1, 0), 31);
        EXPECT_EQ(d.position(1, 1), 40);
        d.run(3);
        EXPECT_EQ(d.position(1, c.moved), (c.moved == 0 ? 31 : 40) + 2);
        EXPECT_EQ(d.position(1, 1 - c.moved), c.moved == 0 ? 40 : 31);
        EXPECT_EQ(d.board().botCounter, counter + 1);
        if (c.opponentAhead) {
            EXPECT_EQ(d.position(0, 0), -1);  // hit
        }
    }
}

TEST(Board, TheTwentiethExtraThrowAndAThrowWithNoMoveEndTheTurnAfterOneSecond) {
    struct Case {
        int extraThrowsBefore;
        bool pawnOnBoard;
        bool moves;
    };
    for (Case c : {Case{18, true, true}, Case{19, true, false}, Case{0, false, false}}) {
        BoardDevice d;
        if (c.pawnOnBoard) d.place(0, 0, 20);
        App::Scope s(*d.app);
        d.board().SixStepsCount = c.extraThrowsBefore;
        d.board().HighlightPawnsToMove(0, 12);
        EXPECT_EQ(d.realtime->texts(kPawnMove).size(), c.moves ? 1u : 0u);
        d.run(0.9);
        EXPECT_EQ(d.match->finishTurns, 0);
        d.run(0.3);
        if (c.moves) {
            d.run(1);  // twelve hops
            EXPECT_EQ(d.position(0, 0), 32);
            EXPECT_EQ(d.match->finishTurns, 0);
            EXPECT_TRUE(d.dice(0).button->interactable);  // 12 throws again
        } else {
            EXPECT_EQ(d.match->finishTurns, 1);
            EXPECT_FALSE(d.dice(0).button->interactable);
        }
    }
}

TEST(Board, ALateEndOfTurnNeverEndsTheNextSeatsTurn) {
    BoardDevice d;
    App::Scope s(*d.app);
    d.board().sendFinishTurnWithDelay();
    d.match->current = 1;  // the turn passed meanwhile (the timer ran out)
    d.run(1.5);
    EXPECT_EQ(d.match->finishTurns, 0);
    EXPECT_TRUE(d.app->log().contains("dropped: the turn has passed"));
}

TEST(Board, ThrowLabelsAndTheUnusedCheckShot) {
    std::array<std::string, 7> words;
    for (int i = 0; i < 7; ++i)
        words[static_cast<std::size_t>(i)] = std::string(offline::throwValuesFor(i)->name);
    EXPECT_EQ(GameDiceController::labelFor(10, 1, words), "أسم الحركة: دست = 10");
    EXPECT_EQ(GameDiceController::labelFor(6, 0, words), "أسم الحركة: شكة = 6");
    EXPECT_EQ(GameDiceController::labelFor(1, 7, words), "أسم الحركة:  خال ");
    EXPECT_EQ(GameDiceController::labelFor(25, 7, words), "أسم الحركة:  خال ");

    BoardDevice d;
    d.deliver(kDiceRoll, std::string("1;1"), d.actor(1));
    App::Scope s(*d.app);
    EXPECT_EQ(d.dice(1).myText->text(), "أسم الحركة:  خال ");
    EXPECT_EQ(d.board().myvalue, 7);
    d.deliver(kDiceRoll, std::string("25;1"), d.actor(1));
    EXPECT_EQ(d.dice(1).myText->text(), "أسم الحركة: بنج = 25");
    d.board().CheckShot();
    EXPECT_TRUE(d.app->log().contains("not implemented"));
}

// Forwards what `from` raised since `sent` to `to`, as from `from`'s own seat.
void forward(BoardDevice& from, BoardDevice& to, std::size_t& sent) {
    for (; sent < from.realtime->raised.size(); ++sent)
        to.deliver(from.realtime->raised[sent].code, from.realtime->raised[sent].content,
                   from.actor(from.options.localSeat));
}

TEST(Board, TwoDevicesAgreeOnBotThrowsAndOnTheBoard) {
    const std::vector<std::string> ids{"alice", "bob", "_BOT2"};
    BoardDevice a({ids, 0, MyGameMode::Classic, "6,2,3,1;2.1,2.2,2.3,2.0", 1});
    BoardDevice b({ids, 1, MyGameMode::Classic, "6,2,3,1;2.1,2.2,2.3,2.0", 99});
    std::size_t sentA = 0;
    auto both = [&](auto fn) {
        for (BoardDevice* d : {&a, &b}) {
            App::Scope s(*d->app);
            fn(*d);
        }
    };

    // Alice enters on 25 and moves on; bob's device replays it from her events.
    {
        App::Scope s(*a.app);
        a.board().setMyTurn();
        a.dice(0).RollDiceStart(25);
        a.pawn(0, 0).button->click();
    }
    forward(a, b, sentA);
    both([](BoardDevice& d) { d.run(1); });
    {
        App::Scope s(*a.app);
        a.dice(0).RollDiceStart(3);  // only the pawn on the board may move: it goes at once
    }
    forward(a, b, sentA);
    both([](BoardDevice& d) { d.run(1); });

    // The bot's turns, played by each device on its own.
    bool botEntered = false;
    for (int turn = 0; turn < 12; ++turn) {
        both([](BoardDevice& d) {
            d.match->current = 2;
            const int before = d.match->finishTurns;
            d.board().BotTurn(true);
            for (int i = 0; i < 600 && d.match->finishTurns == before; ++i) d.run(0.1);
        });
        EXPECT_EQ(a.dice(2).DiceValues, b.dice(2).DiceValues) << turn;
        EXPECT_EQ(a.board().botCounter, b.board().botCounter);
        std::vector<rules::SeatPositions> pa, pb;
        both([&](BoardDevice& d) { (&d == &a ? pa : pb) = d.board().boardPositions(); });
        EXPECT_EQ(pa, pb) << "turn " << turn;
        for (auto p : pa[2]) botEntered = botEntered || p.position >= 0;
    }
    EXPECT_TRUE(botEntered);
    EXPECT_EQ(a.match->finishTurns, b.match->finishTurns);
}

}  // namespace
}  // namespace zelvo::test
