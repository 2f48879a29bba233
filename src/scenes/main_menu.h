// Scene content of the offline menu "MainMenu": player count, languages, help, settings, links.
#pragma once

namespace zelvo {

class Engine;

inline constexpr const char* kMainMenuScene = "MainMenu";
void registerMainMenuScene(Engine& engine);
void buildMainMenu(Engine& engine);

}  // namespace zelvo
