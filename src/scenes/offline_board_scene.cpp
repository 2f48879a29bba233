#include "scenes/offline_board_scene.h"

#include <utility>

#include "engine/engine.h"
#include "engine/widgets.h"
#include "engine/world_view.h"
#include "offline/dice.h"
#include "offline/state_manager.h"
#include "offline/stone_storage.h"
#include "offline/tile.h"

namespace zelvo {

namespace {

using Cell = std::pair<int, int>;

// The ring around the cross, in the direction stones travel: for each arm out along one outer
// column, across its tip, back along the other. Arms in order: player 0's (south), east,
// player 1's (north), west.
std::vector<Cell> ringCells() {
    std::vector<Cell> ring;
    for (int r = 11; r <= 18; ++r) ring.push_back({8, r});
    ring.push_back({9, 18});
    for (int r = 18; r >= 11; --r) ring.push_back({10, r});
    for (int c = 11; c <= 18; ++c) ring.push_back({c, 10});
    ring.push_back({18, 9});
    for (int c = 18; c >= 11; --c) ring.push_back({c, 8});
    for (int r = 7; r >= 0; --r) ring.push_back({10, r});
    ring.push_back({9, 0});
    for (int r = 0; r <= 7; ++r) ring.push_back({8, r});
    for (int c = 7; c >= 0; --c) ring.push_back({c, 8});
    ring.push_back({0, 9});
    for (int c = 0; c <= 7; ++c) ring.push_back({c, 10});
    return ring;
}

OfflineBoardLayout makeLayout() {
    OfflineBoardLayout L;
    const auto ring = ringCells();
    const int ringSize = static_cast<int>(ring.size());  // 68
    auto idOf = [&](int col, int row) {
        for (int i = 0; i < ringSize; ++i)
            if (ring[static_cast<std::size_t>(i)] == Cell{col, row}) return i;
        return -1;
    };
    for (int i = 0; i < ringSize; ++i) {
        BoardCellSpec c;
        c.id = i;
        c.col = ring[static_cast<std::size_t>(i)].first;
        c.row = ring[static_cast<std::size_t>(i)].second;
        c.next = {(i + 1) % ringSize};
        L.cells.push_back(c);
    }
    // Home ways: up the middle column of each player's arm to the home cell at the centre.
    auto addHomeWay = [&](int fromRow, int step, int homeRow) {
        int first = static_cast<int>(L.cells.size());
        for (int r = fromRow; r != homeRow; r += step) {
            BoardCellSpec c;
            c.id = static_cast<int>(L.cells.size());
            c.col = 9;
            c.row = r;
            c.next = {c.id + 1};
            L.cells.push_back(c);
        }
        BoardCellSpec home;
        home.id = static_cast<int>(L.cells.size());
        home.col = 9;
        home.row = homeRow;
        home.IsFinaleTile = true;
        home.IsScoringSpace = true;
        L.cells.push_back(home);
        return std::pair{first, home.id};
    };
    const auto [way0, home0] = addHomeWay(17, -1, 10);
    const auto [way1, home1] = addHomeWay(1, +1, 8);
    L.homes = {home0, home1};

    const int fork0 = idOf(9, 18), fork1 = idOf(9, 0);
    L.forks = {fork0, fork1};
    L.cells[static_cast<std::size_t>(fork0)].next = {way0, (fork0 + 1) % ringSize};
    L.cells[static_cast<std::size_t>(fork1)].next = {(fork1 + 1) % ringSize, way1};

    auto flag = [&](int col, int row, bool BoardCellSpec::*f) {
        L.cells[static_cast<std::size_t>(idOf(col, row))].*f = true;
    };
    // Safe cells: the four tips, the fourth cell from the tip on every outer column, and the
    // second entry cell of each player.
    for (auto [c, r] : std::vector<Cell>{{9, 18},
                                         {18, 9},
                                         {9, 0},
                                         {0, 9},
                                         {8, 15},
                                         {10, 15},
                                         {15, 10},
                                         {15, 8},
                                         {10, 3},
                                         {8, 3},
                                         {3, 8},
                                         {3, 10},
                                         {10, 11},
                                         {8, 7}})
        flag(c, r, &BoardCellSpec::IsSideline);
    // Roll-again cells: the side arms' tips (also safe) and the four corners where the side arms
    // meet the players' arms.
    for (auto [c, r] : std::vector<Cell>{{18, 9}, {0, 9}, {11, 10}, {11, 8}, {7, 8}, {7, 10}})
        flag(c, r, &BoardCellSpec::IsRollAgain);

    // Entry cells: value 1 on the fourth cell of the player's way out, value 2 on the last cell of
    // that column, the khal entry two cells before the player's own fork, so a stone that comes in
    // by khal goes once round the board before it turns home.
    L.storages[0].player = 0;
    L.storages[0].entries = {idOf(10, 15), idOf(10, 11), idOf(8, 17)};
    // The four places of a start area stand about 2 cells apart, wider than a finger on the board
    // as the camera shows it, so a tap reaches the stone it is aimed at; white's, nearer the
    // screen's edge when the camera turns toward black, stand 2 apart so each stays whole on the
    // screen. Each way from a place to an entry cell crosses no zone but the one it lands on.
    L.storages[0].places = {{12.8f, 14.4f, 0}, {14.8f, 14.4f, 0}, {12.8f, 16.4f, 0}, {14.8f, 16.4f, 0}};
    L.storages[1].player = 1;
    L.storages[1].entries = {idOf(8, 3), idOf(8, 7), idOf(10, 1)};
    L.storages[1].places = {{5.2f, 3.6f, 0}, {3.0f, 3.6f, 0}, {5.2f, 1.4f, 0}, {3.0f, 1.4f, 0}};

    // Zones on the value-1 and value-2 entry cells: every stone that comes in on them, and the khal
    // stone on its way round, loses the mark well before the other player's fork.
    int zoneId = 0;
    for (auto& s : L.storages)
        for (int e = 0; e < 2; ++e) {
            const auto& cell = L.cells[static_cast<std::size_t>(s.entries[static_cast<std::size_t>(e)])];
            L.zones.push_back({zoneId++, static_cast<float>(cell.col), static_cast<float>(cell.row)});
        }
    return L;
}

SceneObject& hudObject(Engine& engine, SceneObject& hud, const std::string& name, Vec2 at) {
    auto& o = engine.createObject(name, &hud);
    o.transform.position = {at.x, at.y, 0};
    return o;
}

void addShells(Engine& engine, SceneObject& control, float y, const std::string& side,
               offline::ShellThrowControl& c) {
    c.DiceImageOne = {makePicture("shells/" + side + "_up_0"), makePicture("shells/" + side + "_up_1")};
    c.DiceImageZero = {makePicture("shells/" + side + "_down_0"), makePicture("shells/" + side + "_down_1")};
    for (int i = 0; i < offline::kShellCount; ++i) {
        auto& shell = engine.createObject("Shell_" + std::to_string(i), &control);
        shell.transform.position = {-250.f + 100.f * static_cast<float>(i), 0, 0};
        auto& image = shell.addComponent<Image>();
        image.size = {90, 90};
        image.picture = c.DiceImageZero[0];
    }
    control.transform.position.y = y;
}

}  // namespace

const OfflineBoardLayout& offlineBoardLayout() {
    static const OfflineBoardLayout layout = makeLayout();
    return layout;
}

void buildOfflineBoard(Engine& engine) {
    using namespace offline;
    const auto& L = offlineBoardLayout();

    auto& controllerObject = engine.createObject("StateManager");
    auto& sm = controllerObject.addComponent<StateManager>();

    // The board is the scene's 3-D part, seen through its camera; the board view turns it.
    auto& board = engine.createObject("Board");
    auto& cameraObject = engine.createObject("BoardCamera", &board);
    auto& camera = cameraObject.addComponent<Camera3D>();
    camera.target = {9, 9, 0};
    camera.distance = 30;
    board.addComponent<WorldSpace>().camera = refOf(camera);
    // One picture of the whole board under the cells: the cells themselves carry no drawing, so
    // the per-frame walk of the scene stays short.
    auto& picture = engine.createObject("BoardPicture", &board);
    picture.transform.position = {9, 9, 0};
    auto& quad = picture.addComponent<FlatQuad>();
    quad.size = {19, 19};
    quad.color = Color::rgb(0xE8DCC0);
    quad.picture = makePicture("offline/board");
    auto& tilesRoot = engine.createObject("Tiles", &board);
    std::vector<Tile*> tiles;
    for (const auto& cellDef : L.cells) {
        auto& o = engine.createObject("Tile_" + std::to_string(cellDef.id), &tilesRoot);
        o.transform.position = {static_cast<float>(cellDef.col), static_cast<float>(cellDef.row), 0};
        auto& t = o.addComponent<Tile>();
        t.id = cellDef.id;
        t.IsScoringSpace = cellDef.IsScoringSpace;
        t.IsRollAgain = cellDef.IsRollAgain;
        t.IsSideline = cellDef.IsSideline;
        t.IsFinaleTile = cellDef.IsFinaleTile;
        tiles.push_back(&t);
    }
    for (const auto& cellDef : L.cells)
        for (int n : cellDef.next)
            tiles[static_cast<std::size_t>(cellDef.id)]->NextTiles.push_back(
                refOf(*tiles[static_cast<std::size_t>(n)]));

    auto& zonesRoot = engine.createObject("KhalZones", &board);
    for (const auto& z : L.zones) {
        auto& o = engine.createObject("KhalZone_" + std::to_string(z.id), &zonesRoot);
        o.transform.position = {z.x, z.y, 0};
        auto& zone = o.addComponent<KhalTriggerZone>();
        zone.id = z.id;
        zone.halfSize = {z.halfX, z.halfY};
    }

    const char* colour[2] = {"white", "black"};
    for (const auto& s : L.storages) {
        auto& o = engine.createObject("StoneStorage_" + std::to_string(s.player), &board);
        auto& audio = o.addComponent<AudioSource>();
        for (std::size_t i = 0; i < s.places.size(); ++i) {
            auto& place = engine.createObject("Place_" + std::to_string(i), &o);
            place.transform.position = s.places[i];
        }
        auto& storage = o.addComponent<StoneStorage>();
        storage.StoneTemplate.PlayerId = s.player;
        storage.StoneTemplate.shape = std::string("stones/") + colour[s.player];
        for (std::size_t e = 0; e < 3; ++e)
            storage.StartingTile[e] = refOf(*tiles[static_cast<std::size_t>(s.entries[e])]);
        storage.AS = refOf(audio);
        storage.clickSound = "sounds/click";
        const std::string base = std::string("stones/") + colour[s.player];
        storage.material = {makePicture(base), makePicture(base + "_move"), makePicture(base + "_khal")};
    }

    // The screen layer.
    auto& hud = engine.createObject("Hud");
    auto& player = hudObject(engine, hud, "RollTheDice", {540, 0});
    auto& roll = player.addComponent<RollTheDice>();
    addShells(engine, player, 1600, "white", roll);
    auto& computer = hudObject(engine, hud, "DiceRoller", {540, 0});
    auto& roller = computer.addComponent<DiceRoller>();
    addShells(engine, computer, 340, "black", roller);
    roll.theStateManager = refOf(sm);
    roller.theStateManager = refOf(sm);

    auto& rollButtonObject = hudObject(engine, hud, "RollButton", {540, 1760});
    auto& rollButton = rollButtonObject.addComponent<Button>();
    rollButton.size = {360, 140};
    rollButton.onClick.connectForever([r = refOf(roll)] {
        if (auto* control = r.get()) {
            // The computer throws for itself.
            auto* s = control->theStateManager.get();
            if (s && s->hasComputerOpponent(s->CurrentPlayerId)) return;
            control->RollTheDices();
        }
    });
    // While the computer plays, the button is drawn idle and takes no tap.
    sm.turnPassed.connectForever([s = refOf(sm), b = refOf(rollButton)](int inTurn) {
        if (auto* button = b.get()) button->interactable = !(s && s->hasComputerOpponent(inTurn));
    });

    auto& valueObject = hudObject(engine, hud, "CurrintValueDisplay", {540, 140});
    auto& valueText = valueObject.addComponent<Text>();
    valueText.arabicShaping = true;
    valueText.size = {900, 80};
    auto& valueDisplay = valueObject.addComponent<CurrintValueDisplay>();
    valueDisplay.theStateManager = refOf(sm);
    valueDisplay.myText = refOf(valueText);

    auto& totalObject = hudObject(engine, hud, "DiceTotaleDesplay", {540, 230});
    auto& totalText = totalObject.addComponent<Text>();
    totalText.arabicShaping = true;
    totalText.size = {600, 80};
    auto& totalDisplay = totalObject.addComponent<DiceTotaleDesplay>();
    totalDisplay.theStateManager = refOf(sm);
    totalDisplay.myText = refOf(totalText);

    auto panel = [&](const std::string& name, Vec2 at, Vec2 size) -> Ref<SceneObject> {
        auto& o = hudObject(engine, hud, name, at);
        auto& image = o.addComponent<Image>();
        image.size = size;
        image.picture = makePicture("offline/" + name);
        o.setActive(false);
        return o.ref();
    };
    sm.NoLegalMovesPopup = panel("NoLegalMovesPopup", {540, 960}, {800, 300});
    sm.LegalMovesAginPopup = panel("LegalMovesAginPopup", {540, 960}, {800, 300});
    sm.PlayAginPopup = panel("PlayAginPopup", {540, 960}, {800, 300});
    sm.winpup = panel("winpup", {540, 960}, {900, 600});
    sm.lostpupup = panel("lostpupup", {540, 960}, {900, 600});
    sm.menuPanil = panel("menuPanil", {540, 960}, {900, 1100});

    auto& speedObject = hudObject(engine, hud, "speedBTN", {960, 1760});
    auto& speedButton = speedObject.addComponent<Button>();
    speedButton.size = {160, 140};
    speedButton.onClick.connectForever([s = refOf(sm)] {
        if (auto* controller = s.get()) controller->speedUp();
    });
    speedObject.setActive(false);
    sm.speedBTN = speedObject.ref();
}

void registerOfflineBoardScene(Engine& engine) {
    engine.registerScene(kOfflineBoardScene, buildOfflineBoard);
}

}  // namespace zelvo
