// The sounds the window makes when no file stands for a clip: the clips the scenes name by their
// asset path sound like the tone they stand for, not the click everything else gets.
#include <gtest/gtest.h>

#include "engine/sdl/audio.h"

namespace zelvo {
namespace {

TEST(ClipSounds, SceneClipNamesReachTheirOwnTones) {
    const auto click = synthesiseClip("sounds/click");
    struct Case {
        const char *clip, *tone;
    };
    for (const Case& c : {Case{"sounds/shells", "throw"}, Case{"sounds/step", "move"},
                          Case{"sounds/kill", "hit"}, Case{"sounds/home", "home"}, Case{"win", "win"}}) {
        EXPECT_EQ(synthesiseClip(c.clip), synthesiseClip(c.tone)) << c.clip;
        EXPECT_NE(synthesiseClip(c.clip), click) << c.clip;
    }
    EXPECT_EQ(synthesiseClip("sounds/unknown"), click);
}

}  // namespace
}  // namespace zelvo
