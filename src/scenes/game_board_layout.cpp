#include "scenes/game_board_layout.h"

#include <string>

#include "engine/engine.h"
#include "match/game_dice_controller.h"
#include "match/ludo_game_controller.h"
#include "match/ludo_pawn_controller.h"
#include "offline/throw_table.h"
#include "scenes/offline_board_scene.h"
#include "scenes/ui_kit.h"

namespace zelvo {

namespace {

// The offline board's look: cream cells in two tones on a dark red cloth, red safe cells.
constexpr Color kCellLight = Color::rgb(0xf3e0b5);
constexpr Color kCellDark = Color::rgb(0xe8d09e);
constexpr Color kSafe = Color::rgb(0xf3d38b);
constexpr Color kDim = Color::rgb(0x000000, 0.45f);

// A quarter turn clockwise on screen (y down) about the grid's centre.
Vec2 turn(Vec2 cell, int quarterTurns) {
    const float last = static_cast<float>(kBoardGrid - 1);
    for (int i = 0; i < ((quarterTurns % 4) + 4) % 4; ++i) cell = {last - cell.y, cell.x};
    return cell;
}

// The offline board seen in a mirror, so that pawns go round the way the turn passes (clockwise)
// and slot 0's start area lies at the bottom left, by its shells.
Vec2 mirrored(float col, float row) {
    return {static_cast<float>(kBoardGrid - 1) - col, row};
}

GameBoardGeometry makeGeometry() {
    GameBoardGeometry g;
    // The ring and player 0's lane are the offline board's own cells; ids keep their meaning.
    const auto& offline = offlineBoardLayout();
    for (int i = 0; i < kTrackSquares; ++i) {
        const auto& c = offline.cells[static_cast<std::size_t>(i)];
        BoardSquareSpec s;
        s.id = i;
        const Vec2 at = mirrored(static_cast<float>(c.col), static_cast<float>(c.row));
        s.col = at.x;
        s.row = at.y;
        s.safe = rules::isSafeSquare(i);
        g.squares.push_back(s);
    }
    // Player 0's home way, from the cell after its fork to its home.
    const auto& fork = offline.cells[static_cast<std::size_t>(offline.forks[0])];
    std::vector<Vec2> lane;
    for (int id = fork.next[0]; lane.size() < static_cast<std::size_t>(rules::kHomeWay);) {
        const auto& c = offline.cells[static_cast<std::size_t>(id)];
        lane.push_back(mirrored(static_cast<float>(c.col), static_cast<float>(c.row)));
        if (c.next.empty()) break;
        id = c.next[0];
    }
    for (int slot = 0; slot < 4; ++slot) {
        auto& route = g.routes[static_cast<std::size_t>(slot)];
        route = rules::routeOfSlot(slot);
        // The lane: up the middle of the slot's arm to the square by the centre.
        for (std::size_t j = 0; j < lane.size(); ++j) {
            BoardSquareSpec s;
            s.id = route[static_cast<std::size_t>(kRouteLength - rules::kHomeWay) + j];
            const Vec2 cell = turn(lane[j], slot);
            s.col = cell.x;
            s.row = cell.y;
            s.homeOfSlot = slot;
            g.squares.push_back(s);
        }
        // The start area: the offline player 0's places, beside the slot's start square.
        const auto& places = offline.storages[0].places;
        for (std::size_t k = 0; k < 4 && k < places.size(); ++k)
            g.startPlaces[static_cast<std::size_t>(slot)][k] = turn(mirrored(places[k].x, places[k].y), slot);
    }
    // Throw objects beside the board, by the corner of each slot's start area.
    g.dicePlaces = {Vec2{290, 1490}, Vec2{290, 270}, Vec2{790, 270}, Vec2{790, 1490}};
    return g;
}

Image& flat(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, Color c) {
    return ui::picture(parent, name, at, size, "", c);
}

Vec2 local(float col, float row) {
    return {(col - (kBoardGrid - 1) / 2.f) * kCellSize, (row - (kBoardGrid - 1) / 2.f) * kCellSize};
}

void buildThrowObject(SceneObject& parent, int slot, Vec2 at, LudoGameController& controller,
                      GameBoardSlot& out) {
    auto& o = ui::object(&parent, parent.engine(), "Dice_" + std::to_string(slot), at);
    auto& bg = flat(o, "DiceBackground", {0, 0}, {440, 190}, Color::white());
    auto& images = ui::object(&o, o.engine(), "DiceImage", {0, -30});
    for (int i = 0; i < offline::kShellCount; ++i)
        ui::picture(images, "Shell_" + std::to_string(i), {-165.f + 66.f * static_cast<float>(i), 0},
                    {60, 60}, "shells/white_down_0");
    auto& label = ui::label(o, "Label", {0, 55}, {420, 56}, "", 30, ui::kInk, false);
    label.arabicShaping = true;
    auto& arrow =
        ui::picture(o, "Arrow", {0, slot == 0 || slot == 3 ? -130.f : 130.f}, {70, 70}, "ui/round", kSafe);
    arrow.object().setActive(false);
    auto& dim = flat(o, "NotInteractable", {0, 0}, {440, 190}, kDim);
    auto& tap = o.addChild("TapArea");
    auto& button = tap.addComponent<Button>();
    button.size = {440, 190};
    auto& sound = o.addComponent<AudioSource>();
    sound.clip = "sounds/shells";

    auto& d = o.addComponent<GameDiceController>();
    d.isMyDice = slot == 0;
    d.arrowObject = arrow.object().ref();
    d.LudoController = controller.object().ref();
    d.controller = refOf(controller);
    d.button = refOf(button);
    d.notInteractable = dim.object().ref();
    d.DiceImage = images.ref();
    d.DiceImageOne = {makePicture("shells/white_up_0"), makePicture("shells/white_up_1")};
    d.DiceImageZero = {makePicture("shells/white_down_0"), makePicture("shells/white_down_1")};
    d.myText = refOf(label);
    d.throwSound = refOf(sound);
    out.diceObject = o.ref();
    out.dice = refOf(d);
    out.diceBackground = refOf(bg);
}

}  // namespace

const GameBoardGeometry& gameBoardGeometry() {
    static const GameBoardGeometry g = makeGeometry();
    return g;
}

Vec2 boardCanvasPosition(float col, float row) {
    return kBoardCentre + local(col, row);
}

GameBoardObjects buildGameBoard(SceneObject& root, Ref<SceneObject> gameGui) {
    const auto& G = gameBoardGeometry();
    Engine& engine = root.engine();
    GameBoardObjects out;

    auto& controllerObject = ui::object(&root, engine, "GameSpecific", {0, 0});
    auto& controller = controllerObject.addComponent<LudoGameController>();
    controller.GameGui = gameGui;
    out.controller = refOf(controller);

    const float side = kCellSize * kBoardGrid;
    auto& scaler = ui::object(&root, engine, "GameBoardScaler", kBoardCentre);
    scaler.addComponent<Widget>().size = {side, side};
    out.boardScaler = scaler.ref();

    auto& board = ui::object(&root, engine, "GameBoard", kBoardCentre);
    board.addComponent<Widget>().size = {side, side};
    out.board = board.ref();
    controller.gameBoard = board.ref();
    controller.gameBoardScaler = scaler.ref();

    // The cloth, framed, with the disc at the centre; it looks the same turned by any quarter.
    auto& picture = ui::picture(board, "BoardPicture", {0, 0}, {side + 80, side + 80}, "board/online_cloth");
    out.boardPicture = picture.object().ref();

    // Start areas: a round place in the corner quarter beside each slot's start square, with a
    // hollow under each of its pawns.
    auto& areas = ui::object(&board, engine, "StartAreas", {0, 0});
    for (int slot = 0; slot < 4; ++slot) {
        Vec2 centre{0, 0};
        for (const Vec2& p : G.startPlaces[static_cast<std::size_t>(slot)]) centre = centre + p * 0.25f;
        auto& a = ui::picture(areas, "StartArea_" + std::to_string(slot), local(centre.x, centre.y),
                              {kCellSize * 5.4f, kCellSize * 5.4f}, "board/online_start_area");
        out.slots[static_cast<std::size_t>(slot)].startArea = refOf(a);
    }

    // The drawn squares, and the invisible anchors the pawns stand on.
    auto& cells = ui::object(&board, engine, "Cells", {0, 0});
    auto& anchors = ui::object(&board, engine, "Squares", {0, 0});
    for (const auto& s : G.squares) {
        const Vec2 at = local(s.col, s.row);
        // Home stretches stay light for the seat colour the match gives them.
        const bool dark = s.homeOfSlot < 0 && (static_cast<int>(s.col) + static_cast<int>(s.row)) % 2 != 0;
        auto& cell = ui::picture(cells, "Cell_" + std::to_string(s.id), at, {kCellSize - 3, kCellSize - 3},
                                 s.safe ? "board/online_cell_safe" : "board/online_cell",
                                 s.safe || s.homeOfSlot >= 0 ? Color::white() : dark ? kCellDark : kCellLight);
        if (s.homeOfSlot >= 0)
            out.slots[static_cast<std::size_t>(s.homeOfSlot)].homeStretch.push_back(refOf(cell));
        auto& a = ui::object(&anchors, engine, "Square_" + std::to_string(s.id), at);
        auto& sq = a.addComponent<LudoPathObjectController>();
        sq.squareId = s.id;
        sq.isProtectedPlace = s.safe;
        sq.board = refOf(controller);
        out.squares.push_back(refOf(sq));
    }

    // Home-lock marks where the closed stretch of each lane begins.
    auto& locks = ui::object(&board, engine, "HomeLocks", {0, 0});
    for (int slot = 0; slot < 4; ++slot) {
        const auto& first =
            G.squares[static_cast<std::size_t>(G.routes[static_cast<std::size_t>(slot)][kRouteLength - rules::kHomeStretch])];
        auto& lock = ui::picture(locks, "HomeLock_" + std::to_string(slot), local(first.col, first.row),
                                 {kCellSize - 10, kCellSize - 10}, "ui/round", Color::rgb(0x3a210d, 0.8f));
        lock.object().setActive(false);
        out.slots[static_cast<std::size_t>(slot)].homeLock = lock.object().ref();
    }

    // Pawns: siblings under one parent, so bringing one to the front draws it over the others.
    auto& pawnsRoot = ui::object(&board, engine, "Pawns", {0, 0});
    for (int slot = 0; slot < 4; ++slot) {
        auto& S = out.slots[static_cast<std::size_t>(slot)];
        std::vector<Ref<LudoPathObjectController>> path;
        for (int id : G.routes[static_cast<std::size_t>(slot)])
            path.push_back(out.squares[static_cast<std::size_t>(id)]);
        std::vector<Ref<SceneObject>>* list[4] = {&controller.Pawns1, &controller.Pawns2, &controller.Pawns3,
                                                  &controller.Pawns4};
        for (int i = 0; i < 4; ++i) {
            const Vec2 place = G.startPlaces[static_cast<std::size_t>(slot)][static_cast<std::size_t>(i)];
            auto& o = ui::object(&pawnsRoot, engine, "Pawn" + std::to_string(slot) + "_" + std::to_string(i),
                                 local(place.x, place.y));
            auto& mark =
                ui::picture(o, "Highlight", {0, 0}, {kCellSize + 6, kCellSize + 6}, "ui/round", kSafe);
            mark.object().setActive(false);
            auto& top = ui::picture(o, "PawnTop", {0, 0}, {kCellSize - 14, kCellSize - 14}, "stones/white");
            auto& multiple = ui::picture(o, "PawnTopMultiple", {0, 0}, {kCellSize - 10, kCellSize - 10},
                                         "stones/white_khal");
            multiple.object().setActive(false);
            auto& button = o.addComponent<Button>();
            button.size = {kCellSize, kCellSize};
            button.interactable = false;
            auto& killed = o.addComponent<AudioSource>();
            killed.clip = "sounds/kill";
            auto& home = o.addComponent<AudioSource>();
            home.clip = "sounds/home";
            auto& step = o.addComponent<AudioSource>();
            step.clip = "sounds/step";

            auto& p = o.addComponent<LudoPawnController>();
            p.index = i;
            p.path = path;
            p.pawnTop = top.object().ref();
            p.pawnTopMultiple = multiple.object().ref();
            p.highlight = mark.object().ref();
            p.button = refOf(button);
            p.ludoController = refOf(controller);
            p.killedPawnSound = refOf(killed);
            p.inHomeSound = refOf(home);
            p.sound = {refOf(step)};
            S.pawns[static_cast<std::size_t>(i)] = o.ref();
            S.pawnControllers[static_cast<std::size_t>(i)] = refOf(p);
            S.pawnColors[static_cast<std::size_t>(i)] = refOf(top);
            S.pawnMultiple[static_cast<std::size_t>(i)] = refOf(multiple);
            list[slot]->push_back(o.ref());
        }
    }

    // Throw objects on the canvas beside the board.
    auto& diceRoot = ui::object(&root, engine, "Dices", {0, 0});
    for (int slot = 0; slot < 4; ++slot) {
        auto& S = out.slots[static_cast<std::size_t>(slot)];
        buildThrowObject(diceRoot, slot, G.dicePlaces[static_cast<std::size_t>(slot)], controller, S);
        for (auto& p : S.pawnControllers) {
            p->dice = S.diceObject;
            p->diceController = S.dice;
        }
        controller.dice.push_back(S.diceObject);
    }
    return out;
}

}  // namespace zelvo
