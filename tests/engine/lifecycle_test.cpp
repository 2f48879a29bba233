// Lifecycle order across a scene change, deferred destruction, stale references.
#include <gtest/gtest.h>

#include "engine/app.h"

namespace zelvo {
namespace {

struct Recorder : Component {
    Recorder(std::vector<std::string>* e, std::string t) : events(e), tag(std::move(t)) {}
    std::vector<std::string>* events = nullptr;
    std::string tag;
    void note(const char* what) {
        if (events) events->push_back(tag + ":" + what);
    }
    void awake() override { note("awake"); }
    void onEnable() override { note("enable"); }
    void start() override { note("start"); }
    void update() override {
        if (!updated) note("update");
        updated = true;
    }
    void onDisable() override { note("disable"); }
    void onDestroy() override { note("destroy"); }
    bool updated = false;
};

struct SceneFixture : ::testing::Test {
    std::vector<std::string> events;  // outlives the App, whose teardown still reports
    App app;
    Recorder& add(SceneObject& o, std::string tag) {
        return o.addComponent<Recorder>(&events, std::move(tag));
    }
    void SetUp() override {
        app.engine().registerScene("A", [this](Engine& e) {
            auto& parent = e.createObject("parent");
            add(parent, "p");
            add(parent.addChild("child"), "c");
        });
        app.engine().registerScene("B", [this](Engine& e) { add(e.createObject("b"), "b"); });
    }
};

TEST_F(SceneFixture, OrderWithinASceneAndAcrossASceneChange) {
    ASSERT_TRUE(app.engine().loadScene("A"));
    EXPECT_TRUE(events.empty()) << "loading waits for the end of the frame";
    app.tick(0.016);
    // Awake after the whole scene is built, parent before child; start and update in the next tick.
    EXPECT_EQ(events, (std::vector<std::string>{"p:awake", "p:enable", "c:awake", "c:enable"}));
    events.clear();
    app.tick(0.016);
    EXPECT_EQ(events, (std::vector<std::string>{"p:start", "c:start", "p:update", "c:update"}));
    events.clear();

    ASSERT_TRUE(app.engine().loadScene(1));
    app.tick(0.016);
    // Old scene torn down (disable parent first, destroy children first), then the new one awoken.
    EXPECT_EQ(events, (std::vector<std::string>{"p:disable", "c:disable", "c:destroy", "p:destroy", "b:awake",
                                                "b:enable"}));
    EXPECT_EQ(app.engine().activeSceneName(), "B");
    EXPECT_FALSE(app.engine().loadScene("nowhere"));
    EXPECT_TRUE(app.log().contains("nowhere"));
}

TEST_F(SceneFixture, KeptObjectsSurviveSceneChanges) {
    app.engine().loadScene("A");
    app.tick(0.016);
    auto kept = app.engine().find("parent");
    ASSERT_TRUE(kept);
    app.engine().keepAcrossScenes(*kept);
    auto child = app.engine().find("parent/child");
    app.engine().loadScene("B");
    app.tick(0.016);
    EXPECT_TRUE(kept.alive());
    EXPECT_TRUE(child.alive());
    EXPECT_TRUE(app.engine().find("b"));
    EXPECT_TRUE(kept->keptAcrossScenes());
}

TEST_F(SceneFixture, DestroyedObjectIsSeenAsGoneAfterTheFrame) {
    app.engine().loadScene("A");
    app.tick(0.016);
    auto parent = app.engine().find("parent");
    auto* rec = parent->getComponent<Recorder>();
    Ref<Recorder> recRef = refOf(*rec);
    auto child = app.engine().find("child");
    parent->destroy();
    EXPECT_TRUE(parent.alive()) << "destruction waits for the end of the frame";
    EXPECT_TRUE(parent->destroyRequested());
    app.tick(0.016);
    EXPECT_FALSE(parent.alive());
    EXPECT_FALSE(child.alive());
    EXPECT_FALSE(recRef.alive());
    EXPECT_EQ(recRef.get(), nullptr);
    EXPECT_FALSE(app.engine().find("parent"));
}

TEST_F(SceneFixture, DeactivationDisablesSubtreeAndStopsUpdates) {
    app.engine().loadScene("A");
    app.tick(0.016);
    app.tick(0.016);
    events.clear();
    auto parent = app.engine().find("parent");
    parent->setActive(false);
    EXPECT_EQ(events, (std::vector<std::string>{"p:disable", "c:disable"}));
    EXPECT_FALSE(app.engine().find("child")) << "find sees active objects only";
    events.clear();
    parent->setActive(true);
    EXPECT_EQ(events, (std::vector<std::string>{"p:enable", "c:enable"}));
}

TEST_F(SceneFixture, ObjectsCreatedDuringUpdateStartNextTick) {
    struct Spawner : Component {
        std::vector<std::string>* events;
        SceneFixture* fx;
        bool done = false;
        void update() override {
            if (done) return;
            done = true;
            auto& o = engine().createObject("spawned");
            fx->add(o, "s");
            // Destroying while the tree is walked is safe: it happens at the end of the frame.
            object().destroy();
        }
    };
    app.engine().loadScene("B");
    app.tick(0.016);
    auto& sp = app.engine().createObject("spawner").addComponent<Spawner>();
    sp.events = &events;
    sp.fx = this;
    events.clear();
    app.tick(0.016);
    EXPECT_EQ(events, (std::vector<std::string>{"b:start", "b:update", "s:awake", "s:enable"}));
    events.clear();
    app.tick(0.016);
    EXPECT_EQ(events, (std::vector<std::string>{"s:start", "s:update"}));
    EXPECT_FALSE(app.engine().find("spawner"));
}

// A component hidden before its first tick waits while everything else has started and been
// updated many times; shown again, it starts on the next tick. Here the first component's start
// hides the second one's object in the very tick both were to start.
TEST_F(SceneFixture, AComponentHiddenBeforeItStartedStartsOnceShownAgain) {
    struct Hider : Component {
        Ref<SceneObject> target;
        void start() override { target->setActive(false); }
        void update() override {}
    };
    app.engine().registerScene("C", [this](Engine& e) {
        auto& first = e.createObject("first").addComponent<Hider>();
        auto& later = e.createObject("later");
        add(later, "h");
        first.target = later.ref();
    });
    app.engine().loadScene("C");
    app.tick(0.016);
    for (int i = 0; i < 5; ++i) app.tick(0.016);
    EXPECT_EQ(events, (std::vector<std::string>{"h:awake", "h:enable", "h:disable"}));
    events.clear();
    app.engine().findAny("later")->setActive(true);
    app.tick(0.016);
    EXPECT_EQ(events, (std::vector<std::string>{"h:enable", "h:start", "h:update"}));
    events.clear();
    add(*app.engine().findAny("first"), "late");
    app.tick(0.016);
    EXPECT_EQ(events, (std::vector<std::string>{"late:awake", "late:enable", "late:start", "late:update"}));
}

TEST(SceneTree, ReparentingRefusesCyclesAndKeepsOwnership) {
    App app;
    auto& a = app.engine().createObject("a");
    auto& b = a.addChild("b");
    auto& c = b.addChild("c");
    EXPECT_FALSE(a.setParent(&c));
    EXPECT_TRUE(c.setParent(nullptr));
    EXPECT_EQ(c.parent(), nullptr);
    EXPECT_TRUE(app.engine().find("c"));
    EXPECT_TRUE(c.setParent(&a));
    EXPECT_EQ(a.children().size(), 2u);
    a.transform.position = {100, 100, 0};
    a.transform.scale = {2, 2, 1};
    c.transform.position = {10, 0, 0};
    EXPECT_EQ(c.worldPosition(), (Vec3{120, 100, 0}));
    c.setWorldPosition({80, 100, 0});
    EXPECT_EQ(c.transform.position, (Vec3{-10, 0, 0}));
}

}  // namespace
}  // namespace zelvo
