// A first "MenuScene": shows that the online menu opened, with the player's name and coins, the
// starts of online games (quick two-seat and four-seat tables at the cheapest fee, a private room,
// joining a private room by its code) over the waiting screen, and a way back to offline play.
// The online main menu grows from here.
#pragma once

namespace zelvo {

class Engine;

void registerMenuScene(Engine& engine);
void buildMenuScene(Engine& engine);

}  // namespace zelvo
