// The look of the offline board "Ara_GameBourd": the board drawn in perspective through a camera
// that swings toward the player in turn, the cells coloured by their flags, the two cloths of the
// theme switch, the stones with their shadows, and the screen layer's texts, buttons and notices.
// It dresses the objects the board's scene content made; the rules never read any of it.
#pragma once

namespace zelvo {

class Engine;

namespace scenes {

// Call right after buildOfflineBoard, inside the same scene builder.
void addOfflineBoardView(Engine& engine);
// Registers "Ara_GameBourd" with the board's content and its look.
void registerOfflineBoardWithView(Engine& engine);

}  // namespace scenes
}  // namespace zelvo
