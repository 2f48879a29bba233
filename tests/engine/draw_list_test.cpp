// A recorded frame: what counts as the same frame, where two frames differ, and replaying.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/app.h"
#include "engine/draw_list.h"
#include "engine/engine.h"
#include "engine/widgets.h"

namespace zelvo {
namespace {

// One call of every kind; `k` picks which argument of which call is changed (-1: none).
void drawFrame(Canvas& c, int k = -1) {
    auto v = [&](int i, float base) { return k == i ? base + 3 : base; };
    c.clear(k == 0 ? Color::black() : Color::rgb(0x1b120b));
    c.fillRect({v(1, 10), 20, 30, 40}, Color::white());
    c.fillRoundedRect({50, 60, 70, v(2, 80)}, v(3, 9), Color::white());
    c.strokeRect({90, 100, 110, 120}, v(4, 4), Color::white());
    const Vec2 tri[3] = {{0, 0}, {v(5, 100), 0}, {0, 100}};
    c.fillPolygon(tri, Color::rgb(0x2e7d32, k == 6 ? 0.5f : 1.f));
    c.fillCircle({500, v(7, 500)}, 40, Color::white());
    c.drawLine({0, 0}, {100, 100}, v(8, 2), Color::white());
    Picture p;
    p.name = k == 9 ? "ui/panel" : "ui/button";
    c.drawPicture(p, {200, 200, 300, 100}, Color::white(), FillMethod::Horizontal, k == 10 ? 0.51f : 0.5f);
    const Vec2 quad[4] = {{0, 0}, {10, 0}, {10, v(11, 10)}, {0, 10}};
    c.drawPictureQuad(p, quad, Color::white());
    c.drawText(k == 12 ? "Your turn!" : "Your turn", {100, 1500, 880, 80}, k == 13 ? 50 : 48, Color::white(),
               k == 14 ? TextAlign::Left : TextAlign::Center, k == 15);
}

TEST(DrawList, AFrameIsTheSameOnlyWhenEveryArgumentOfEveryCallIs) {
    DrawList a, b;
    drawFrame(a);
    drawFrame(b);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a.changedArea(b));
    for (int k = 0; k <= 15; ++k) {
        DrawList changed;
        drawFrame(changed, k);
        EXPECT_FALSE(changed == a) << "argument " << k;
        EXPECT_TRUE(changed.changedArea(a)) << "argument " << k;
    }
    // Replaying a frame records the same calls again.
    DrawList copy;
    a.replay(copy);
    EXPECT_TRUE(copy == a);
}

TEST(DrawList, ThePartThatDiffersCoversWhereACallWasAndIsAndNoMore) {
    auto frame = [](float boxX, bool extra) {
        DrawList d;
        d.clear(Color::black());
        d.fillRect({0, 0, 1080, 1920}, Color::rgb(0x5d3a1a));
        d.fillRect({boxX, 400, 100, 100}, Color::white());
        if (extra) d.fillCircle({800, 1200}, 50, Color::white());
        d.drawText("Your turn", {100, 40, 880, 80}, 48, Color::white(), TextAlign::Center, false);
        return d;
    };
    const DrawList before = frame(100, false);
    auto area = frame(300, false).changedArea(before);
    ASSERT_TRUE(area);
    EXPECT_LE(area->x, 100);
    EXPECT_GE(area->x + area->w, 400);
    EXPECT_LE(area->y, 400);
    EXPECT_GE(area->y + area->h, 500);
    EXPECT_LT(area->h, 200) << "the text above and the background around are the same";
    // A call that comes in between others: its own place.
    area = frame(100, true).changedArea(before);
    ASSERT_TRUE(area);
    EXPECT_LE(area->x, 750);
    EXPECT_GE(area->x + area->w, 850);
    EXPECT_GT(area->y, 1000);
    // Less than a visible part of a pixel is no change.
    EXPECT_FALSE(frame(100.01f, false).changedArea(before));
    EXPECT_TRUE(frame(100.01f, false) == before);
}

TEST(DrawList, ChangesFarApartAreAreasApartThatLeaveOutWhatStayedBetween) {
    auto frame = [](float topX, bool ring, bool bottomLit) {
        DrawList d;
        d.clear(Color::black());
        d.fillRect({0, 0, 1080, 1920}, Color::rgb(0x5d3a1a));
        d.fillRect({topX, 100, 60, 60}, Color::white());  // a shell at the top
        for (int i = 0; i < 6; ++i) d.fillCircle({200.f + 120 * i, 900}, 40, Color::white());  // stones
        if (ring) d.fillCircle({260, 1700}, 90, Color::rgb(0xffd54f));
        d.fillRect({200, 1650, 120, 120}, bottomLit ? Color::white() : Color::rgb(0x808080));  // an avatar
        d.drawText("Guest", {0, 1800, 1080, 60}, 40, Color::white(), TextAlign::Center, false);
        return d;
    };
    const DrawList before = frame(100, false, false);
    EXPECT_TRUE(frame(100, false, false).changedAreas(before).empty());
    struct Case {
        const char* what;
        DrawList now, was;
        std::vector<Rect> mustCover;
    };
    const Case cases[] = {
        {"top and bottom change", frame(130, false, true), before, {{100, 100, 90, 60}, {200, 1650, 120, 120}}},
        {"a call comes in at the bottom", frame(130, true, false), before, {{100, 100, 90, 60}, {170, 1610, 180, 180}}},
        {"a call goes", before, frame(130, true, false), {{100, 100, 90, 60}, {170, 1610, 180, 180}}},
    };
    for (const Case& c : cases) {
        const auto areas = c.now.changedAreas(c.was);
        ASSERT_FALSE(areas.empty()) << c.what;
        EXPECT_LE(areas.size(), 8u);
        for (const Rect& r : c.mustCover) {
            bool covered = false;
            for (const Rect& a : areas)
                covered |= a.x <= r.x && a.y <= r.y && a.x + a.w >= r.x + r.w && a.y + a.h >= r.y + r.h;
            EXPECT_TRUE(covered) << c.what << ": " << r.x << "," << r.y;
        }
        // The stones in the middle band are the same in both frames: no area reaches them.
        for (const Rect& a : areas) EXPECT_FALSE(a.y < 940 && a.y + a.h > 860) << c.what;
    }
}

TEST(DrawList, ReplayingForAPartLeavesOutTheCallsThatCannotReachIt) {
    DrawList d;
    d.fillRect({0, 0, 100, 100}, Color::white());
    d.fillRect({500, 500, 100, 100}, Color::white());
    d.drawText("far below", {0, 1800, 1080, 60}, 40, Color::white(), TextAlign::Center, false);
    DrawList out;
    d.replay(out, Rect{450, 450, 50, 50});
    DrawList expected;
    expected.fillRect({500, 500, 100, 100}, Color::white());
    EXPECT_TRUE(out == expected);
}

// Records the text calls and the rounded boxes that reach it.
class TextCalls final : public Canvas {
public:
    std::vector<std::string> plain, rightToLeft;
    std::vector<Rect> rounded;
    void clear(Color) override {}
    void fillRect(const Rect&, Color) override {}
    void fillRoundedRect(const Rect& r, float, Color) override { rounded.push_back(r); }
    void strokeRect(const Rect&, float, Color) override {}
    void fillPolygon(std::span<const Vec2>, Color) override {}
    void fillCircle(Vec2, float, Color) override {}
    void drawLine(Vec2, Vec2, float, Color) override {}
    void drawPicture(const Picture&, const Rect&, Color, FillMethod, float) override {}
    void drawText(std::string_view t, const Rect&, int, Color, TextAlign, bool) override {
        plain.emplace_back(t);
    }
    void drawRightToLeftText(std::string_view t, const Rect&, int, Color, TextAlign, bool) override {
        rightToLeft.emplace_back(t);
    }
};

TEST(DrawList, ArabicTextReachesTheWindowInReadingOrderSoItsLinesCanBeBrokenThere) {
    App app;
    App::Scope scope(app);
    auto& o = app.engine().createObject("Label");
    auto& arabic = o.addComponent<Text>();
    arabic.arabicShaping = true;
    arabic.setText("من يقع على حجر الخصم");
    auto& latin = o.addChild("Latin").addComponent<Text>();
    latin.arabicShaping = true;  // shaping mode on words without Arabic changes nothing
    latin.setText("Well played");
    DrawList frame;
    paintScene(app.engine(), frame);
    TextCalls out;
    frame.replay(out);
    EXPECT_EQ(out.rightToLeft, std::vector<std::string>{"من يقع على حجر الخصم"});
    EXPECT_EQ(out.plain, std::vector<std::string>{"Well played"});

    // The same words drawn as display text are another frame.
    DrawList other;
    other.drawText("من يقع على حجر الخصم", widgetRect(arabic), arabic.fontSize, arabic.color, arabic.align,
                   false);
    DrawList first;
    first.drawRightToLeftText("من يقع على حجر الخصم", widgetRect(arabic), arabic.fontSize, arabic.color,
                              arabic.align, false);
    EXPECT_FALSE(first == other);
}

TEST(DrawList, AToggleForRightToLeftReadingHasItsBoxAtTheRight) {
    for (bool atRight : {false, true}) {
        App app;
        App::Scope scope(app);
        auto& o = app.engine().createObject("Switch");
        o.transform.position = {540, 960, 0};
        auto& t = o.addComponent<Toggle>();
        t.size = {600, 80};
        t.checkBoxAtRight = atRight;
        TextCalls out;
        paintScene(app.engine(), out);
        ASSERT_FALSE(out.rounded.empty());
        const Rect box = out.rounded.front();
        EXPECT_FLOAT_EQ(box.w, 64);
        EXPECT_FLOAT_EQ(box.x, atRight ? 540 + 300 - 64 : 540 - 300) << atRight;
    }
}

}  // namespace
}  // namespace zelvo
