// The scene content of "Ara_GameBourd": the board graph, its flags and zones, and the start areas.
#include <gtest/gtest.h>

#include <set>

#include "engine/app.h"
#include "engine/engine.h"
#include "engine/world_view.h"
#include "offline/offline.h"
#include "scenes/offline_board_scene.h"
#include "scenes/offline_board_view.h"

namespace zelvo {
namespace {

using namespace offline;

// Loads the offline board scene afresh for each test and collects the parts the tests look at.
// walk() and route() follow the same graph but treat the khal mark differently, and the tests
// compare the two.
class BoardScene : public ::testing::Test {
  protected:
    BoardScene() {
        registerOfflineBoardScene(app.engine());
        app.engine().loadScene(kOfflineBoardScene);
        // The lookups below need the scene's objects, so they come after two frames. The ticks
        // have zero length, so no game time passes before a test begins.
        app.tick(0);
        app.tick(0);
        scope = std::make_unique<App::Scope>(app);
        sm = app.engine().findComponent<StateManager>(true);
        for (auto* z : app.engine().findComponents<KhalTriggerZone>(true)) zones.push_back(z);
        for (auto* s : app.engine().findComponents<StoneStorage>(true)) storages.push_back(s);
    }
    bool inZone(const Tile& t) const {
        for (auto* z : zones)
            if (z->contains(t.position())) return true;
        return false;
    }
    // Where a stone goes cell by cell, losing the mark in every zone it enters.
    std::vector<const Tile*> walk(const Tile& from, int player, bool& khal, int steps) const {
        // `khal` is a reference, so the caller's variable holds the mark as it stands after the
        // last cell. The list is shorter than `steps` when the way ends first, because nextTileFor
        // then gives null.
        std::vector<const Tile*> out;
        const Tile* at = &from;
        for (int i = 0; i < steps; ++i) {
            at = nextTileFor(*at, player, khal);
            if (!at) break;
            out.push_back(at);
            // The mark is cleared after the step onto the cell was chosen, so a zone changes the
            // choice of the following step and not the one that led into it.
            if (inZone(*at)) khal = false;
        }
        return out;
    }
    // Where a move's route goes: decided when the move starts, with the mark as it is then.
    std::vector<const Tile*> route(const Tile& from, int player, bool khal, int steps) const {
        std::vector<const Tile*> out;
        const Tile* at = &from;
        // Here `khal` is a copy that stays the same for the whole move, zones or not. A null next
        // cell ends the loop early, as in walk().
        for (int i = 0; i < steps && (at = nextTileFor(*at, player, khal)); ++i) out.push_back(at);
        return out;
    }

    App app;
    // Declared after `app` so that it is destroyed before it: members go in reverse order, and the
    // scope refers to the app.
    std::unique_ptr<App::Scope> scope;
    StateManager* sm = nullptr;
    std::vector<KhalTriggerZone*> zones;
    std::vector<StoneStorage*> storages;
};

TEST_F(BoardScene, FromEveryEntryWithAndWithoutTheMarkEachPlayerReachesItsOwnHome) {
    const auto& layout = offlineBoardLayout();
    ASSERT_EQ(storages.size(), 2u);
    // Gathered over both players, the three entries and both marks, for the coverage check at the
    // end. It takes cells that were stepped onto, so an entry cell counts only when some way
    // passes through it.
    std::set<const Tile*> reached;
    for (auto* storage : storages) {
        const int player = storage->StoneTemplate.PlayerId;
        for (int e = 0; e < 3; ++e) {
            for (bool mark : {false, true}) {
                const Tile* entry = storage->StartingTile[static_cast<std::size_t>(e)].get();
                ASSERT_TRUE(entry);
                // A stone entering on a zone cell has lost the mark before its first step, so for
                // such an entry both values of `mark` follow the same way.
                bool khal = mark && !inZone(*entry);
                // The key is the cell together with the mark, because a way may cross a cell once
                // with the mark and once without it. Meeting the same pair again would mean an
                // endless loop, so the test stops there instead of hanging.
                std::set<std::pair<const Tile*, bool>> seen{{entry, khal}};
                const Tile* at = entry;
                int steps = 0;
                while (const Tile* next = nextTileFor(*at, player, khal)) {
                    at = next;
                    if (inZone(*at)) khal = false;
                    ASSERT_TRUE(seen.insert({at, khal}).second)
                        << "player " << player << " entry " << e << " mark " << mark << " loops at cell "
                        << at->id;
                    reached.insert(at);
                    ++steps;
                }
                // The loop ends at a cell without a next one for this player, which must be the
                // player's own home and not the other's or a dead end.
                EXPECT_EQ(at->id, layout.homes[static_cast<std::size_t>(player)])
                    << "player " << player << " entry " << e << " mark " << mark;
                EXPECT_TRUE(at->IsFinaleTile && at->IsScoringSpace);
                EXPECT_GT(steps, 8);
            }
        }
    }
    EXPECT_EQ(reached.size(), static_cast<std::size_t>(sm->tileCount())) << "every cell is on some way";
}

TEST_F(BoardScene, ARouteDecidedWhenAMoveStartsIsTheWayTheStoneThenTravels) {
    // The zones stand where a mark they clear in the middle of a move no longer matters for the
    // rest of it, so the route looked ahead and the cells the stone passes agree for every move.
    for (auto* storage : storages) {
        const int player = storage->StoneTemplate.PlayerId;
        for (auto& entryRef : storage->StartingTile) {
            for (bool mark : {false, true}) {
                bool khal = mark && !inZone(*entryRef);
                const Tile* at = entryRef.get();
                while (at) {
                    // Lengths from 1 to 25 are tried at each cell of the way. Close to home both
                    // lists stop at the last cell, so moves that overshoot are compared as well.
                    for (int n = 1; n <= 25; ++n) {
                        // walk() changes the mark it is given, so each length starts from its own
                        // copy and `khal` stays the mark of the stone standing on `at`.
                        bool moving = khal;
                        auto travelled = walk(*at, player, moving, n);
                        auto looked = route(*at, player, khal, n);
                        ASSERT_EQ(travelled, looked)
                            << "player " << player << " from " << at->id << " moving " << n;
                    }
                    // The outer loop moves on by one cell in the same order as walk(): choose the
                    // next cell with the old mark, then clear the mark if that cell lies in a
                    // zone.
                    const Tile* next = nextTileFor(*at, player, khal);
                    if (next && inZone(*next)) khal = false;
                    at = next;
                }
            }
        }
    }
}

TEST_F(BoardScene, FlagsAndForksAreWhereTheDrawingSaysAndTheStartAreasAreFilled) {
    const auto& layout = offlineBoardLayout();
    int forks = 0, safe = 0, rollAgain = 0, homes = 0;
    for (auto& ref : sm->tiles()) {
        const Tile& t = *ref;
        // A tile's id is its index in the layout's cell list, which ties the object in the scene
        // to the drawing it came from.
        const auto& cellDef = layout.cells[static_cast<std::size_t>(t.id)];
        EXPECT_EQ(t.position(), Vec3(static_cast<float>(cellDef.col), static_cast<float>(cellDef.row), 0));
        EXPECT_LE(t.NextTiles.size(), 2u);
        // The comparison adds 0 or 1, so this counts the cells with two ways on. The check above
        // rules out three or more.
        forks += t.NextTiles.size() == 2;
        safe += t.IsSideline;
        rollAgain += t.IsRollAgain;
        homes += t.IsFinaleTile;
        if (t.IsFinaleTile) {
            EXPECT_TRUE(t.NextTiles.empty());
        }
    }
    EXPECT_EQ(sm->tileCount(), 84);
    EXPECT_EQ(forks, 2);
    EXPECT_EQ(safe, 14);
    EXPECT_EQ(rollAgain, 6);
    EXPECT_EQ(homes, 2);
    EXPECT_EQ(zones.size(), 4u);

    ASSERT_EQ(sm->stones().size(), 8u);
    for (auto* storage : storages) {
        EXPECT_EQ(storage->placeholderCount(), 4);
        // A set drops repeated pointers, so a size of 3 proves that the three entries are
        // different cells.
        std::set<const Tile*> entries;
        for (auto& e : storage->StartingTile) entries.insert(e.get());
        EXPECT_EQ(entries.size(), 3u);
        for (std::size_t i = 0; i < storage->stones().size(); ++i) {
            auto& stone = *storage->stones()[i];
            EXPECT_EQ(stone.PlayerId, storage->StoneTemplate.PlayerId);
            // Stone i hangs under placeholder i and stands exactly on it, so the order of the
            // stones and that of the children must stay the same.
            EXPECT_EQ(stone.object().parent(), storage->object().children()[i].get());
            EXPECT_EQ(stone.object().worldPosition(), storage->object().children()[i]->worldPosition());
            EXPECT_EQ(stone.look(), StoneLook::Normal);
            EXPECT_EQ(stone.rend->picture, stone.material[0]);
            EXPECT_TRUE(stone.rend->object().activeSelf());
        }
    }
    // A full storage refuses another stone and says so.
    auto& other = *storages[1]->stones()[0];
    EXPECT_FALSE(storages[0]->AddStoneToStorage(other));
    EXPECT_TRUE(app.log().contains("don't have empty places"));
    // The refused stone must stay under its old placeholder: a failed add may not detach it first.
    EXPECT_EQ(other.object().parent(), storages[1]->object().children()[0].get());
}

TEST_F(BoardScene, ATapOnAStonesPictureInTheBoardViewMovesThatStone) {
    auto* camera = app.engine().findComponent<Camera3D>(true);
    ASSERT_TRUE(camera);
    auto& stone = *sm->stones()[2];
    // A finished throw of 1 is set by hand, so the test does not depend on a random roll. The
    // legal moves are worked out from that total before the tap arrives.
    sm->DiceTotal = 1;
    sm->IsDoneRolling = true;
    sm->CheckLegalMoves();
    auto seen = camera->project(stone.object().worldPosition());
    ASSERT_TRUE(seen);
    app.engine().tapAt(seen->point);
    app.tick(1.0 / 60);
    ASSERT_FALSE(stone.inStorage());
    // The throw of 1 brings the waiting stone onto the first of its starting tiles.
    EXPECT_EQ(stone.CurrentTile(), stone.StartingTile[0].get());
}

// In the drawn board a finger aimed at a waiting stone finds it: every tap within half a finger
// of a stone's middle reaches that stone, so the stones of one start area stand at least a
// finger apart on the screen, and each is drawn larger than a cell's half.
TEST(BoardView, EveryWaitingStoneCatchesAFingerWideTapOfItsOwn) {
    App app;
    scenes::registerOfflineBoardWithView(app.engine());
    app.engine().loadScene(kOfflineBoardScene);
    app.tick(0);
    app.tick(0);
    App::Scope scope(app);
    auto* world = app.engine().findComponent<WorldSpace>(true);
    ASSERT_TRUE(world && world->camera);
    const float finger = world->minTapSize;
    EXPECT_GE(finger, 7.f * kCanvasWidth / 68.f) << "about 7 mm on a phone's width of canvas";
    auto storages = app.engine().findComponents<StoneStorage>(true);
    ASSERT_EQ(storages.size(), 2u);
    for (auto* storage : storages) {
        ASSERT_EQ(storage->stones().size(), 4u);
        for (const auto& stone : storage->stones()) {
            const Image& img = *stone->rend;
            EXPECT_GE(img.size.x, 1.f) << "a stone is at least a cell wide";
            auto seen = world->camera->project(img.object().worldPosition());
            ASSERT_TRUE(seen);
            // The projected point is the foot of the picture, and screen y grows downwards, so the
            // middle lies half the drawn height above it. A picture 2 high at scale 50 has its
            // middle 50 above the foot.
            const Vec2 middle{seen->point.x, seen->point.y - img.size.y * seen->scale / 2};
            const float reach = finger / 2 - 1;
            // The middle, the four sides and two diagonal points are tapped. On a diagonal 0.7 of
            // the reach each way gives a distance of about 0.99 of it, so these points stay within
            // the same circle.
            for (Vec2 d : {Vec2{0, 0}, Vec2{reach, 0}, Vec2{-reach, 0}, Vec2{0, reach}, Vec2{0, -reach},
                           Vec2{reach * 0.7f, reach * 0.7f}, Vec2{-reach * 0.7f, -reach * 0.7f}})
                EXPECT_EQ(app.engine().hitTest(middle + d), &img.object())
                    << stone->object().name() << " tapped " << d.x << ", " << d.y << " px from its middle";
        }
    }
}

TEST_F(BoardScene, TheSceneIsRegisteredUnderItsName) {
    EXPECT_GE(app.engine().buildIndexOf("Ara_GameBourd"), 0);
    EXPECT_EQ(app.engine().activeSceneName(), "Ara_GameBourd");
    for (const char* name :
         {"Hud/RollTheDice", "Hud/DiceRoller", "Hud/RollButton", "Hud/CurrintValueDisplay",
          "Hud/DiceTotaleDesplay", "Board/Tiles", "Board/StoneStorage_0", "Board/StoneStorage_1"})
        EXPECT_TRUE(app.engine().find(name)) << name;
    for (auto* popup : {&sm->NoLegalMovesPopup, &sm->LegalMovesAginPopup, &sm->PlayAginPopup, &sm->winpup,
                        &sm->lostpupup, &sm->menuPanil, &sm->speedBTN}) {
        // The reference itself must be set before it is followed, so a popup that was never wired
        // up fails here instead of crashing on the next line.
        ASSERT_TRUE(*popup);
        EXPECT_FALSE((*popup)->activeSelf()) << (*popup)->name() << " starts hidden";
    }
}

}  // namespace
}  // namespace zelvo
