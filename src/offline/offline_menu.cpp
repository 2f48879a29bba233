/*
 * Runs the offline menu: the player's choices go to the shared GameManager, the language to
 * Localization, and the toggle and first-time help states to the stored preferences. Components
 * set themselves up in awake or start and afterwards react to buttons and toggle signals. Device,
 * Localization and AudioOut are looked up as optional, so a missing one turns the action into a
 * no-op or a false result. The settings and the game manager object each keep one instance per
 * app, registered in KeptMenuObjects.
 */
#include "offline/offline_menu.h"

#include "config/deployment.h"
#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "engine/app.h"
#include "engine/audio.h"
#include "platform/device.h"
#include "platform/localization.h"

namespace zelvo {

namespace {
// The kept objects of one device.
struct KeptMenuObjects {
    Ref<setingMenu> settings;
    Ref<MyGameManager> gameManager;
};

void setLanguage(App& app, int language) {
    if (auto* loc = app.findSingle<Localization>()) loc->setLanguage(language);
}

bool open(App& app, const std::string& url) {
    auto* device = app.findSingle<Device>();
    return device && device->openUrl(url);
}
}  // namespace

// ------------------------------------------------------------ MenuManager

void MenuManager::setIsOnePlayer(bool one) {
    isOnePlayer_ = one;
    auto& gm = GameManager::Instance();
    if (one) {
        gm.DoSingalGame();
    } else {
        gm.DoTwoPlayerGame();
    }
}

void MenuManager::SetArabic() {
    setLanguage(app(), kLanguageArabic);
    GameManager::Instance().Ar_Lang = true;
}
void MenuManager::SetEnglish() {
    setLanguage(app(), kLanguageEnglish);
    GameManager::Instance().Ar_Lang = false;
}
void MenuManager::SetItalian() { setLanguage(app(), kLanguageItalian); }
void MenuManager::SetJapanese() { setLanguage(app(), kLanguageJapanese); }
void MenuManager::SetTurkey() { setLanguage(app(), kLanguageTurkish); }

bool MenuManager::GoToDerrowFacebook() { return open(app(), app().single<DeploymentSettings>().authorsSocialPage); }
bool MenuManager::GoToDerrowYouTube() { return open(app(), app().single<DeploymentSettings>().authorsVideoPage); }
bool MenuManager::GoToKestin() { return open(app(), app().single<DeploymentSettings>().authorsStudioPage); }

// Shows the current language on the toggles first and connects the listeners afterwards, so the
// silent set-up calls cannot count as a player's choice. Does nothing unless both toggles are
// there. Without a Localization the language is taken as English.
void MenuManager::IsOnePlayer() {
    Toggle* ar = arabic.get();
    Toggle* en = english.get();
    if (!ar || !en) return;
    Prefs& p = app().prefs();
    auto* loc = app().findSingle<Localization>();
    const int language = loc ? loc->playerLanguage() : kLanguageEnglish;
    // The pair starts as the current language has it: that toggle on and fixed, the other free.
    const bool arabicNow = language == kLanguageArabic;
    ar->setIsOnWithoutNotify(arabicNow);
    // The toggle that is on is locked, so the player can leave a language only by choosing the
    // other one, never by switching both off.
    ar->interactable = !arabicNow;
    en->setIsOnWithoutNotify(!arabicNow);
    en->interactable = arabicNow;

    if (language != kLanguageArabic && prefs::read(p, prefs::ARAlanguage) == 1) {
        ar->setIsOn(false);
        en->interactable = false;
        ar->interactable = true;
        log().write("Its not Arabic");
    }
    // Old listeners go first, so running this again does not leave two handlers writing the same
    // preference.
    ar->onValueChanged.disconnectAll();
    arabicListener_ = ar->onValueChanged.connect([this](bool on) {
        Toggle* a = arabic.get();
        Toggle* e = english.get();
        if (!a || !e) return;
        // The stored value is inverted: 0 means this toggle is on, 1 means it is off. The English
        // preference works the same way.
        prefs::write(app().prefs(), prefs::ARAlanguage, on ? 0 : 1);
        if (!on) {
            e->setIsOn(true);
        } else {
            // Switching English off runs its own listener, which then only stores englanguage as
            // 1. Choosing Arabic therefore ends with ARAlanguage 0 and englanguage 1.
            e->setIsOn(false);
            SetArabic();
            e->interactable = true;
            a->interactable = false;
        }
    });
    if (prefs::read(p, prefs::englanguage) == 1) {
        en->setIsOn(false);
        log().write("Its  Arabic");
    }
    en->onValueChanged.disconnectAll();
    englishListener_ = en->onValueChanged.connect([this](bool on) {
        Toggle* a = arabic.get();
        Toggle* e = english.get();
        if (!a || !e) return;
        prefs::write(app().prefs(), prefs::englanguage, on ? 0 : 1);
        if (on) {
            e->interactable = false;
            a->interactable = true;
            // The lock on English and the release of Arabic are set before this call, which in
            // turn makes the Arabic listener store ARAlanguage as 1.
            a->setIsOn(false);
            SetEnglish();
        }
    });
}

// ------------------------------------------------------------ levels

void levels::Level001() { engine().loadScene("Ara_GameBourd"); }
void levels::Level002() { engine().loadScene("MainMenu"); }
void levels::Exit() {
    if (auto* device = app().findSingle<Device>()) device->quit();
}

// ------------------------------------------------------------ FirstTimePlay

void FirstTimePlay::start() {
    intToBool = prefs::read(app().prefs(), prefs::intToBool);
    auto* panel = firstTimePanal.get();
    // Only a stored 1 hides the help; with any other value the panel opens and testFirstTime keeps
    // its value.
    if (intToBool == 1) {
        testFirstTime = false;
        if (panel) panel->setActive(false);
    } else if (panel) {
        panel->setActive(true);
    }
}

void FirstTimePlay::OncleckFolse() {
    if (auto* panel = firstTimePanal.get()) panel->setActive(false);
    testFirstTime = false;
    intToBool = 1;
    prefs::write(app().prefs(), prefs::intToBool, 1);
}

// Leaves the stored preference alone, so help reopened this way is hidden again at the next start.
void FirstTimePlay::OnCleckTrue() {
    if (auto* panel = firstTimePanal.get()) panel->setActive(true);
}

// ------------------------------------------------------------ connition

void connition::start() {
    const bool offline = GameManager::Instance().offlineMode;
    for (auto& ref : NoInternetImages) {
        SceneObject* marker = ref.get();
        if (!marker) continue;
        marker->setActive(offline);
        if (SceneObject* owner = marker->parent())
            if (auto* b = owner->getComponent<Button>()) b->interactable = !offline;
    }
}

bool connition::GoToDerrowFacebook() { return open(app(), app().single<DeploymentSettings>().makersGamingPage); }

// ------------------------------------------------------------ decorations

void MenuEffect::start() {
    auto* img = object().getComponent<zelvo::Image>();
    if (img) img->setEnabled(false);
    const float delay = random().range(0.f, 1.f);
    invoke("show", delay, [this] {
        // The components are looked up again when the delay ends, as they may have changed since
        // start.
        if (auto* i = object().getComponent<zelvo::Image>()) i->setEnabled(true);
        if (auto* anim = object().getComponent<Animator>()) {
            anim->speed = random().range(0.1f, 0.3f);
            anim->play("Menu_Effect");
        }
    });
}

void animationGIFScripte::update() {
    auto* img = Image.get();
    // An empty list must stop here, since its size is the divisor below.
    if (!img || animatedImages.empty()) return;
    const auto n = static_cast<long long>(animatedImages.size());
    // The fraction is cut off before the wrap: with 8 pictures at speed 5, 2.5 seconds give 12.5,
    // then 12, then picture 4.
    const auto index = static_cast<long long>(time() * speed) % n;
    img->picture = animatedImages[static_cast<std::size_t>(index)];
}

// ------------------------------------------------------------ settings

Ref<setingMenu> setingMenu::instance() { return App::current().single<KeptMenuObjects>().settings; }

// The first instance to awake is kept; a later one destroys its own object and must return before
// it can replace the kept ref.
void setingMenu::MakeSingleton() {
    auto& kept = app().single<KeptMenuObjects>();
    if (kept.settings && kept.settings.get() != this) {
        // The kept one already plays; this copy's sounds must not start again.
        for (auto* sound : object().getComponents<AudioSource>()) sound->playOnAwake = false;
        object().destroy();
        return;
    }
    kept.settings = refOf(*this);
    // Only an object without a parent is handed to the engine to keep; one with a parent is
    // registered but not handed over.
    if (!object().parent()) engine().keepAcrossScenes(object());
}

void setingMenu::start() {
    if (!audioMixer) audioMixer = app().findSingle<AudioOut>();
}

void setingMenu::setMasterVolume(float v) {
    // The value is recorded even when there is no audio output to receive it.
    masterValue = v;
    if (audioMixer) audioMixer->setMasterVolume(v);
}

void setingMenu::setMusicVolume(float v) {
    musicValue = v;
    if (audioMixer) audioMixer->setMusicVolume(v);
}

void setingMenu::SetQuality(int level) {
    if (auto* device = app().findSingle<Device>()) device->setQualityLevel(level);
}

Ref<MyGameManager> MyGameManager::Instance() { return App::current().single<KeptMenuObjects>().gameManager; }

// Follows the same first-one-wins rule as setingMenu::MakeSingleton, with its own ref in
// KeptMenuObjects.
void MyGameManager::awake() {
    auto& kept = app().single<KeptMenuObjects>();
    if (kept.gameManager && kept.gameManager.get() != this) {
        object().destroy();
        return;
    }
    kept.gameManager = refOf(*this);
    if (!object().parent()) engine().keepAcrossScenes(object());
}

}  // namespace zelvo
