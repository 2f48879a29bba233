// Scene content of the sign-in scene "LoginSplash": the service objects (OnlineManager,
// FacebookManager, ConnectionLostController, StartScriptController), the loading panel, the
// panel with the sign-in buttons, and the e-mail dialogs (login, registration, password reset).
#pragma once

namespace zelvo {

class Engine;

void registerLoginSplashScene(Engine& engine);
void buildLoginSplash(Engine& engine);

}  // namespace zelvo
