// The scene "MenuScene", the online main menu: the player's name, picture and coins, the mode of
// the next game, the quick starts, the game configuration screen, table selection, the private
// room and join-by-code entries, the profile editor and change-name dialog, the rate prompt,
// feedback, the settings screen, switching user and the way to offline play. Matchmaking's
// waiting screen and the shortage dialog lie over it; screens of other subsystems are added last
// through the scene's extras.
#pragma once

namespace zelvo {

class Engine;

void registerMenuScene(Engine& engine);
void buildMenuScene(Engine& engine);

}  // namespace zelvo
