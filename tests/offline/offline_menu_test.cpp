// The offline menu's logic, headless: player count, the language pair, first-time help,
// online-only markers, the kept objects and the volume settings.
#include <gtest/gtest.h>

#include "config/deployment.h"

#include "config/game_manager.h"
#include "engine/app.h"
#include "engine/paths.h"
#include "offline/offline_menu.h"
#include "platform/local/desktop_device.h"
#include "platform/localization.h"
#include "scenes/main_menu.h"

namespace zelvo {
namespace {

// Members are destroyed in reverse order, so the scope ends before the App it refers to. The raw
// device pointer is only borrowed: the App owns the device from SetUp on, and tests read through
// the pointer what the menu asked of the device.
struct MenuFixture : ::testing::Test {
    App app;
    App::Scope scope{app};
    DesktopDevice* device = nullptr;

    void SetUp() override {
        auto owned = std::make_unique<DesktopDevice>(app.log());
        // The pointer has to be taken before the move below, which leaves the local owner empty.
        device = owned.get();
        app.provide<Device>(std::move(owned));
        app.engine().registerScene("Ara_GameBourd", [](Engine& e) { e.createObject("Board"); });
    }
    // May be called again within a test to return to the menu. Localization is provided on the
    // first call only, so a language chosen earlier survives the reopening and a later
    // systemLanguage argument has no effect.
    void openMenu(int systemLanguage = kLanguageEnglish) {
        if (!app.findSingle<Localization>())
            app.provide<Localization>(std::make_unique<Localization>(defaultAssetsDir() / "text", app.prefs(),
                                                                     app.log(), systemLanguage));
        registerMainMenuScene(app.engine());
        app.engine().loadScene("MainMenu");
        app.tick(0.02);
        app.tick(0.02);  // start hooks
    }
    // Looks the object up by name on each call, so after the menu is reopened a test reaches the
    // component of the present scene and not one remembered from before.
    template <class T>
    T& the(const char* name) {
        auto obj = app.engine().find(name);
        EXPECT_TRUE(obj) << name;
        return *obj->getComponent<T>();
    }
    Toggle& arabic() { return the<Toggle>("ArabicToggle"); }
    Toggle& english() { return the<Toggle>("EnglishToggle"); }
    // Two ticks follow the tap, as in openMenu, so that a scene change or a new panel is in place
    // before the next check.
    void tapAndTick(const char* name) {
        app.engine().tap(app.engine().find(name));
        app.tick(0.02);
        app.tick(0.02);
    }
};

// The two-player game comes first so that the last check cannot pass on a flag nobody touched: the
// one-player button itself has to turn IsSingalPlayer back on.
TEST_F(MenuFixture, PlayerCountChoiceReachesTheBoardAfterATwoPlayerGame) {
    openMenu();
    tapAndTick("TwoPlayerButton");
    EXPECT_EQ(app.engine().activeSceneName(), "Ara_GameBourd");
    EXPECT_FALSE(GameManager::Instance().IsSingalPlayer);
    openMenu();
    tapAndTick("OnePlayerButton");
    EXPECT_EQ(app.engine().activeSceneName(), "Ara_GameBourd");
    EXPECT_TRUE(GameManager::Instance().IsSingalPlayer) << "back in the menu, one player means the computer";
}

// The rule for the pair: exactly one toggle is on, and that one cannot be pressed. The player can
// therefore change the language only by pressing the other toggle and can never switch both off.
TEST_F(MenuFixture, SwitchingArabicOnKeepsThePairConsistent) {
    openMenu();
    EXPECT_TRUE(english().isOn());
    EXPECT_FALSE(english().interactable);
    EXPECT_FALSE(arabic().isOn());
    EXPECT_TRUE(arabic().interactable);

    tapAndTick("ArabicToggle");
    EXPECT_TRUE(GameManager::Instance().Ar_Lang);
    EXPECT_TRUE(arabic().isOn());
    EXPECT_FALSE(arabic().interactable);
    EXPECT_FALSE(english().isOn());
    EXPECT_TRUE(english().interactable);
    // The stored switches run opposite to the toggles: 0 marks the selected language and 1 the
    // other. Reading with a default of -1 keeps a missing key from passing for a stored 0.
    EXPECT_EQ(app.prefs().getInt("ARAlanguage", -1), 0);
    EXPECT_EQ(app.prefs().getInt("englanguage", -1), 1);
    EXPECT_EQ(app.findSingle<Localization>()->language(), kLanguageArabic);
    EXPECT_EQ(app.prefs().getInt("locale", -1), kLanguageArabic);

    tapAndTick("EnglishToggle");
    EXPECT_FALSE(GameManager::Instance().Ar_Lang);
    EXPECT_TRUE(english().isOn());
    EXPECT_FALSE(english().interactable);
    EXPECT_FALSE(arabic().isOn());
    EXPECT_TRUE(arabic().interactable);
    EXPECT_EQ(app.prefs().getInt("ARAlanguage", -1), 1);
    EXPECT_EQ(app.prefs().getInt("englanguage", -1), 0);

    tapAndTick("EnglishToggle");  // the selected language's toggle cannot be pressed
    EXPECT_TRUE(english().isOn());
}

// The language pair reads in the screen's direction, at start and as soon as the player switches.
TEST_F(MenuFixture, TheLanguageTogglesAreMirroredForArabic) {
    // Compares positions with each other instead of fixed coordinates, so the layout may move as
    // long as its order holds. It relies on the label being the first child of its toggle; the
    // label's x is relative to the toggle, negative when the box is at the right.
    auto laidOut = [&](bool rightToLeft) {
        const float arX = app.engine().find("ArabicToggle")->transform.position.x;
        const float enX = app.engine().find("EnglishToggle")->transform.position.x;
        EXPECT_EQ(arX > enX, rightToLeft) << "Arabic first in reading order";
        for (Toggle* t : {&arabic(), &english()}) {
            EXPECT_EQ(t->checkBoxAtRight, rightToLeft) << t->object().name();
            auto* label = t->object().children().front()->getComponent<Text>();
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->align, rightToLeft ? TextAlign::Right : TextAlign::Left);
            EXPECT_EQ(label->object().transform.position.x < 0, rightToLeft) << "the label on the box's far side";
        }
    };
    openMenu();
    laidOut(false);
    tapAndTick("ArabicToggle");
    laidOut(true);
    tapAndTick("EnglishToggle");
    laidOut(false);
    // The taps above check the mirroring of a menu already open; reopening in each language checks
    // the layout built at start.
    openMenu();
    laidOut(false);
    tapAndTick("ArabicToggle");
    openMenu();
    laidOut(true);
}

// The switches have to be stored before the menu opens, since they are read at start. A stored
// ARAlanguage of 1 means Arabic is not selected.
TEST_F(MenuFixture, StoredLanguageSwitchesAreReadAtStart) {
    app.prefs().setInt("ARAlanguage", 1);
    openMenu();
    EXPECT_TRUE(app.log().contains("Its not Arabic"));
    EXPECT_FALSE(arabic().isOn());
    EXPECT_TRUE(english().isOn());

    // The Localization made by the first openMenu is still in use, so storing the locale alone
    // would not reach it; the language is also set on the live object.
    app.prefs().setInt("englanguage", 1);
    app.prefs().setInt("locale", kLanguageArabic);
    app.findSingle<Localization>()->setLanguage(kLanguageArabic);
    openMenu();
    EXPECT_TRUE(app.log().contains("Its  Arabic"));
    EXPECT_TRUE(arabic().isOn()) << "reopened in Arabic, the Arabic toggle is the selected one";
    EXPECT_FALSE(english().isOn());
}

// A missing key counts as never dismissed. Closing the panel stores 1, which stops only the
// automatic showing: the help button still opens it.
TEST_F(MenuFixture, HelpShowsUntilDismissedOnce) {
    openMenu();
    EXPECT_TRUE(app.engine().find("HelpPanel")) << "no 'intToBool' stored: the help is shown";
    tapAndTick("HelpCloseButton");
    EXPECT_FALSE(app.engine().find("HelpPanel"));
    EXPECT_EQ(app.prefs().getInt("intToBool"), 1);
    openMenu();
    EXPECT_FALSE(app.engine().find("HelpPanel")) << "it never shows by itself again";
    tapAndTick("HelpButton");
    EXPECT_TRUE(app.engine().find("HelpPanel"));
}

TEST_F(MenuFixture, OnlineOnlyButtonsAreMarkedAndDisabledInOfflineMode) {
    // Offline runs first and online last, because the tap after the loop needs a menu whose video
    // button can be pressed.
    for (bool offline : {true, false}) {
        GameManager::Instance().offlineMode = offline;
        openMenu();
        for (const char* b : {"SocialButton", "VideoButton", "GamesButton"}) {
            auto button = app.engine().find(b);
            ASSERT_TRUE(button);
            EXPECT_EQ(button->getComponent<Button>()->interactable, !offline) << b;
            // The marker is named after its button, for example VideoButtonOffline. It has to
            // exist in both modes; only its active state follows the mode.
            auto* marker = button->findChild(std::string(b) + "Offline");
            ASSERT_NE(marker, nullptr);
            EXPECT_EQ(marker->activeSelf(), offline) << b;
        }
    }
    tapAndTick("VideoButton");
    EXPECT_EQ(device->lastOpenedUrl(), "https://zelvo.example.org/videos");
}

TEST_F(MenuFixture, KeptObjectsStayOnePerDevice) {
    openMenu();
    auto firstSettings = setingMenu::instance();
    auto firstManager = MyGameManager::Instance();
    ASSERT_TRUE(firstSettings);
    ASSERT_TRUE(firstManager);
    openMenu();
    // A further tick, so that a second copy, had the reload made one, gets time to go before the
    // components are counted.
    app.tick(0.02);
    EXPECT_TRUE(firstSettings.sameAs(setingMenu::instance()));
    EXPECT_TRUE(firstSettings.alive());
    EXPECT_EQ(app.engine().findComponents<setingMenu>().size(), 1u);
    EXPECT_EQ(app.engine().findComponents<MyGameManager>().size(), 1u);
    // The handle from the first menu must still do its work after the reload. 0.25 is exact in
    // binary, so comparing the floats for equality is sound.
    firstSettings->setMasterVolume(0.25f);
    EXPECT_EQ(firstSettings->masterValue, 0.25f);
    firstSettings->SetQuality(0);
    EXPECT_EQ(device->qualityLevel(), 0);
}

// No is tried before Yes: once a quit request is recorded, a later check that none was made would
// tell nothing.
TEST_F(MenuFixture, ExitAsksFirstAndOnlyYesAsksTheDeviceToQuit) {
    openMenu();
    tapAndTick("ExitButton");
    EXPECT_FALSE(device->quitRequested());
    tapAndTick("ExitConfirmNo");
    EXPECT_FALSE(device->quitRequested());
    tapAndTick("ExitButton");
    tapAndTick("ExitConfirmYes");
    EXPECT_TRUE(device->quitRequested());
}

// Text is looked up in the chosen language, then in English, and a key found in neither comes back
// as itself. Setting a language also stores it under the locale key.
TEST(Localization, MissingTablesAndKeysFallBackToEnglish) {
    App app;
    Localization loc(defaultAssetsDir() / "text", app.prefs(), app.log(), kLanguageTurkish);
    EXPECT_EQ(loc.language(), kLanguageTurkish) << "the device's language when none was chosen";
    EXPECT_EQ(loc.text("menu.one_player"), "One player") << "no Turkish table: English";
    loc.setLanguage(kLanguageArabic);
    EXPECT_EQ(loc.text("menu.one_player"), "لاعب واحد");
    EXPECT_EQ(loc.text("no.such.key"), "no.such.key");
    EXPECT_EQ(app.prefs().getInt("locale"), kLanguageArabic);
}

TEST_F(MenuFixture, TheLinkIconsSayWhetherTheirPageWentToABrowser) {
    struct Case {
        const char* icon;
        // A pointer to member lets each row name the setting it changes, so one loop serves all
        // three icons.
        std::string DeploymentSettings::*page;
        const char* address;
        const char* words;
    };
    // The middle row holds a file address instead of a web page, so it must end in the failure
    // notice; the other two must report success.
    const Case cases[] = {
        {"VideoButton", &DeploymentSettings::authorsVideoPage, "https://zelvo.example.org/videos",
         "Opening the page in your browser"},
        {"SocialButton", &DeploymentSettings::authorsSocialPage, "file:///etc/passwd", "No browser could open the page"},
        {"GamesButton", &DeploymentSettings::makersGamingPage, "https://zelvo.example.org/games",
         "Opening the page in your browser"},
    };
    for (const auto& c : cases) {
        // The address is set before the menu opens. From the second row on, reopening must also
        // clear the notice left by the row before, which the check ahead of the tap confirms.
        app.single<DeploymentSettings>().*c.page = c.address;
        openMenu();
        ASSERT_FALSE(app.engine().find("MainMenuNoticePlate")) << "no notice before a tap";
        tapAndTick(c.icon);
        ASSERT_TRUE(app.engine().find("MainMenuNoticePlate")) << c.icon;
        EXPECT_EQ(the<Text>("MainMenuNoticeText").text(), c.words) << c.icon;
    }
    // 200 ticks of 0.02 make 4 seconds, within which the notice of the last row must have gone.
    for (int i = 0; i < 200; ++i) app.tick(0.02);
    EXPECT_FALSE(app.engine().find("MainMenuNoticePlate")) << "the notice goes away by itself";
}

}  // namespace
}  // namespace zelvo
