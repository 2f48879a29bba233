// Scene content of the offline board "Ara_GameBourd": the cross-shaped board for two players
// (its cells, forks, flags and the zones that clear the khal mark), the two start areas, the
// turn controller, the two throw controls, the throw displays, the notices and the end panel.
//
// The layout is data (`offlineBoardLayout`); `buildOfflineBoard` turns it into scene objects
// and `registerOfflineBoardScene` registers the builder under the scene's name.
//
// Two spaces: everything under the root "Board" is in board units (x, y across the board, one
// cell apart, y growing toward player 0's side; z the height); everything under "Hud" is on
// the 1080×1920 canvas. docs/board.md draws the board and marks every flag.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/math.h"

namespace zelvo {

class Engine;

inline constexpr const char* kOfflineBoardScene = "Ara_GameBourd";

struct BoardCellSpec {
    int id = -1;
    int col = 0, row = 0;   // grid position; the cell's board position is (col, row, 0)
    std::vector<int> next;  // at a fork: entry 0 player 0's way, entry 1 player 1's way
    bool IsScoringSpace = false;
    bool IsRollAgain = false;
    bool IsSideline = false;
    bool IsFinaleTile = false;
};

struct BoardZoneSpec {
    int id = -1;
    float x = 0, y = 0;  // centre, board units
    float halfX = 0.45f, halfY = 0.45f;
};

struct StorageSpec {
    int player = 0;
    std::array<int, 3> entries{};  // entry value 1, entry value 2, khal entry
    std::vector<Vec3> places;      // placeholders, board units
};

struct OfflineBoardLayout {
    std::vector<BoardCellSpec> cells;  // index = id
    std::vector<BoardZoneSpec> zones;
    std::array<StorageSpec, 2> storages;
    std::array<int, 2> forks{};  // the cell where each player's home way leaves the ring
    std::array<int, 2> homes{};  // each player's home cell
};

// The board's layout, the same on every device.
const OfflineBoardLayout& offlineBoardLayout();

// Builds the scene's objects (call from inside a scene builder).
void buildOfflineBoard(Engine& engine);
// Registers "Ara_GameBourd" with its builder.
void registerOfflineBoardScene(Engine& engine);

}  // namespace zelvo
