// The online match: everything inside a room once "GameScene" is open. The room events and their
// contents (match_events.h), the match controller with seats, turns, timers, results and payouts
// (game_gui_controller.h), the throw objects (game_dice_controller.h), the board controller with
// bot turns (ludo_game_controller.h), and the pawns with the board rules (ludo_pawn_controller.h,
// pawn_rules.h). May include engine/, config/, platform/ (interfaces) and online/.
//
// Entry points: the scene content of "GameScene" (src/scenes/game_scene.h) builds the objects and
// sets their fields; the engine then runs the match controller's start, which opens the match.
#pragma once

#include "match/game_gui_controller.h"
#include "match/match_events.h"
