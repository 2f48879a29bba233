// Scene content of "GameScene", the online board: the cross-shaped board with its four slots of
// pawns and throw objects (game_board_layout.h), and around it the match's screen objects: four
// seat panels with timers and chat bubbles, the prize marks, the leave button, the tip button and
// panel, and the results window. The builder sets every field of the match controller and the
// board controller; the rules live in src/match.
#pragma once

namespace zelvo {

class Engine;

inline constexpr const char* kGameScene = "GameScene";

void registerGameScene(Engine& engine);
void buildGameScene(Engine& engine);

}  // namespace zelvo
