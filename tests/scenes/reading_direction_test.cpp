// Rows of buttons read in the screen's direction: mirrored in Arabic, so that the first of a row
// stands at the right, and brought back when the player switches the language on an open screen.
#include <gtest/gtest.h>

#include <memory>

#include "engine/app.h"
#include "engine/engine.h"
#include "platform/localization.h"
#include "scenes/ui_kit.h"

namespace zelvo {
namespace {

TEST(ReadingDirection, ARowIsMirroredInArabicAndFollowsALanguageSwitch) {
    for (bool arabicFirst : {false, true}) {
        App app;
        App::Scope scope(app);
        auto& loc = app.provide<Localization>(std::make_unique<Localization>(
            ZELVO_ASSETS_DIR "/text", app.prefs(), app.log(), arabicFirst ? kLanguageArabic : kLanguageEnglish));
        const float middle = 540;
        app.engine().registerScene("Rows", [&](Engine& e) {
            auto& root = ui::object(nullptr, e, "Root", {0, 0});
            auto& question = ui::confirmDialog(root, "Question", "confirm.leave_match", [] {});
            question.setActive(true);
            auto& first = ui::object(&root, e, "First", {300, 600});
            auto& second = ui::object(&root, e, "Second", {780, 600});
            auto& alone = ui::object(&root, e, "Middle", {540, 800});
            ui::readsInDirection(root, {&first, &second, &alone}, middle);
        });
        app.engine().loadScene("Rows");
        app.tick(0.02);
        app.tick(0.02);
        auto x = [&](const char* name) { return app.engine().find(name)->transform.position.x; };
        for (bool arabic : {arabicFirst, !arabicFirst}) {
            if (arabic != arabicFirst) {
                loc.setLanguage(arabic ? kLanguageArabic : kLanguageEnglish);
                app.tick(0.02);
            }
            EXPECT_EQ(x("First"), arabic ? 780.f : 300.f) << arabic;
            EXPECT_EQ(x("Second"), arabic ? 300.f : 780.f) << arabic;
            EXPECT_EQ(x("Middle"), 540.f) << "the middle stays";
            // The question's confirming button comes first in reading order.
            EXPECT_EQ(x("QuestionYes") > x("QuestionNo"), arabic) << arabic;
            EXPECT_EQ(x("QuestionYes"), -x("QuestionNo"));
        }
    }
}

}  // namespace
}  // namespace zelvo
