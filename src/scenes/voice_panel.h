// Scene content of the board's voice panel: the sound and microphone switches, the other seats'
// announced microphone, and the voice options window with the microphone's mute button.
#pragma once

namespace zelvo {

class Engine;
class SceneObject;

// Adds the panel over `root` (the board's canvas) and the run's voice channel controller as a
// scene root of its own, so the first one made is the one kept across scenes.
void buildVoicePanel(Engine& e, SceneObject& root);

}  // namespace zelvo
