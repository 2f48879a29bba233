// Widgets as data: taps reach the topmost target, disabled controls swallow them, values notify.
#include <gtest/gtest.h>

#include "engine/app.h"
#include "engine/widgets.h"
#include "engine/world_view.h"

namespace zelvo {
namespace {

TEST(Widgets, TapsReachTheTopmostTargetAndBubbleToItsButton) {
    App app;
    auto& e = app.engine();
    auto& back = e.createObject("back");
    back.transform.position = {540, 960, 0};
    auto& backButton = back.addComponent<Button>();
    backButton.size = {1080, 1920};
    int backClicks = 0, frontClicks = 0;
    backButton.onClick.connectForever([&] { ++backClicks; });

    auto& front = e.createObject("front");
    front.transform.position = {540, 960, 0};
    auto& frontButton = front.addComponent<Button>();
    frontButton.size = {200, 100};
    auto c = frontButton.onClick.connect([&] { ++frontClicks; });
    // A label on top of the button passes the tap to the button it sits on.
    auto& label = front.addChild("label");
    label.addComponent<Text>().tapTarget = true;

    e.tapAt({540, 960});
    e.tapAt({10, 10});
    app.tick(0.01);
    EXPECT_EQ(frontClicks, 1);
    EXPECT_EQ(backClicks, 1);

    frontButton.interactable = false;
    e.tapAt({540, 960});
    app.tick(0.01);
    EXPECT_EQ(frontClicks, 1);
    EXPECT_EQ(backClicks, 1) << "a disabled button on top swallows the tap";

    frontButton.interactable = true;
    c.disconnect();
    e.tap(front.ref());
    app.tick(0.01);
    EXPECT_EQ(frontClicks, 1) << "a dropped connection is not called";
}

TEST(Widgets, ValuesNotifyOnlyOnChange) {
    App app;
    auto& o = app.engine().createObject("o");
    auto& t = o.addComponent<Toggle>();
    int changes = 0;
    t.onValueChanged.connectForever([&](bool) { ++changes; });
    t.setIsOn(true);
    t.setIsOn(true);
    t.setIsOnWithoutNotify(false);
    t.onTap();
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(t.isOn());

    auto& s = o.addComponent<Slider>();
    s.minValue = 0;
    s.maxValue = 10;
    s.wholeNumbers = true;
    s.setValue(12.7f);
    EXPECT_EQ(s.value(), 10);

    auto& in = o.addComponent<InputField>();
    in.characterLimit = 3;
    in.setText("شكرا");
    EXPECT_EQ(in.text(), "شكر") << "the limit counts characters, not bytes";
    in.contentType = ContentType::Password;
    EXPECT_EQ(in.displayText(), "\u2022\u2022\u2022");

    auto& label = o.addComponent<Text>();
    label.arabicShaping = true;
    label.setText("شكرا");
    EXPECT_EQ(label.displayText(), "اﺮﻜﺷ");
}

TEST(Widgets, AnimatorReportsTheEndOfAClip) {
    App app;
    auto& anim = app.engine().createObject("a").addComponent<Animator>();
    anim.clips["MessageBubbleAnimation"] = 0.5;
    std::string finished;
    anim.onClipFinished.connectForever([&](const std::string& n) { finished = n; });
    app.tick(0.01);
    anim.play("MessageBubbleAnimation");
    app.advance(0.6, 0.1);
    EXPECT_EQ(finished, "MessageBubbleAnimation");
    EXPECT_FALSE(anim.isPlaying());
    EXPECT_EQ(anim.playCount("MessageBubbleAnimation"), 1);
}

}  // namespace
}  // namespace zelvo

namespace zelvo {
namespace {

TEST(WorldView, ProjectionUnprojectionAndNearestTap) {
    App app;
    auto& root = app.engine().createObject("Board");
    auto& cam = root.addChild("Camera").addComponent<Camera3D>();
    auto& world = root.addComponent<WorldSpace>();
    world.camera = refOf(cam);
    // The target is seen at the centre of the view; a point nearer the viewer appears lower.
    auto centre = cam.project(cam.target);
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->point.x, 540, 1e-3);
    EXPECT_NEAR(centre->point.y, 960, 1e-3);
    auto near = cam.project({0, 3, 0});
    auto far = cam.project({0, -3, 0});
    ASSERT_TRUE(near && far);
    EXPECT_GT(near->point.y, far->point.y) << "yaw 0 looks from +y: +y is at the bottom of the screen";
    EXPECT_GT(near->scale, far->scale);
    auto back = cam.unproject(near->point);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->y, 3, 1e-3);
    EXPECT_NEAR(back->x, 0, 1e-3);
    cam.yaw = 35;
    auto turned = cam.project({3, 0, 0});
    ASSERT_TRUE(turned);
    EXPECT_GT(turned->point.y, 960) << "turning toward +x brings +x nearer";

    // Two stones one behind the other: the nearer one takes the tap.
    cam.yaw = 0;
    auto& a = root.addChild("far");
    a.transform.position = {0, -0.2f, 0};
    auto& ia = a.addComponent<Image>();
    ia.size = {1, 1};
    ia.tapTarget = true;
    auto& b = root.addChild("near");
    b.transform.position = {0, 0.2f, 0};
    auto& ib = b.addComponent<Image>();
    ib.size = {1, 1};
    ib.tapTarget = true;
    auto p = cam.project({0, 0.2f, 0.3f});
    ASSERT_TRUE(p);
    EXPECT_EQ(app.engine().hitTest(p->point), &b);
    EXPECT_EQ(app.engine().hitTest({5, 5}), nullptr);
}

// Small stones with a finger-wide tap square: a tap off the picture but within the square reaches
// the stone; where two squares overlap the nearer centre wins; a tap on a picture always reaches
// the picture seen there, and without the square only the picture catches taps.
TEST(WorldView, AFingerWideTapSquareReachesTheNearestSmallPicture) {
    App app;
    auto& root = app.engine().createObject("Board");
    auto& cam = root.addChild("Camera").addComponent<Camera3D>();
    auto& world = root.addComponent<WorldSpace>();
    world.camera = refOf(cam);
    auto stone = [&](const char* name, float x) -> SceneObject& {
        auto& o = root.addChild(name);
        o.transform.position = {x, 0, 0};
        auto& img = o.addComponent<Image>();
        img.size = {0.4f, 0.4f};
        img.tapTarget = true;
        return o;
    };
    SceneObject& left = stone("left", -0.5f);
    SceneObject& right = stone("right", 0.5f);
    const auto l = cam.project({-0.5f, 0, 0}), r = cam.project({0.5f, 0, 0});
    ASSERT_TRUE(l && r);
    const float unit = l->scale;                // canvas pixels per board unit here
    const float across = r->point.x - l->point.x;  // one board unit along the row, on the canvas
    const float middleY = l->point.y - 0.2f * unit;  // the pictures' middle height (they stand on their point)
    world.minTapSize = 1.6f * unit;

    struct Case {
        const char* what;
        float x;  // board units, along the row of the two stones
        float y;  // canvas pixels above the pictures' middle
        SceneObject* expected;
    };
    const Case cases[] = {
        {"on the left picture", -0.5f, 0, &left},
        {"off the left picture, inside its square", -1.0f, 0, &left},
        {"inside both squares, nearer the left", -0.1f, 0, &left},
        {"inside both squares, nearer the right", 0.1f, 0, &right},
        {"above the right picture, inside its square", 0.5f, 0.6f * unit, &right},
        {"beyond both squares", 1.5f, 0, nullptr},
    };
    for (const auto& c : cases) {
        const Vec2 at{l->point.x + (c.x + 0.5f) * across, middleY - c.y};
        EXPECT_EQ(app.engine().hitTest(at), c.expected) << c.what;
    }
    world.minTapSize = 0;
    EXPECT_EQ(app.engine().hitTest({l->point.x - 0.5f * across, middleY}), nullptr)
        << "without the square, a tap off the picture reaches nothing";
    EXPECT_EQ(app.engine().hitTest({r->point.x, middleY}), &right);
}

}  // namespace
}  // namespace zelvo
