// A first "MenuScene": shows that the online menu opened, with the player's name and coins and a
// way back to offline play. The online main menu grows from here.
#pragma once

namespace zelvo {

class Engine;

void registerMenuScene(Engine& engine);
void buildMenuScene(Engine& engine);

}  // namespace zelvo
