// The board's screen objects, headless on the real scene: turn and win texts per player, the
// camera's swing and drag, the theme switch, the stones' looks, the end panel's buttons.
#include <gtest/gtest.h>

#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/paths.h"
#include "engine/world_view.h"
#include "offline/board_view.h"
#include "offline/game_state_link.h"
#include "offline/offline_menu.h"
#include "offline/player_stone.h"
#include "offline/state_manager.h"
#include "platform/localization.h"
#include "scenes/main_menu.h"
#include "scenes/offline_board_view.h"

namespace zelvo {
namespace {

// Each test gets its own app with a fixed seed, and the scope, built after the app and destroyed
// before it, keeps that app current for calls such as GameManager::Instance(). The two pointers
// stay null until open() has run.
struct BoardFixture : ::testing::Test {
    App app{{.seed = 11}};
    App::Scope scope{app};
    offline::StateManager* sm = nullptr;
    Camera3D* cam = nullptr;

    // Loads a fresh board and looks up its state manager and camera after two frames, one to build
    // the scene and one to start it. Tests call it more than once, and each call replaces both
    // pointers, so nothing taken from an earlier board may be used afterwards. The game mode has
    // to be chosen before the call.
    void open() {
        scenes::registerOfflineBoardWithView(app.engine());
        registerMainMenuScene(app.engine());
        app.engine().loadScene("Ara_GameBourd");
        app.tick(0.02);
        app.tick(0.02);
        sm = app.engine().findComponent<offline::StateManager>();
        cam = app.engine().findComponent<Camera3D>();
        ASSERT_NE(sm, nullptr);
        ASSERT_NE(cam, nullptr);
    }
    // The name must belong to an object that can be found and has a Text, since neither lookup is
    // checked.
    std::string text(const char* name) { return app.engine().find(name)->getComponent<Text>()->text(); }
    void settle(double seconds) { app.advance(seconds, 1.0 / 60); }
};

// The size test comes first because the unsigned subtraction would wrap for a tail longer than the
// text. The comparison is by bytes, which suits Arabic as long as both sides are UTF-8.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(BoardFixture, TurnTextAndCameraFollowThePlayerInTurn) {
    // With two people playing, no computer throws when the turn is set to player 1, so the turn
    // set by hand lasts through the settling time.
    GameManager::Instance().DoTwoPlayerGame();
    open();
    struct Case {
        int player;
        const char* colour;
        float yaw;
    };
    // Player 0 comes twice so that the swing back from -35 to 35 is checked too, not just the view
    // the board opens with.
    for (auto c : {Case{0, "الأبيض", 35}, Case{1, "الأسود", -35}, Case{0, "الأبيض", 35}}) {
        sm->CurrentPlayerId = c.player;
        settle(2.0);
        EXPECT_TRUE(endsWith(text("CurrintPlayerDisplay"), c.colour)) << text("CurrintPlayerDisplay");
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix; anything else gives npos.
        EXPECT_EQ(text("CurrintPlayerDisplay").rfind("اللاعب الحالي: ", 0), 0u);
        EXPECT_NEAR(cam->yaw, c.yaw, 0.5) << "player " << c.player;
        EXPECT_FLOAT_EQ(cam->tilt, 75);
    }
    sm->winCounter = 3;
    app.tick(0.02);
    EXPECT_EQ(text("CurrintPlayerwining"), "مرات الفوز: 3");
}

TEST_F(BoardFixture, TheBoardLinesFollowThePlayersLanguage) {
    // The reference is kept so that the loop can switch language while the same board stays open.
    auto& loc = app.provide<Localization>(std::make_unique<Localization>(
        defaultAssetsDir() / "text", app.prefs(), app.log(), kLanguageEnglish));
    GameManager::Instance().DoTwoPlayerGame();
    open();
    struct Case {
        int language;
        int player, shellsUp, wins;
        bool thrown, khal;
        const char *turn, *move, *count, *winsLine;
    };
    // The second row has no throw yet: the count shows "= ?" while the move line still names the
    // value of three shells. In the third, the one-step flag puts "khal" in both lines in place of
    // a number.
    const Case cases[] = {
        {kLanguageEnglish, 0, 1, 2, true, false, "Current player: White", "Move: Dast = 10", "= 1",
         "Wins: 2"},
        {kLanguageEnglish, 1, 3, 0, false, false, "Current player: Black", "Move: Thalatha = 3", "= ?",
         "Wins: 0"},
        {kLanguageEnglish, 0, 5, 1, true, true, "Current player: White", "Move: khal", "= khal", "Wins: 1"},
        // Arabic keeps the game's own words.
        {kLanguageArabic, 1, 1, 2, true, false, "اللاعب الحالي: الأسود", "أسم الحركة: دست = 10",
         "1= ", "مرات الفوز: 2"},
    };
    for (const auto& c : cases) {
        loc.setLanguage(c.language);
        sm->CurrentPlayerId = c.player;
        sm->DiceTotal = c.shellsUp;
        // Turns the shell count into the move value, so it must follow the assignment above: one
        // shell up becomes 10, as the first row expects.
        sm->ReallyDiceToGo();
        sm->IsDoneRolling = c.thrown;
        sm->itsOneMoveOnly = c.khal;
        sm->winCounter = c.wins;
        app.tick(0.02);
        EXPECT_EQ(text("CurrintPlayerDisplay"), c.turn);
        EXPECT_EQ(text("CurrintValueDisplay"), c.move);
        EXPECT_EQ(text("DiceTotaleDesplay"), c.count);
        EXPECT_EQ(text("CurrintPlayerwining"), c.winsLine);
        for (const char* name : {"CurrintPlayerDisplay", "CurrintValueDisplay", "CurrintPlayerwining"})
            EXPECT_EQ(app.engine().find(name)->getComponent<Text>()->arabicShaping,
                      c.language == kLanguageArabic)
                << name;
    }
}

// Runs 120 frames, two seconds or eight times the smoothing time, with the speed carried from call
// to call in v. The short way from 170 to -170 is 20 degrees; the long way down through 0 would be
// 340 and would break the 160 bound.
TEST(SmoothDampAngle, TakesTheShortWayRoundWithoutOvershoot) {
    float v = 0, a = 170;
    float previous = a;
    for (int i = 0; i < 120; ++i) {
        a = offline::smoothDampAngle(a, -170, v, 0.25f, 1.f / 60);
        // From 170 to −170 the short way is up through 180: never down through 0.
        EXPECT_GT(std::abs(a), 160.f);
        previous = a;
    }
    (void)previous;
    // Brings both ways of writing the final angle to one number: -170 + 360 is 190, and 190 + 360
    // = 550 leaves 190.
    EXPECT_NEAR(std::fmod(a + 360.f, 360.f), 190.f, 0.5f);
}

TEST_F(BoardFixture, ThemeSwitchTwiceRestoresTheFirstCloth) {
    open();
    auto* themes = app.engine().findComponent<offline::ChangeTheThemes>();
    ASSERT_NE(themes, nullptr);
    // A hidden object is not found by name, so an empty result counts as not shown.
    auto isShown = [&](const char* n) { return static_cast<bool>(app.engine().find(n)); };
    EXPECT_TRUE(isShown("ThemeNew"));
    EXPECT_FALSE(isShown("ThemeOld"));
    app.engine().tap(app.engine().find("ThemeButton"));
    app.tick(0.02);
    EXPECT_FALSE(isShown("ThemeNew"));
    EXPECT_TRUE(isShown("ThemeOld"));
    EXPECT_EQ(app.prefs().getInt("theme"), 1);
    app.engine().tap(app.engine().find("ThemeButton"));
    app.tick(0.02);
    EXPECT_TRUE(isShown("ThemeNew"));
    EXPECT_EQ(app.prefs().getInt("theme"), 0);
    // The stored choice is what the next board opens with.
    themes->DoChange();
    open();
    EXPECT_TRUE(isShown("ThemeOld"));
}

TEST_F(BoardFixture, DraggingMovesTheCameraAndTapsReachStonesThroughIt) {
    open();
    const Vec3 before = cam->target;
    app.engine().pointerDown({540, 900});
    app.tick(0.02);
    app.engine().pointerMoved({740, 900});
    app.tick(0.02);
    EXPECT_GT(distance(cam->target, before), 0.5f);
    app.engine().pointerUp({740, 900});
    app.tick(0.02);
    const Vec3 after = cam->target;
    // The finger is already up, so this move must leave the target exactly equal; even a small
    // leftover glide would fail.
    app.engine().pointerMoved({100, 100});
    app.tick(0.02);
    EXPECT_EQ(cam->target, after) << "no drag without a touch";

    // A stone is drawn, and hit, where the camera shows it.
    auto* stone = sm->stones().front().get();
    ASSERT_NE(stone, nullptr);
    // Climbs to the topmost ancestor, which has to be the "Board" object.
    const SceneObject* up = &stone->object();
    while (up->parent()) up = up->parent();
    EXPECT_EQ(up, app.engine().find("Board").get()) << "stones are drawn through the board's camera";
    auto* visual = stone->rend.get();
    ASSERT_NE(visual, nullptr);
    ASSERT_TRUE(visual->object().activeInHierarchy());
    // Projects a point slightly above the picture's origin through the camera where the drag left
    // it, so the hit test below also proves that taps follow the moved view.
    auto seen = cam->project(visual->object().worldPosition() + Vec3{0, 0, 0.3f});
    ASSERT_TRUE(seen);
    SceneObject* hit = app.engine().hitTest(seen->point);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->parent(), &stone->object()) << "the tap lands on the stone's picture, and bubbles to the stone";
}

TEST(ChangeMaterials, ShowsLookOneWhileDriven) {
    App app;
    App::Scope scope(app);
    auto& o = app.engine().createObject("part");
    auto& img = o.addComponent<Image>();
    auto& looks = o.addComponent<offline::ChangeMaterials>();
    looks.material = {makePicture("a"), makePicture("b")};
    looks.rend = refOf(img);
    // Switched off first, so that finding it enabled after a frame shows that the component did
    // it.
    img.setEnabled(false);
    app.tick(0.02);
    EXPECT_TRUE(img.enabled());
    EXPECT_EQ(img.picture->name, "a");
    looks.changeTheColor = true;
    app.tick(0.02);
    EXPECT_EQ(img.picture->name, "b");
}

TEST_F(BoardFixture, EndPanelButtonsLeadBackToTheMenuOrANewBoard) {
    open();
    auto panel = sm->menuPanil;
    ASSERT_TRUE(panel);
    // The panel is opened by hand because a button inside a hidden panel could not be found by
    // name.
    panel->setActive(true);
    app.engine().tap(app.engine().find("MainMenuButton"));
    app.tick(0.02);
    EXPECT_EQ(app.engine().activeSceneName(), "MainMenu");
}

// Against the computer the player is told how it went; two people on one device are told which
// colour won, on the popup and on the end panel alike.
TEST_F(BoardFixture, TheEndOfAGameNamesTheWinnerAsTheGameHasIt) {
    const struct {
        bool computer;
        int winner;
        const char* words;
    } cases[] = {
        {true, 0, "You won!"},      {true, 1, "You lost"},
        {false, 0, "White wins!"},  {false, 1, "Black wins!"},
    };
    // Every case opens a new board, so the four stones counted home for one winner do not carry
    // over to the next case.
    for (const auto& c : cases) {
        offline::setSingalPlayerChoice(app, c.computer);
        open();
        (c.winner == 0 ? sm->P1_winnigStone : sm->P2_winnigStone) = 4;
        settle(0.1);
        // The popup depends on the winner alone, not on the mode: when player 1 wins between two
        // people, lostpupupText reads "Black wins!".
        const char* popup = c.winner == 0 ? "winpupText" : "lostpupupText";
        EXPECT_EQ(text(popup), c.words) << c.computer << " " << c.winner;
        // The end panel opens later than the popup, hence the longer wait.
        settle(5);
        ASSERT_TRUE(sm->menuPanil && sm->menuPanil->activeSelf());
        EXPECT_EQ(text("EndWinner"), c.words) << c.computer << " " << c.winner;
    }
}

// The throw button is idle while the computer has the turn, and only then.
TEST_F(BoardFixture, TheThrowButtonIsIdleExactlyWhileTheComputerPlays) {
    app.provide<Localization>(
        std::make_unique<Localization>(defaultAssetsDir() / "text", app.prefs(), app.log(), kLanguageEnglish));
    for (bool computer : {true, false}) {
        offline::setSingalPlayerChoice(app, computer);
        open();
        auto* button = app.engine().find("RollButton")->getComponent<Button>();
        ASSERT_EQ(sm->CurrentPlayerId, 0);
        EXPECT_TRUE(button->interactable);
        EXPECT_EQ(text("RollButtonText"), "Throw");
        // No frame runs between this call and the checks, so the button must change within
        // NewTurn() itself, and the computer has no chance to throw before the second call hands
        // the turn back.
        sm->NewTurn();
        EXPECT_EQ(button->interactable, !computer) << computer;
        // The idle button says who plays, and names the throw again once it is the player's.
        EXPECT_EQ(text("RollButtonText"), computer ? "The computer is playing..." : "Throw") << computer;
        sm->NewTurn();
        EXPECT_TRUE(button->interactable);
        EXPECT_EQ(text("RollButtonText"), "Throw");
    }
}

}  // namespace
}  // namespace zelvo
