// Arabic shaping: logical order in, joined presentation forms in display order out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    // A price after Arabic words: without a mark the sign lands after the digits; with a
    // left-to-right mark before it, it stays in front, and the mark itself is not drawn.
    EXPECT_NE(shapeArabic("مقابل $0.99؟").find("0.99$"), std::string::npos);
    auto price = shapeArabic("مقابل \u200E$0.99؟");
    EXPECT_NE(price.find("$0.99"), std::string::npos) << price;
    EXPECT_EQ(price.find("\u200E"), std::string::npos) << price;
}

// Width by letters: one unit per character, so a line of N letters is N wide.
float letters(std::string_view utf8) {
    float n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1.f : 0.f;
    return n;
}

TEST(TextShaping, WrappedArabicKeepsItsReadingOrderFromLineToLine) {
    struct Case {
        const char* logical;
        float width;
        std::vector<const char*> lines;  // logical order, first line first
    };
    const Case cases[] = {
        // Two words a line: the first two words read first, on the top line.
        {"واحد اثنان ثلاثة أربعة", 11, {"واحد اثنان", "ثلاثة أربعة"}},
        // Everything fits: one line.
        {"واحد اثنان", 40, {"واحد اثنان"}},
        // A word wider than the line stands alone rather than being lost.
        {"مرحبا بكم", 3, {"مرحبا", "بكم"}},
        // Written line breaks stay, and each paragraph wraps on its own.
        {"واحد اثنان ثلاثة\nأربعة", 11, {"واحد اثنان", "ثلاثة", "أربعة"}},
        // Digits inside a line keep their place in it.
        {"اربح 50 عملة الآن", 8, {"اربح 50", "عملة الآن"}},
    };
    for (const auto& c : cases) {
        std::string expected;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            if (i) expected += '\n';
            expected += shapeArabic(c.lines[i]);
        }
        EXPECT_EQ(shapeArabicWrapped(c.logical, c.width, letters), expected) << c.logical;
    }
}

TEST(TextShaping, NoWrappedLineIsWiderThanAllowedUnlessItIsOneWord) {
    const std::string text = "من يقع على حجر الخصم خارج الخانة الآمنة يعيده إلى البداية";
    for (float width : {6.f, 10.f, 17.f, 30.f}) {
        const std::string out = shapeArabicWrapped(text, width, letters);
        std::size_t start = 0;
        std::size_t lines = 0;
        while (start <= out.size()) {
            auto nl = out.find('\n', start);
            const std::string line =
                out.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            ++lines;
            if (line.find(' ') != std::string::npos) {
                EXPECT_LE(letters(line), width) << line;
            }
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        EXPECT_GT(lines, 1u) << width;
        // The top line starts the sentence: its display form ends (at the right) with the first word.
        const std::string top = out.substr(0, out.find('\n'));
        const std::string first = shapeArabic("من");
        EXPECT_EQ(top.rfind(first), top.size() - first.size()) << width;
    }
}

}  // namespace
}  // namespace zelvo
