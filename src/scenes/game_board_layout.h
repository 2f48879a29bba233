// Scene content of the online board ("GameScene"): the offline game's cross-and-circle board for
// four seats on the 1080×1920 portrait canvas, its squares and the four routes over them, the four
// pawns of each screen slot in their start areas, and one throw object per slot near its corner.
//
// The geometry is data (`gameBoardGeometry`), read from the offline board's layout seen in a
// mirror: a 19 × 19 grid, the ring of 68 squares round the cross and a lane of eight squares up
// the middle of each arm. Screen slot 0 is at the bottom and the slots go round clockwise (1 left,
// 2 top, 3 right), the way pawns travel; every slot's route is slot 0's turned by 90° per slot.
// Route index 0 is the slot's start square, 10 and 25 its further entry squares, and the last six
// indices the stretch the home lock closes, ending on its home. docs/board.md has the picture.
//
// `buildGameBoard` makes the objects under a root and returns what the match controller wires per
// slot. Colour tints are left white: the match controller picks each slot's colour.
#pragma once

#include <array>
#include <vector>

#include "engine/math.h"
#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"
#include "match/seating.h"
#include "rules/board_routes.h"

namespace zelvo {

class GameDiceController;
class LudoGameController;
class LudoPathObjectController;
class LudoPawnController;

inline constexpr int kBoardGrid = 19;
using rules::kRouteLength;
using rules::kTrackSquares;
inline constexpr float kCellSize = 52;
inline constexpr Vec2 kBoardCentre{540, 880};

struct BoardSquareSpec {
    int id = -1;
    float col = 0, row = 0;  // grid cell, 0..18
    bool safe = false;
    int homeOfSlot = -1;  // a square of that slot's own lane, -1 for the ring
};

struct GameBoardGeometry {
    std::vector<BoardSquareSpec> squares;            // index = id
    std::array<std::vector<int>, 4> routes;          // by screen slot: square ids, index 0 to home
    std::array<std::array<Vec2, 4>, 4> startPlaces;  // by slot: the four pawns' grid places
    std::array<Vec2, 4> dicePlaces;                  // by slot: canvas centre of the throw object
};

const GameBoardGeometry& gameBoardGeometry();
// Canvas position of a grid place.
Vec2 boardCanvasPosition(float col, float row);


struct GameBoardSlot {
    std::array<Ref<SceneObject>, 4> pawns;
    std::array<Ref<LudoPawnController>, 4> pawnControllers;
    std::array<Ref<Image>, 4> pawnColors;    // the single pawn tops, to tint
    std::array<Ref<Image>, 4> pawnMultiple;  // the joint tops, to tint
    Ref<SceneObject> diceObject;
    Ref<GameDiceController> dice;
    Ref<Image> diceBackground;
    Ref<SceneObject> homeLock;  // hidden; shown by the match in modes with the house rule
    Ref<Image> startArea;
    std::vector<Ref<Image>> homeStretch;  // the drawn squares of the slot's own lane
};

struct GameBoardObjects {
    std::array<GameBoardSlot, 4> slots;
    Ref<SceneObject> board;              // the board's root ("GameBoard"), scaled by the controller
    Ref<SceneObject> boardPicture;       // `ludoBoard`: the backdrop the match may turn
    Ref<SceneObject> boardScaler;        // the area the board must fill
    Ref<LudoGameController> controller;  // on "GameSpecific"
    std::vector<Ref<LudoPathObjectController>> squares;  // by id
};

// Builds the board under `root`. `gameGui` is the object holding the match controller.
GameBoardObjects buildGameBoard(SceneObject& root, Ref<SceneObject> gameGui = {});

}  // namespace zelvo
