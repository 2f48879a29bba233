// The match controller on real devices in one room: seats from the published roster, screen
// slots, the entry fee and prizes, readiness, turns passed by events, players leaving and
// finishing, and room events that are malformed or sent for a seat the sender does not own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/paths.h"
#include "match_fixture.h"
#include "platform/localization.h"
#include "scenes/game_board_layout.h"

namespace zelvo::test {
namespace {

class Match : public MatchTest {
  protected:
    // Three players and a bot at one table, every device on the second player's turn, as that
    // player's own events would have put them.
    std::vector<Device*> threePlayersAndABotOnTheSecondsTurn() {
        auto devices = signedIn(3);
        seat(devices, {"_BOT0"});
        open(devices);
        runAll(devices, 0.5);
        const int second = gui(*devices[0]).seatOfId(idOf(*devices[1]));
        for (auto* d : devices) {
            App::Scope s(*d->app);
            gui(*d).currentPlayerIndex = second;
        }
        return devices;
    }
};

// The local kit, keeping the codes of what this device asked to send.
class SendingRealtime : public LocalRealtime {
  public:
    using LocalRealtime::LocalRealtime;
    void raiseEvent(std::uint8_t code, const EventContent& content) override {
        sent.push_back(code);
        LocalRealtime::raiseEvent(code, content);
    }
    std::vector<std::uint8_t> sent;
};

int seatOf(Device& d, const std::string& id) { return MatchTest::gui(d).seatOfId(id); }

void raise(Device& d, std::uint8_t code, const EventContent& c) {
    App::Scope s(*d.app);
    MatchTest::rt(d).raiseEvent(code, c);
}

std::string textOf(Device& d, const std::string& name) {
    auto* o = d.find(name);
    auto* t = o ? o->getComponent<Text>() : nullptr;
    return t ? t->text() : "<no text " + name + ">";
}

bool logged(Device& d, const std::string& part) {
    for (const auto& line : d.app->log().lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// The results title for every place a player can take, in both languages.
TEST(ResultHeadline, NamesTheWinOrTheLossWithThePlace) {
    const struct {
        int place;
        const char* english;
        const char* arabic;
    } cases[] = {
        {1, "You won! 1st place", "فزت! المركز الأول"},
        {2, "You lost · 2nd place", "خسرت · المركز الثاني"},
        {3, "You lost · 3rd place", "خسرت · المركز الثالث"},
        {4, "You lost · 4th place", "خسرت · المركز الرابع"},
        {0, "Results", "النتائج"},  // no place of its own (it left before the end)
    };
    for (bool arabic : {false, true}) {
        App app;
        App::Scope s(app);
        app.provide<Localization>(std::make_unique<Localization>(defaultAssetsDir() / "text", app.prefs(), app.log(),
                                                                 arabic ? kLanguageArabic : kLanguageEnglish));
        for (const auto& c : cases) EXPECT_EQ(resultHeadline(c.place), arabic ? c.arabic : c.english) << c.place;
    }
}

TEST_F(Match, EveryDeviceSeatsFromTheRosterAndShowsItsOwnSeatAtTheBottom) {
    auto devices = signedIn(2);
    seat(devices, {"_BOT1", "_BOT0"});
    open(devices);
    auto& a = gui(*devices[0]);
    auto& b = gui(*devices[1]);
    ASSERT_EQ(a.playerObjects.size(), 4u);
    std::vector<std::string> idsA, idsB;
    for (auto& p : a.playerObjects) idsA.push_back(p->id);
    for (auto& p : b.playerObjects) idsB.push_back(p->id);
    EXPECT_EQ(idsA, idsB);
    EXPECT_TRUE(std::is_sorted(idsA.begin(), idsA.end()));
    for (auto* d : devices) {
        auto& g = gui(*d);
        EXPECT_EQ(g.seatOfSlot[0], g.myIndex);
        // Going round the seat order from the local seat.
        for (int n = 0; n < 4; ++n) EXPECT_EQ(g.seatOfSlot[n], (g.myIndex + n) % 4);
        EXPECT_EQ(g.playerObjects[g.myIndex]->id, idOf(*d));
        // Each start area is a pale shade of its pawns' colour, so the pawns waiting there show.
        for (int slot = 0; slot < 4; ++slot) {
            const Color pawn = g.playersPawnsColors[slot].objectsArray[0]->getComponent<Image>()->color;
            const Color area = g.startAreas[slot]->color;
            EXPECT_EQ(area, startAreaShade(pawn)) << slot;
            EXPECT_GT(area.r + area.g + area.b, pawn.r + pawn.g + pawn.b + 0.5f) << slot;
        }
    }
    // Bots are seats of their own, with a look made by each device.
    for (const char* bot : {"_BOT0", "_BOT1"}) {
        const int s = a.seatOfId(bot);
        ASSERT_GE(s, 0);
        EXPECT_TRUE(a.playerObjects[s]->isBot);
    }
}

// A guest brought in by an invitation or a room code keeps whatever mode it last chose in its
// menu; the board plays the one the master published with the roster, on every device.
TEST_F(Match, EveryDevicePlaysTheModeTheMasterPublished) {
    struct Case {
        MyGameMode published, guestsOwn;
    };
    for (const Case c : {Case{MyGameMode::Quick, MyGameMode::Classic}, Case{MyGameMode::Classic, MyGameMode::Quick},
                         Case{MyGameMode::Master, MyGameMode::Quick}}) {
        auto devices = signedIn(2);
        seat(devices, {}, 0, c.published);
        {
            App::Scope s(*devices[0]->app);
            rt(*devices[0]).setRoomProperties({{room_keys::Mode, static_cast<long long>(c.published)}},
                                              std::nullopt, std::nullopt);
        }
        {
            App::Scope s(*devices[1]->app);
            GameManager::Instance().mode = c.guestsOwn;
        }
        runAll(devices, 0.2);
        open(devices);
        runAll(devices, 0.5);
        for (auto* d : devices) {
            App::Scope s(*d->app);
            const auto& m = board(*d).model();
            EXPECT_EQ(m.mode, c.published) << idOf(*d);
            EXPECT_EQ(m.needToKillOpponentToEnterHome, rules::homeLockedUntilFirstHit(c.published)) << idOf(*d);
        }
        for (auto* d : devices) {
            App::Scope s(*d->app);
            rt(*d).leaveRoom();
        }
        runAll(devices, 0.2);
    }
}

// The fee and the prizes are the server's to move (in the rooms it referees): the device shows the
// prizes by the number of seats and writes no balance.
TEST_F(Match, TheDeviceWritesNoFeeAndThePrizesFollowTheNumberOfSeats) {
    struct Case {
        std::vector<std::string> bots;
        int first, second;
    };
    for (const Case& c : {Case{{}, 1000, 0}, Case{{"_BOT1"}, 1000, 500}, Case{{"_BOT1", "_BOT2"}, 1500, 500}}) {
        SCOPED_TRACE(c.bots.size());
        devices_.clear();
        auto devices = signedIn(2);
        const int before = devices[0]->gm().myPlayerData.GetCoins();
        seat(devices, c.bots);
        open(devices);
        runAll(devices, 0.5);
        EXPECT_EQ(devices[0]->gm().myPlayerData.GetCoins(), before);
        EXPECT_EQ(value(idOf(*devices[0]), "Coins"), std::to_string(before));
        EXPECT_FALSE(logged(*devices[0], "Data updated error")) << "the device never tried to write the coins";
        EXPECT_EQ(gui(*devices[0]).firstPlacePrize, c.first);
        EXPECT_EQ(gui(*devices[0]).secondPlacePrize, c.second);
    }
}

TEST_F(Match, TooFewCoinsForTheFeeTakesNothingAndLeaves) {
    auto devices = signedIn(2);
    seat(devices, {}, 0, MyGameMode::Classic, 999999);
    const int before = devices[0]->gm().myPlayerData.GetCoins();
    open(devices);
    runAll(devices, 0.5);
    EXPECT_EQ(devices[0]->gm().myPlayerData.GetCoins(), before);
    EXPECT_EQ(devices[0]->scene(), kMenuScene);
    EXPECT_TRUE(logged(*devices[0], "Not enough coins"));
}

TEST_F(Match, TheFirstTurnWaitsForEveryPresentPlayerToBeReady) {
    auto devices = signedIn(2);
    seat(devices);
    {
        App::Scope s(*devices[0]->app);
        devices[0]->engine().loadScene(kGameScene);
    }
    runAll(devices, 3);
    EXPECT_FALSE(gui(*devices[0]).AllPlayersReady);
    EXPECT_EQ(gui(*devices[0]).waitingForSeats().count(idOf(*devices[1])), 1u);
    {
        App::Scope s(*devices[1]->app);
        devices[1]->engine().loadScene(kGameScene);
    }
    runAll(devices, 0.5);
    EXPECT_TRUE(gui(*devices[0]).AllPlayersReady);
    EXPECT_TRUE(gui(*devices[1]).AllPlayersReady);
    EXPECT_EQ(gui(*devices[0]).currentPlayerIndex, gui(*devices[1]).currentPlayerIndex);
}

// What the board shows over itself stands clear of what the player must see: no chat bubble
// and not the turn strip covers a pawn waiting in a start area, and the strip covers no square.
TEST_F(Match, BubblesAndTheTurnStripCoverNoPawnAndNoSquare) {
    auto devices = signedIn(2);
    seat(devices);
    open(devices);
    runAll(devices, 0.5);
    Device& d = *devices[0];
    App::Scope s(*d.app);
    struct Box {
        Vec2 centre, half;
        bool overlaps(const Box& o) const {
            return std::abs(centre.x - o.centre.x) < half.x + o.half.x &&
                   std::abs(centre.y - o.centre.y) < half.y + o.half.y;
        }
    };
    // An object's drawn box: its own picture's, or that of its child `picture`.
    auto boxOf = [&](const std::string& name, const std::string& picture = {}) {
        SceneObject* o = d.find(name);
        EXPECT_NE(o, nullptr) << name;
        if (!o) return Box{};
        const Vec3 at = o->worldPosition();
        SceneObject* drawn = picture.empty() ? o : o->findChild(picture);
        const auto* w = drawn ? drawn->getComponent<Image>() : nullptr;
        const Vec2 size = w ? w->size : Vec2{};
        return Box{{at.x, at.y}, size * 0.5f};
    };
    std::vector<Box> pawns, squares;
    for (int slot = 0; slot < 4; ++slot)
        for (int i = 0; i < 4; ++i) pawns.push_back(boxOf("Pawn" + std::to_string(slot) + "_" + std::to_string(i), "PawnTop"));
    for (const auto& sq : gameBoardGeometry().squares) squares.push_back(boxOf("Cell_" + std::to_string(sq.id)));
    std::vector<std::string> overs = {"TurnCue"};
    for (int slot = 0; slot < 4; ++slot) overs.push_back("ChatBubble" + std::to_string(slot));
    for (const auto& name : overs) {
        const Box over = boxOf(name);
        for (std::size_t p = 0; p < pawns.size(); ++p) {
            EXPECT_FALSE(over.overlaps(pawns[p])) << name << " over pawn " << p;
        }
        if (name != "TurnCue") continue;
        for (std::size_t q = 0; q < squares.size(); ++q) {
            EXPECT_FALSE(over.overlaps(squares[q])) << name << " over square " << q;
        }
    }
}

// The player in turn is asked to throw, then, when it has a choice, to tap one of the marked
// pawns; the banner goes once the move is made, and the other player is never asked.
TEST_F(Match, OnlyThePlayerInTurnIsAskedToThrowAndThenToPickAMarkedPawn) {
    auto devices = signedIn(2);
    seat(devices);
    open(devices);
    runAll(devices, 0.5);
    Device* mover = gui(*devices[0]).currentPlayerIndex == gui(*devices[0]).myIndex ? devices[0] : devices[1];
    Device* other = mover == devices[0] ? devices[1] : devices[0];
    auto cueShown = [](Device& d) {
        auto* o = d.find("TurnCue");
        return o && o->activeSelf();
    };
    EXPECT_EQ(gui(*mover).turnCue(), TurnCue::Throw);
    EXPECT_TRUE(cueShown(*mover));
    EXPECT_EQ(textOf(*mover, "TurnCueText"), "Your turn: tap the shells");
    EXPECT_EQ(gui(*other).turnCue(), TurnCue::None);
    EXPECT_FALSE(cueShown(*other));

    // Throws until one leaves a choice of pawns (a throw with no move or one forced move passes).
    bool picked = false;
    for (int throwNo = 0; throwNo < 200 && !picked; ++throwNo) {
        Device* d = gui(*devices[0]).currentPlayerIndex == gui(*devices[0]).myIndex ? devices[0] : devices[1];
        if (gui(*d).turnCue() != TurnCue::Throw) {
            runAll(devices, 0.5);
            continue;
        }
        {
            App::Scope s(*d->app);
            d->find("Dice_0")->getComponent<GameDiceController>()->RollDice();
        }
        std::vector<LudoPawnController*> lit;
        for (auto* p : d->engine().findComponents<LudoPawnController>(true))
            if (p->highlighted()) lit.push_back(p);
        // Asked to pick exactly when the player has pawns to pick from.
        EXPECT_EQ(gui(*d).turnCue(), lit.size() > 1 ? TurnCue::PickPawn : TurnCue::None) << lit.size();
        EXPECT_EQ(cueShown(*d), lit.size() > 1);
        Device* watcher = d == devices[0] ? devices[1] : devices[0];
        EXPECT_EQ(gui(*watcher).turnCue(), TurnCue::None);
        if (lit.size() > 1) {
            EXPECT_EQ(textOf(*d, "TurnCueText"), "Tap a marked pawn");
            App::Scope s(*d->app);
            lit.front()->MakeMove();
            EXPECT_EQ(gui(*d).turnCue(), TurnCue::None);
            EXPECT_FALSE(cueShown(*d));
            picked = true;
        }
        runAll(devices, 2);
    }
    EXPECT_TRUE(picked) << "no throw left a choice of pawns";
}

TEST_F(Match, EndsOfTurnAdvanceOnceAndOnlyFromTheSeatsOwner) {
    auto devices = signedIn(3);
    seat(devices, {"_BOT0"});
    open(devices);
    runAll(devices, 0.5);
    Device& a = *devices[0];
    Device& b = *devices[1];
    Device& c = *devices[2];
    const int seatB = seatOf(a, idOf(b));
    const int seatC = seatOf(a, idOf(c));
    // Put every device on B's turn, as B's own events would.
    for (auto* d : devices) {
        App::Scope s(*d->app);
        gui(*d).currentPlayerIndex = seatB;
    }
    // C cannot end B's turn; bad contents change nothing.
    raise(c, 172, std::int32_t{seatB});
    raise(b, 172, std::string("1"));
    raise(b, 172, std::monostate{});
    runAll(devices, 0.1);
    EXPECT_EQ(gui(a).currentPlayerIndex, seatB);
    EXPECT_TRUE(logged(a, "from another player"));
    EXPECT_TRUE(logged(a, "bad content"));
    // B ends its turn twice: the turn moves on once.
    raise(b, 172, std::int32_t{seatB});
    raise(b, 172, std::int32_t{seatB});
    runAll(devices, 0.1);
    const int next = (seatB + 1) % 4;
    EXPECT_EQ(gui(a).currentPlayerIndex, next);
    (void)seatC;
}

TEST_F(Match, ASeatThatFinishesPassesTheTurnOnExactlyOnceOnEveryDevice) {
    auto devices = threePlayersAndABotOnTheSecondsTurn();
    Device& a = *devices[0];
    Device& b = *devices[1];
    const int seatB = seatOf(a, idOf(b));
    // B's own device sends its finish, then its end of turn.
    raise(b, 178, idOf(b));
    raise(b, 172, std::int32_t{seatB});
    runAll(devices, 0.1);
    auto& g = gui(a);
    ASSERT_EQ(g.playersFinished.size(), 1u);
    EXPECT_EQ(g.playersFinished[0]->id, idOf(b));
    EXPECT_EQ(g.currentPlayerIndex, (seatB + 1) % 4);
    EXPECT_EQ(g.ActivePlayersInRoom, 3);
    // A finish for someone else's seat is dropped.
    raise(b, 178, idOf(*devices[2]));
    runAll(devices, 0.1);
    EXPECT_EQ(g.playersFinished.size(), 1u);
}

TEST_F(Match, APlayerWhoLeavesOnTheirTurnHandsItToTheNextSeatStillPlaying) {
    auto devices = threePlayersAndABotOnTheSecondsTurn();
    Device& a = *devices[0];
    Device& b = *devices[1];
    const int seatB = seatOf(a, idOf(b));
    {
        App::Scope s(*b.app);
        gui(b).LeaveGame(false);
    }
    runAll(devices, 0.3);
    auto& g = gui(a);
    EXPECT_EQ(g.currentPlayerIndex, (seatB + 1) % 4);
    EXPECT_EQ(g.ActivePlayersInRoom, 3);
    EXPECT_FALSE(g.seatActive(seatB));
    EXPECT_FALSE(g.FinishWindowActive);
    // Its turn never comes again.
    for (int k = 0; k < 8; ++k) {
        App::Scope s(*a.app);
        g.setCurrentPlayerIndex(g.currentPlayerIndex);
        EXPECT_NE(g.currentPlayerIndex, seatB);
    }
}

TEST_F(Match, AnEndOfTurnThatArrivesWhileABotStillPlaysHereWaitsForThatTurnToEnd) {
    // Every device plays the bot itself, so one may still be on the bot's turn when the next
    // player has already played and passed. Bot ids sort after the players' (hex) ids: seats are
    // the two players, then the bot, whose turn passes to seat 0.
    auto devices = signedIn(2);
    seat(devices, {"_BOT0"});
    open(devices);
    runAll(devices, 0.5);
    const bool zeroFirst = gui(*devices[0]).seatOfId(idOf(*devices[0])) == 0;
    Device& first = zeroFirst ? *devices[0] : *devices[1];  // seat 0
    Device& late = zeroFirst ? *devices[1] : *devices[0];   // seat 1, still on the bot's turn
    const int bot = gui(late).seatOfId("_BOT0");
    ASSERT_EQ(bot, 2);
    ASSERT_EQ(gui(late).seatOfId(idOf(first)), 0);
    {
        App::Scope s(*late.app);
        gui(late).currentPlayerIndex = bot;
        gui(late).SetTurn();  // the bot's turn is still being played on this device
    }
    {
        App::Scope s(*first.app);
        gui(first).currentPlayerIndex = 0;
    }
    raise(first, 172, std::int32_t{0});
    runAll(devices, 0.1);
    EXPECT_EQ(gui(late).heldEvents(), 1u);
    EXPECT_EQ(gui(late).currentPlayerIndex, bot);
    // The bot ends its turn here, the turn reaches seat 0, and the held end of turn passes it on.
    for (int i = 0; i < 60 * 120 && gui(late).currentPlayerIndex != 1; ++i) runAll({&late}, 1.0 / 60);
    EXPECT_EQ(gui(late).currentPlayerIndex, 1);
    EXPECT_EQ(gui(late).heldEvents(), 0u);
}

// What a seat had under way when its player left is never sent: the board scene lives on until
// the end of that frame, and one long frame (a slow one, or the app coming back to the front)
// runs everything that falls due in it.
TEST_F(Match, NothingIsSentForASeatOnceItsPlayerHasLeft) {
    struct Case {
        const char* what;
        std::function<void(Device&)> underWay;  // on the leaving player's turn
        double frame;
    };
    const Case cases[] = {
        {"the turn timer runs out", [](Device&) {}, 21},
        {"a delayed end of turn", [](Device& d) { board(d).sendFinishTurnWithDelay(); }, 1.1},
        {"the automatic khal throw after a move of 10",
         [](Device& d) {
             // A pawn on the route moves 10, so the khal follows its arrival with no tap.
             auto& b = board(d);
             const rules::PawnId p{gui(d).myIndex, 0};
             auto& m = b.model();
             m.pawn(p).isOnBoard = true;
             m.pawn(p).currentPosition = 3;
             m.squares[static_cast<std::size_t>(m.seat(p.seat).route[3])].pawns.push_back(p);
             auto& pawn = *b.pawnOf(p);
             pawn.UpdatePosition(pawn.path[3]->object().worldPosition());
             b.diceOfSeat(p.seat)->RollDiceStart(10);
             ASSERT_TRUE(pawn.highlighted());
             pawn.button->click();
             // Leave on the last hop.
             const Vec3 beforeLast = pawn.path[12]->object().worldPosition();
             for (int i = 0; i < 600 && distance(pawn.object().worldPosition(), beforeLast) > 0.5f; ++i)
                 d.app->tick(1.0 / 60);
             ASSERT_TRUE(pawn.animating());
         },
         1.0},
    };
    for (const auto& c : cases) {
        auto devices = signedIn(2, [this](App& app) {
            app.provide<Realtime>(std::make_unique<SendingRealtime>(app.engine(), services_));
        });
        seat(devices);
        open(devices);
        runAll(devices, 0.5);
        Device& mover = gui(*devices[0]).myIndex == gui(*devices[0]).currentPlayerIndex ? *devices[0] : *devices[1];
        Device& other = &mover == devices[0] ? *devices[1] : *devices[0];
        auto& sent = static_cast<SendingRealtime&>(rt(mover)).sent;
        {
            App::Scope s(*mover.app);
            c.underWay(mover);
            const std::size_t before = sent.size();
            gui(mover).LeaveGame(false);
            mover.app->tick(c.frame);
            EXPECT_EQ(sent.size(), before) << c.what;
        }
        App::Scope s(*other.app);
        gui(other).LeaveGame(false);
        runAll(devices, 0.1);
    }
}

// The prize itself is the server's to pay; the device counts the win and shows the prize.
TEST_F(Match, TheLastPlayerLeftWinsTwiceTheFeeAndOneTwoSeatWin) {
    auto devices = signedIn(2);
    seat(devices);
    open(devices);
    runAll(devices, 0.5);
    Device& a = *devices[0];
    const int coins = a.gm().myPlayerData.GetCoins();
    const int wins = a.gm().myPlayerData.GetTwoPlayerWins();
    {
        App::Scope s(*devices[1]->app);
        gui(*devices[1]).LeaveGame(false);
    }
    runAll(devices, 0.5);
    auto& g = gui(a);
    EXPECT_TRUE(g.FinishWindowActive);
    ASSERT_EQ(g.playersFinished.size(), 1u);
    EXPECT_EQ(g.playersFinished[0]->id, idOf(a));
    EXPECT_EQ(g.firstPlacePrize, 1000);
    EXPECT_EQ(a.gm().myPlayerData.GetTwoPlayerWins(), wins + 1);
    EXPECT_EQ(a.gm().myPlayerData.GetCoins(), coins);
    EXPECT_EQ(value(idOf(a), "Coins"), std::to_string(coins));
    EXPECT_FALSE(logged(a, "Data updated error")) << "the device never tried to write the coins";
    EXPECT_EQ(textOf(a, "ResultsTitle"), "You won! 1st place");
    EXPECT_EQ(g.turnCue(), TurnCue::None);
    EXPECT_EQ(textOf(a, "ResultPrizeText0"), "1 000");
}

TEST_F(Match, TwoAutomatedPlayersPlayAWholeMatchToTheResults) {
    auto devices = signedIn(2);
    seat(devices, {}, 1, MyGameMode::Quick);
    open(devices);
    std::vector<std::unique_ptr<AutoPlayer>> players;
    for (auto* d : devices) players.push_back(std::make_unique<AutoPlayer>(*d->app, AutoPlayerOptions{}));
    bool over = false;
    for (int frame = 0; frame < 60 * 3600 && !over; ++frame) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            devices[i]->app->tick(1.0 / 60);
            players[i]->step();
        }
        over = true;
        for (auto* d : devices)
            if (d->scene() == kGameScene && !gui(*d).FinishWindowActive) over = false;
    }
    ASSERT_TRUE(over);
    int places[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        auto& g = gui(*devices[i]);
        ASSERT_EQ(g.playersFinished.size(), 2u);
        places[i] = g.playersFinished[0]->id == idOf(*devices[i]) ? 1 : 2;
    }
    EXPECT_NE(places[0], places[1]);
    // Each device tells its own player how it went.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(textOf(*devices[i], "ResultsTitle"), places[i] == 1 ? "You won! 1st place" : "You lost · 2nd place");
    // Both devices ranked the two seats the same.
    EXPECT_EQ(gui(*devices[0]).playersFinished[0]->id, gui(*devices[1]).playersFinished[0]->id);
}

// In a refereed room the device acts only on the server's throw: answers can arrive late, so a
// throw asked again, a throw nobody asked for or one for a seat out of turn, and a second move
// with one throw must send nothing and change nothing.
// The server takes the fee of a refereed table at the start: a player who cannot pay it is told
// (the no-coins notice) and leaves the room, and nobody pays anything.
TEST_F(Match, ARefereedStartThatAPlayerCannotPayShowsTheNoCoinsNoticeAndTakesNothing) {
    auto devices = signedIn(2);
    Device& poor = *devices[1];
    ASSERT_EQ(services_.store().grantCoins(idOf(poor), -19900, 1).outcome, server::CoinGrant::Done);
    seat(devices, {}, 0, MyGameMode::Classic, 500, true);
    {
        App::Scope s(*devices[0]->app);
        rt(*devices[0]).setRoomProperties({{room_keys::MatchKey, std::string("ClassicTwoPlayer500")}}, std::nullopt,
                                          std::nullopt);
        rt(*devices[0]).raiseEvent(code(EnumNetwork::StartGame), EventContent{});
    }
    runAll(devices, 0.5);
    EXPECT_TRUE(logged(poor, "The server refused the start: You do not have enough coins"));
    EXPECT_FALSE(rt(poor).currentRoom().has_value());
    EXPECT_FALSE(logged(*devices[0], "The server refused the start")) << "the one who can pay is not told so";
    EXPECT_EQ(value(idOf(*devices[0]), "Coins"), "20000");
    EXPECT_EQ(value(idOf(poor), "Coins"), "100");
    EXPECT_EQ(poor.gm().myPlayerData.GetCoins(), 100) << "the balance was read again";
}

TEST_F(Match, ARefereedSeatAsksOnceAndMovesOnlyOnceWithTheServersThrow) {
    auto devices = signedIn(2, [this](App& app) {
        app.provide<Realtime>(std::make_unique<SendingRealtime>(app.engine(), services_));
    });
    seat(devices, {}, 0, MyGameMode::Classic, 500, true);
    open(devices);
    runAll(devices, 0.5);
    Device& mover = gui(*devices[0]).myIndex == gui(*devices[0]).currentPlayerIndex ? *devices[0] : *devices[1];
    App::Scope s(*mover.app);
    auto& sent = static_cast<SendingRealtime&>(rt(mover)).sent;
    auto count = [&sent](std::uint8_t code) { return std::count(sent.begin(), sent.end(), code); };
    auto& b = board(mover);
    const int me = gui(mover).myIndex;
    const int actor = rt(mover).localActor();
    auto& dice = *b.diceOfSeat(me);
    ASSERT_TRUE(gui(mover).refereed());
    auto lit = [&] {
        int n = 0;
        for (int i = 0; i < rules::kPawnsPerSeat; ++i) n += b.pawnOf({me, i})->highlighted() ? 1 : 0;
        return n;
    };
    Device& other = &mover == devices[0] ? *devices[1] : *devices[0];
    const int otherActor = other.app->findSingle<Realtime>()->localActor();
    auto answer = [&](int steps, int seat) {
        b.OnEvent(50, std::to_string(steps) + ";" + std::to_string(seat), seat == me ? actor : otherActor);
    };

    // Nothing asked yet: a throw arriving now is not this turn's.
    answer(10, me);
    EXPECT_EQ(lit(), 0);
    EXPECT_TRUE(logged(mover, "no throw was asked"));

    // The throw, the button once more and the automatic one-step throw before the answer: one request.
    dice.RollDice();
    dice.RollDice();
    dice.khal();
    EXPECT_EQ(count(180), 1);

    // An answer naming a seat out of turn is dropped; the seat's own answer lights the pawns.
    answer(10, 1 - me);
    EXPECT_EQ(lit(), 0);
    EXPECT_TRUE(logged(mover, "has the turn"));
    answer(10, me);
    EXPECT_EQ(lit(), rules::kPawnsPerSeat);

    // One throw, one move: a second tap before the first move is answered sends nothing.
    b.pawnOf({me, 0})->MakeMove();
    b.pawnOf({me, 1})->MakeMove();
    EXPECT_EQ(count(51), 1);
    EXPECT_TRUE(logged(mover, "no throw of the server's to move with"));
    EXPECT_FALSE(b.model().pawn({me, 1}).isOnBoard);

    // A repeated answer to the spent request is not a new throw.
    answer(25, me);
    EXPECT_EQ(lit(), 0);
}

// The answer to a throw asked just before the player left is on its way: it is not played, so
// nothing goes out for the seat that was left.
TEST_F(Match, AThrowAnsweredAfterThePlayerLeftIsNotPlayed) {
    auto devices = signedIn(2, [this](App& app) {
        app.provide<Realtime>(std::make_unique<SendingRealtime>(app.engine(), services_));
    });
    seat(devices, {}, 0, MyGameMode::Classic, 500, true);
    open(devices);
    runAll(devices, 0.5);
    Device& mover = gui(*devices[0]).myIndex == gui(*devices[0]).currentPlayerIndex ? *devices[0] : *devices[1];
    App::Scope s(*mover.app);
    auto& b = board(mover);
    const int me = gui(mover).myIndex;
    b.diceOfSeat(me)->RollDice();
    gui(mover).LeaveGame(false);
    b.OnEvent(50, std::to_string(10) + ";" + std::to_string(me), rt(mover).localActor());
    for (int i = 0; i < rules::kPawnsPerSeat; ++i) EXPECT_FALSE(b.pawnOf({me, i})->highlighted()) << i;
    const auto& sent = static_cast<SendingRealtime&>(rt(mover)).sent;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::uint8_t{51}), 0);
}

}  // namespace
}  // namespace zelvo::test
