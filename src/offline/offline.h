// The offline board game: the cowrie throw and its table, board cells and start areas, stones
// and their moves, the turn controller and the computer opponent.
//
// May include: engine/, config/. The board itself is scene content (scenes/offline_board_scene.h);
// these rules only read it. The offline menu's objects are in offline_menu.h.
//
// Entry points: `StateManager` (one per board scene), `PlayerStone::MoveMe`, the throw controls
// `RollTheDice::RollTheDices` / `DiceRoller::RollTheDice`, the pure rules in throw_table.h and
// `nextTileFor` in tile.h.
#pragma once

#include "offline/ai_player.h"
#include "offline/dice.h"
#include "offline/player_stone.h"
#include "offline/state_manager.h"
#include "offline/stone_storage.h"
#include "offline/throw_table.h"
#include "offline/tile.h"
