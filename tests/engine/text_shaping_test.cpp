// Arabic shaping: logical order in, joined presentation forms in display order out.
#include <gtest/gtest.h>

#include "engine/text_shaping.h"

namespace zelvo {
namespace {

TEST(TextShaping, ArabicIsJoinedAndReversedForDisplay) {
    struct Case {
        const char* logical;
        const char* display;
    };
    // Display forms as the game's phrase tables store them.
    const Case cases[] = {
        {"أنت جيد", "ﺪﻴﺟ ﺖﻧأ"},
        {"شكرا", "اﺮﻜﺷ"},
        {"لا تقتل رجاءا", "اءﺎﺟر ﻞﺘﻘﺗ ﻻ"},
        {"لا يوجد حظ", "ﻆﺣ ﺪﺟﻮﻳ ﻻ"},
    };
    for (auto& c : cases) EXPECT_EQ(shapeArabic(c.logical), c.display) << c.logical;
}

TEST(TextShaping, LatinAndEmptyTextPassThrough) {
    EXPECT_EQ(shapeArabic(""), "");
    EXPECT_EQ(shapeArabic("Well played 12"), "Well played 12");
    EXPECT_FALSE(containsArabic("abc"));
    EXPECT_TRUE(containsArabic("abc شكرا"));
}

TEST(TextShaping, LinesAreShapedOneByOneAndDigitsKeepTheirOrder) {
    auto out = shapeArabic("شكرا\nشكرا");
    EXPECT_EQ(out, "اﺮﻜﺷ\nاﺮﻜﺷ");
    auto mixed = shapeArabic("شكرا 25");
    EXPECT_NE(mixed.find("25"), std::string::npos) << mixed;
}

}  // namespace
}  // namespace zelvo
