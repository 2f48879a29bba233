/*
 * Builds the online menu as one canvas: a top bar, a panel of start buttons, and dialogs laid over
 * them. Each build function lays out its widgets, stores refs to them in a controller component
 * such as InitMenuScript, and connects button taps to that controller's methods. What the next
 * game will be is kept in the GameManager singleton, where taps write the mode, type and fee
 * before a match is started. Order matters in buildMenuScene: a dialog has to exist before the
 * lookup by name that wires its opening button, and the guard gets its list of start buttons only
 * after they have been made.
 */
#include "scenes/menu_scene.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ads/ads.h"
#include "config/game_manager.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "menu/menu.h"
#include "menu/store.h"
#include "online/control_avatars.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "online/player_record_ops.h"
#include "online/wallet_counter.h"
#include "platform/device.h"
#include "platform/localized_text.h"
#include "scenes/scene_extras.h"
#include "scenes/store_screen.h"
#include "scenes/ui_kit.h"
#include "scenes/waiting_screen.h"

namespace zelvo {

namespace {

using namespace ui;

// No handle for disconnecting comes back, so whatever fn captures by reference must live as long
// as the button can be clicked. The callers here capture components and objects of the same
// canvas, or hold copies.
void onTap(Button& b, std::function<void()> fn) {
    b.onClick.connectForever(std::move(fn));
}

// Closes the quick starts while the waiting screen covers the menu.
class MenuStartsGuard : public Component {
  public:
    // Empty until buildMenuScene fills it near its end, so until then update() has nothing to do.
    // The refs are tested before use, which lets a destroyed button drop out quietly.
    std::vector<Ref<Button>> starts;
    // Writes the flag in both directions on each run, so a start button disabled by other code is
    // enabled again as long as the waiting screen is away.
    void update() override {
        const bool open = !waiting();
        for (auto& b : starts)
            if (b) b->interactable = open;
    }
    // Quiet while every start already is as the waiting screen says.
    long long quietTicks(double, long long limit) override {
        // This is the same test as in update() and has to change with it. One button out of step
        // gives 0, so the update that corrects it is not put off.
        const bool open = !waiting();
        for (auto& b : starts)
            if (b && b->interactable != open) return 0;
        // Nothing in update() depends on time, so the full limit can be granted.
        return limit;
    }

  private:
    // Without a waiting screen registered in GameManager the answer is no, which leaves the starts
    // open.
    static bool waiting() {
        auto& gm = GameManager::Instance();
        return gm.controlAvatars && gm.controlAvatars->shown();
    }
};

// A screen with the show and hide clips of its transition.
WindowTransitionController& withTransition(SceneObject& screen) {
    // Both components go on the screen object itself, and the controller reaches the clips through
    // its animator ref. The caller keeps the returned controller for its close button, which calls
    // HideScreen where simpler dialogs just switch themselves off.
    auto& anim = screen.addComponent<Animator>();
    anim.clips = {{"ShowScreen", 0.2}, {"HideScreen", 0.15}};
    auto& t = screen.addComponent<WindowTransitionController>();
    t.animator = refOf(anim);
    return t;
}

// An input box on a panel.
InputField& input(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size,
                  const std::string& placeholder) {
    // The field sits on the same object as its background picture, so hiding or moving that one
    // object takes both along. The size is given twice because the picture and the field each hold
    // their own.
    auto& bg = picture(parent, name, at, size, "ui/panel", kCream);
    auto& in = bg.object().addComponent<InputField>();
    in.size = size;
    // The placeholder arrives as a text key, not as finished words. An empty key skips the lookup
    // and leaves the field without a hint.
    in.placeholder = placeholder.empty() ? std::string() : localizedWords(placeholder);
    return in;
}

// buildMenuScene creates the notice under this name and showMenuNotice looks it up by the same
// name.
constexpr const char* kMenuNotice = "MenuNotice";

// The lookup happens at the time of the call, so taps can be wired before the notice has been
// built. If it is absent, nothing is shown.
void showMenuNotice(SceneObject& root, const std::string& key) {
    if (auto* o = root.findChild(kMenuNotice))
        if (auto* n = o->getComponent<Notice>()) n->show(key);
}

// Makes a red message line that starts switched off. The object is returned rather than its text
// because callers only need to switch it on and off.
SceneObject& hiddenLabel(SceneObject& parent, const std::string& name, Vec2 at, const std::string& key) {
    auto& t = label(parent, name, at, {800, 70}, key, 38, Color::rgb(0xb3261e));
    t.object().setActive(false);
    return t.object();
}

// The mode of the next quick game: the chosen one is drawn in gold. The modes stand in the
// order of the configuration screen's toggles.
void buildModeButtons(SceneObject& panel) {
    struct ModeChoice {
        const char* name;
        const char* label;
        MyGameMode mode;
    };
    // buildMenuScene finds these buttons again by name to arrange them for Arabic, so a name
    // changed here must be changed there too.
    static const ModeChoice modes[] = {{"ModeClassicButton", "online.mode_classic", MyGameMode::Classic},
                                       {"ModeQuickButton", "online.mode_quick", MyGameMode::Quick},
                                       {"ModeMasterButton", "online.mode_master", MyGameMode::Master}};
    // Shared by the three tap handlers. The first handler is made when only one image is in the
    // list, but since all of them hold the same vector, a later tap sees all three.
    auto marks = std::make_shared<std::vector<Ref<Image>>>();
    // The centres fall at x 220, 540 and 860, and with a width of 290 that leaves a gap of 30
    // between neighbours.
    for (int i = 0; i < 3; ++i) {
        auto& b = button(panel, modes[i].name, {220.f + 320.f * static_cast<float>(i), 470}, {290, 100},
                         "ui/button", modes[i].label, 40);
        auto* img = b.object().getComponent<Image>();
        // A button without an image still adds an empty ref, which keeps position k in the list
        // matched to button k.
        marks->push_back(img ? refOf(*img) : Ref<Image>());
        const MyGameMode mode = modes[i].mode;
        // Each tap repaints the whole row, so the button that was gold before turns white again
        // without anyone having to remember which it was.
        onTap(b, [marks, i, mode] {
            GameManager::Instance().mode = mode;
            for (int k = 0; k < 3; ++k)
                if (auto* m = (*marks)[static_cast<std::size_t>(k)].get())
                    m->color = k == i ? kGold : Color::white();
        });
    }
    // GameManager already holds a mode when the menu is built, so the matching button has to start
    // out gold. This waits until the list of images is complete.
    for (int i = 0; i < 3; ++i)
        if (modes[i].mode == GameManager::Instance().mode)
            if (auto* m = (*marks)[static_cast<std::size_t>(i)].get()) m->color = kGold;
}

// The heading over a group of the menu's buttons.
Text& groupHeading(SceneObject& panel, const std::string& name, float y, const std::string& words) {
    // The label is created without a key and filled afterwards, because callers pass finished
    // words, in one case with an amount already set into them.
    auto& t = label(panel, name, {540, y}, {1000, 50}, "", 36, kGold, false);
    t.bold = true;
    showWords(t, words);
    return t;
}

// One screen serves two-player, four-player and private games. It is opened through
// InitMenuScript::ShowGameConfiguration with the type, and the start button then looks at the type
// held in GameManager.
GameConfigrationController& buildGameConfiguration(SceneObject& root, SetMyData& setMyData) {
    auto& panel = modalPanel(root, "GameConfigurationScreen", {940, 1240});
    // modalPanel returns the inner panel, while the object that is shown and hidden is its parent.
    // Controller and transition therefore go on the parent, and the other dialogs here follow the
    // same pattern.
    SceneObject& screen = *panel.parent();
    auto& gc = screen.addComponent<GameConfigrationController>();
    auto& transition = withTransition(screen);
    gc.setMyData = refOf(setMyData);
    auto& title = label(panel, "ConfigTitleText", {0, -500}, {860, 110}, "", 68, kInk, false);
    title.bold = true;
    gc.TitleText = refOf(title);
    label(panel, "ConfigModeLabel", {0, -410}, {860, 70}, "online.mode", 44, kInk);
    const char* toggles[] = {"ClassicModeToggle", "QuickModeToggle", "MasterModeToggle"};
    const char* keys[] = {"online.mode_classic", "online.mode_quick", "online.mode_master"};
    const bool rtl = showsArabic();
    for (int i = 0; i < 3; ++i) {
        // The rows land at y -320, -220 and -120. In Arabic the offset from the middle changes
        // sign, from -80 to 80, and the toggle itself is told to run from the right.
        auto& t = toggle(panel, toggles[i], {rtl ? 80.f : -80.f, -320.f + 100.f * static_cast<float>(i)},
                         {520, 84}, keys[i], rtl);
        // The caption is a child named after its toggle, for example "ClassicModeToggleLabel". It
        // is looked up here only to change its colour.
        if (auto* l = t.object().findChild(std::string(toggles[i]) + "Label"))
            if (auto* text = l->getComponent<Text>()) text->color = kInk;
        gc.Toggles.push_back(refOf(t));
    }
    label(panel, "ConfigBidLabel", {0, -20}, {860, 70}, "online.entry_fee", 44, kInk);
    auto& minus = button(panel, "BidMinusButton", {-300, 90}, {160, 120}, "ui/button", "-", 72);
    auto& bid = picture(panel, "BidBox", {0, 90}, {340, 120}, "ui/panel", kCream);
    auto& bidText = label(bid.object(), "BidText", {0, 0}, {320, 110}, "", 50, kInk, false);
    bidText.bold = true;
    auto& plus = button(panel, "BidPlusButton", {300, 90}, {160, 120}, "ui/button", "+", 72);
    gc.MinusButton = refOf(minus);
    gc.PlusButton = refOf(plus);
    gc.bidText = refOf(bidText);
    onTap(minus, [&gc] { gc.DecreaseBid(); });
    onTap(plus, [&gc] { gc.IncreaseBid(); });
    auto& start =
        button(panel, "ConfigStartButton", {0, 260}, {600, 140}, "ui/button_green", "online.start", 56);
    onTap(start, [&gc] {
        // For a private room this is the button that creates one.
        if (GameManager::Instance().type == MyGameType::Private) gc.setCreatedProvateRoom();
        gc.startGame();
    });
    auto& join =
        button(panel, "ConfigJoinByCodeButton", {0, 410}, {600, 120}, "ui/button", "online.join_code", 46);
    // Starts hidden and without a tap action. buildMenuScene connects it through this ref once the
    // dialog for entering a code exists.
    gc.privateRoomJoin = join.object().ref();
    join.object().setActive(false);
    auto& close = button(panel, "ConfigCloseButton", {0, 520}, {420, 110}, "ui/button", "menu.close", 46);
    // The back key goes through the close button, so both ways out run the same hide transition.
    backPresses(*panel.parent(), close);
    onTap(close, [&transition] { transition.HideScreen(); });
    screen.setActive(false);
    return gc;
}

SceneObject& buildTableSelection(SceneObject& root, InitMenuScript& menu) {
    auto& panel = modalPanel(root, "TableSelectScreen", {940, 1400});
    SceneObject& screen = *panel.parent();
    label(panel, "TablesTitle", {0, -600}, {860, 110}, "online.tables", 68, kInk).bold = true;
    // What a table's "2 × 500" says.
    label(panel, "TablesHint", {0, -520}, {860, 60}, "online.tables_hint", 38, kInk);
    struct Table {
        const char* name;
        // Holds the number of seats, whatever the name says: it is printed in front of the fee, as
        // in "2 × 500".
        int tableNumber;
        int fee;
    };
    // Seats and fee of each table; the last one is the high table, only offered online.
    static const Table tables[] = {{"Table2Seats500Button", 2, 500},
                                   {"Table2Seats10kButton", 2, 10000},
                                   {"Table4Seats2000Button", 4, 2000},
                                   {"Table4Seats50kButton", 4, 50000},
                                   {"TheMillButton", 4, 1000000}};
    // The five rows get y -430, -260, -90, 80 and 250. At a height of 130 that leaves 40 between
    // them, and the last ends well above the close button at 600.
    float y = -430;
    for (const auto& t : tables) {
        const std::string text = std::to_string(t.tableNumber) + " × " + formatAmount(t.fee);
        auto& b = button(panel, t.name, {0, y}, {700, 130}, "ui/button_green", "", 50);
        label(b.object(), std::string(t.name) + "Text", {0, 0}, {660, 130}, text, 50, kCream, false).bold =
            true;
        // No tap is connected here. The button's seats and fee travel with this component instead,
        // so they must be set for each table.
        auto& sel = b.object().addComponent<SelectedTabluButtonClicked>();
        sel.tableNumber = t.tableNumber;
        sel.fee = t.fee;
        // The menu gets a ref to this one button so that it can be switched on later. It keeps its
        // place in the column while hidden, and the other rows do not move when it appears.
        if (std::string(t.name) == "TheMillButton") {
            menu.theMillButton = b.object().ref();
            b.object().setActive(false);
        }
        y += 170;
    }
    auto& back = button(panel, "TablesBackButton", {0, 600}, {420, 110}, "ui/button", "menu.close", 46);
    backPresses(*panel.parent(), back);
    onTap(back, [&menu] { menu.backToMenuFromTableSelect(); });
    screen.setActive(false);
    return screen;
}

// Unlike most dialogs here, this one is opened through a menu method, showChangeDialog, so the
// menu is given refs to the shade, the input and both error lines.
void buildChangeNameDialog(SceneObject& root, InitMenuScript& menu) {
    auto& panel = modalPanel(root, "ChangeNameDialog", {900, 720});
    SceneObject& shade = *panel.parent();
    label(panel, "ChangeNameTitle", {0, -260}, {800, 90}, "online.change_name", 56, kInk).bold = true;
    auto& in = input(panel, "NewNameInput", {0, -110}, {720, 120}, "");
    in.contentType = ContentType::Name;
    // The profile editor's name field has the same content type and the same limit of 24. Change
    // the two together, or a name accepted in one place will not fit in the other.
    in.characterLimit = 24;
    menu.newNameInput = refOf(in);
    // Both messages are placed at the same spot, so only one of them may be visible at a time.
    menu.nameTooShortText = hiddenLabel(panel, "NameTooShortText", {0, 10}, "online.name_too_short").ref();
    menu.nameNotAllowedText =
        hiddenLabel(panel, "NameNotAllowedText", {0, 10}, "online.name_not_allowed").ref();
    auto& ok =
        button(panel, "ChangeNameConfirmButton", {0, 140}, {460, 130}, "ui/button_green", "online.save", 52);
    onTap(ok, [&menu] { menu.changeUserName(); });
    auto& close = button(panel, "ChangeNameCloseButton", {0, 280}, {460, 110}, "ui/button", "menu.close", 46);
    backPresses(*panel.parent(), close);
    onTap(close, [&shade] { shade.setActive(false); });
    menu.changeNameDialog = shade.ref();
    shade.setActive(false);
}

// Returns nothing: buildMenuScene finds the screen by its name, hands the controller the top bar's
// name and picture, and connects the button that opens it.
void buildProfileEditor(SceneObject& root) {
    auto& panel = modalPanel(root, "EditProfileScreen", {980, 1500});
    SceneObject& screen = *panel.parent();
    auto& editor = screen.addComponent<EditProfileController>();
    auto& transition = withTransition(screen);
    label(panel, "EditProfileTitle", {0, -650}, {880, 100}, "online.profile", 64, kInk).bold = true;
    auto& in = input(panel, "ProfileNameInput", {0, -520}, {760, 120}, "");
    in.contentType = ContentType::Name;
    in.characterLimit = 24;
    editor.nameInput = refOf(in);
    // The social-network picture first (shown only to players who have one), then the built-ins.
    std::vector<std::string> indexes{"fb"};
    // Built-in pictures are numbered from 0, but because "fb" comes first each of them stands one
    // place later in the grid than its number.
    for (std::size_t i = 0; i < builtInAvatars().size(); ++i) indexes.push_back(std::to_string(i));
    // Three columns, filled row by row. For example k = 4 is the built-in "3": 4 % 3 = 1 gives x
    // 0, and 4 / 3 = 1 gives y -80.
    for (std::size_t k = 0; k < indexes.size(); ++k) {
        const float x = -300.f + 300.f * static_cast<float>(k % 3);
        const float y = -330.f + 250.f * static_cast<float>(k / 3);
        const std::string name = indexes[k] == "fb" ? "AvatarChoiceFb" : "AvatarChoice" + indexes[k];
        auto& border = picture(panel, name, {x, y}, {220, 220}, "ui/round");
        auto& pic = picture(border.object(), name + "Picture", {0, 0}, {180, 180}, "");
        // The button is added to the round border by hand rather than through button(), so its
        // size has to be set here as well.
        auto& b = border.object().addComponent<Button>();
        b.size = {220, 220};
        const std::string index = indexes[k];
        Ref<Image> borderRef = refOf(border);
        // The index and the border ref are captured by value because the loop's locals are gone by
        // the time of a tap. The record stored below holds the same two values, which ties a click
        // to its entry.
        onTap(b, [&editor, index, borderRef] { editor.ClickButton(index, borderRef); });
        editor.avatarButtons.push_back({border.object().ref(), refOf(pic), borderRef, index});
    }
    auto& save =
        button(panel, "ProfileSaveButton", {-220, 640}, {400, 130}, "ui/button_green", "online.save", 52);
    onTap(save, [&editor] { editor.Save(); });
    auto& close = button(panel, "ProfileCloseButton", {220, 640}, {400, 130}, "ui/button", "menu.close", 46);
    // In Arabic the pair is mirrored so that save is still read first. No axis is passed because
    // positions on a modal panel count from its centre, unlike those on the menu panel.
    readsInDirection(panel, {&save.object(), &close.object()});
    backPresses(*panel.parent(), close);
    onTap(close, [&transition] { transition.HideScreen(); });
    screen.setActive(false);
}

// No button of the menu opens this prompt. The ratePrompt ref handed to InitMenuScript is the way
// to it, and both answers go back to that script.
void buildRatePrompt(SceneObject& root, InitMenuScript& menu) {
    auto& panel = modalPanel(root, "RatePrompt", {860, 560});
    label(panel, "RatePromptText", {0, -120}, {780, 180}, "online.rate_text", 46, kInk);
    auto& rate = button(panel, "RateButton", {-200, 150}, {360, 120}, "ui/button_green", "online.rate", 48);
    onTap(rate, [&menu] { menu.QuitApp(); });
    auto& later = button(panel, "RateLaterButton", {200, 150}, {360, 120}, "ui/button", "online.later", 48);
    readsInDirection(panel, {&rate.object(), &later.object()});
    backPresses(*panel.parent(), later);
    onTap(later, [&menu] { menu.closeRatePrompt(); });
    menu.ratePrompt = panel.parent()->ref();
    panel.parent()->setActive(false);
}

void buildFeedbackDialog(SceneObject& root, InitMenuScript& menu) {
    auto& panel = modalPanel(root, "FeedbackDialog", {920, 900});
    SceneObject& shade = *panel.parent();
    label(panel, "FeedbackTitle", {0, -360}, {820, 90}, "online.feedback", 56, kInk).bold = true;
    auto& topic = input(panel, "FeedbackTopicInput", {0, -230}, {780, 110}, "online.feedback_topic");
    // Together with the limit of 4096 on the message, this bounds the length of what a player can
    // type before sendFeedback is called.
    topic.characterLimit = 256;
    auto& message = input(panel, "FeedbackMessageInput", {0, -40}, {780, 220}, "online.feedback_message");
    message.characterLimit = 4096;
    menu.feedbackTopic = refOf(topic);
    menu.feedbackMessage = refOf(message);
    auto& sent = label(panel, "FeedbackSentText", {0, 120}, {800, 70}, "online.feedback_sent", 40, kInk);
    // Begins hidden. The menu script holds the ref, so it can show the line once a message has
    // gone out.
    sent.object().setActive(false);
    menu.feedbackSentText = sent.object().ref();
    auto& send =
        button(panel, "FeedbackSendButton", {0, 240}, {460, 130}, "ui/button_green", "online.send", 52);
    onTap(send, [&menu] { menu.sendFeedback(); });
    auto& close = button(panel, "FeedbackCloseButton", {0, 380}, {460, 110}, "ui/button", "menu.close", 46);
    backPresses(*panel.parent(), close);
    onTap(close, [&shade] { shade.setActive(false); });
    shade.setActive(false);
}

void buildRewardDialog(SceneObject& root, InitMenuScript& menu) {
    auto& panel = modalPanel(root, "RewardDialog", {860, 520});
    SceneObject& shade = *panel.parent();
    menu.rewardDialogText =
        refOf(label(panel, "RewardDialogText", {0, -110}, {780, 120}, "", 50, kInk, false));
    auto& watch =
        button(panel, "WatchVideoButton", {-200, 140}, {360, 120}, "ui/button_green", "online.watch", 48);
    SceneObject* rootObject = &root;
    onTap(watch, [&menu, &shade, rootObject] {
        // The dialog goes away before the video is asked for, so it is not left standing over the
        // menu afterwards.
        shade.setActive(false);
        const auto& hooks = menuAds(menu.app());
        // The hook may be unset, which counts as no video. The question is asked before
        // ShowRewardedAd so that the answer describes the moment of the tap and not what is left
        // after the call.
        const bool ready = hooks.videoReady && hooks.videoReady();
        menu.ShowRewardedAd();
        // No video to watch right now: the player is told so rather than left waiting.
        if (!ready) showMenuNotice(*rootObject, "ads.no_video");
    });
    auto& close = button(panel, "RewardCloseButton", {200, 140}, {360, 120}, "ui/button", "menu.close", 48);
    backPresses(*panel.parent(), close);
    onTap(close, [&shade] { shade.setActive(false); });
    readsInDirection(panel, {&watch.object(), &close.object()});
    shade.setActive(false);
}

SceneObject& buildSettingsScreen(SceneObject& root) {
    auto& panel = modalPanel(root, "SettingsScreen", {920, 1000});
    SceneObject& screen = *panel.parent();
    auto& settings = screen.addComponent<SettingsWindowController>();
    auto& transition = withTransition(screen);
    label(panel, "SettingsTitle", {0, -390}, {820, 100}, "menu.settings", 64, kInk).bold = true;
    struct Switch {
        const char* name;
        const char* key;
        // Points to the controller field that receives this toggle, which lets one loop fill five
        // fields with different names.
        Ref<Toggle> SettingsWindowController::*field;
    };
    static const Switch switches[] = {
        {"SoundsToggle", "settings.sounds", &SettingsWindowController::Sounds},
        {"VibrationsToggle", "settings.vibrations", &SettingsWindowController::Vibrations},
        {"NotificationsToggle", "settings.notifications", &SettingsWindowController::Notifications},
        {"FriendsRequestsToggle", "settings.friend_requests", &SettingsWindowController::FriendsRequests},
        {"PrivateRoomRequestsToggle", "settings.private_rooms",
         &SettingsWindowController::PrivateRoomRequests}};
    // The toggles stand at y -270, -150, -30, 90 and 210, so a sixth would land at 330 and crowd
    // the close button at 400.
    float y = -270;
    for (const auto& s : switches) {
        auto& t = toggle(panel, s.name, {0, y}, {760, 90}, s.key, showsArabic());
        // Sets the starting position without raising the change event, so building the screen does
        // not count as the player flipping a switch.
        t.setIsOnWithoutNotify(true);
        if (auto* l = t.object().findChild(std::string(s.name) + "Label"))
            if (auto* text = l->getComponent<Text>()) text->color = kInk;
        // The member access s.field binds tighter than .*, so this assigns to the field of
        // settings that the table row points to.
        settings.*s.field = refOf(t);
        y += 120;
    }
    auto& close = button(panel, "SettingsCloseButton", {0, 400}, {420, 110}, "ui/button", "menu.close", 46);
    backPresses(*panel.parent(), close);
    onTap(close, [&transition] { transition.HideScreen(); });
    screen.setActive(false);
    return screen;
}

// Quick and table games start at the cheapest table.
void startTable(MyGameType type) {
    auto& gm = GameManager::Instance();
    // Type, fee and JoinedByID are all written before the start, so nothing from an earlier
    // private game carries over. The mode is left alone, as the mode buttons have already set it.
    gm.type = type;
    // The heading above the quick starts prints this same value, so the fee named there and the
    // fee used here must come from one place.
    gm.payoutCoins = StaticStrings::bidValues[0];
    gm.JoinedByID = false;
    // Matchmaking starts through this manager. With only the online manager present the attempt is
    // just logged, and with neither the tap has no effect.
    if (gm.facebookManager)
        gm.facebookManager->startRandomGame();
    else if (gm.onlineManager)
        gm.onlineManager->log().write("Matchmaking needs the sign-in controller");
}

// Skips the configuration screen: the room is classic, quick or master according to the mode
// button chosen last, at the lowest fee.
void createPrivateRoom(SetMyData& me) {
    auto& gm = GameManager::Instance();
    gm.type = MyGameType::Private;
    gm.payoutCoins = StaticStrings::bidValues[0];
    gm.JoinedByID = false;
    auto& om = gm.onlineManager;
    // Gives up without a room if there is no online manager, a search is already running, or the
    // fee cannot be paid. The null test has to come first because the other two call through the
    // pointer. The type and fee set above stay written even then.
    if (!om || om->isMatchmaking() || !om->canPayEntryFee(gm.payoutCoins)) return;
    me.MatchPlayer();
    om->CreatePrivateRoom();
}

}  // namespace

// Only ties the scene's name to its builder. The widgets are made when the engine calls
// buildMenuScene.
void registerMenuScene(Engine& engine) {
    engine.registerScene(kMenuScene, buildMenuScene);
}

// Positions directly under the canvas or its panels are on a 1080 by 1920 page with y growing
// downwards, which is why 540 is the middle. The modal panels count from their own centre instead.
void buildMenuScene(Engine& e) {
    // First, so the menu's opening interstitial finds it; a later opening's copy goes away.
    e.createObject("AdsManager").addComponent<AdsManager>();
    auto& root = object(nullptr, e, "Canvas", {0, 0});
    picture(root, "Background", {540, 960}, {1080, 1920}, "ui/background");
    // This script and the two components below share the canvas object with everything they
    // control, so the tap handlers further down can capture them by reference.
    auto& menu = root.addComponent<InitMenuScript>();
    auto& guard = root.addComponent<MenuStartsGuard>();
    auto& me = root.addComponent<SetMyData>();

    // The top bar: picture (opens the profile editor), name and coins, friends and settings.
    auto& top = object(&root, e, "TopBar", {0, 0});
    auto& avatarFrame = picture(top, "MyAvatarButton", {120, 130}, {180, 180}, "ui/round");
    auto& avatar = picture(avatarFrame.object(), "MyAvatarImage", {0, 0}, {150, 150}, "avatars/0");
    auto& avatarButton = avatarFrame.object().addComponent<Button>();
    avatarButton.size = {180, 180};
    menu.avatarImage = refOf(avatar);
    menu.myAvatarObject = avatar.object().ref();
    auto& name = label(top, "PlayerNameText", {470, 95}, {520, 80}, "", 54, kCream, false);
    name.bold = true;
    auto& coins = label(top, "CoinsText", {470, 170}, {520, 64}, "", 46, kGold, false);
    menu.nameText = refOf(name);
    menu.myNameObject = name.object().ref();
    menu.coinsText = refOf(coins);
    // The caption is aligned right and ends at 330 + 120 = 450; the number is aligned left and
    // begins at 560 - 100 = 460. They stay 10 apart however long either gets.
    auto& gemsCaption = label(top, "GemsCaption", {330, 235}, {240, 50}, "store.gems", 34, kCream);
    gemsCaption.align = TextAlign::Right;
    auto& gems = label(top, "GemsText", {560, 235}, {200, 50}, "0", 40, kGold, false);
    gems.align = TextAlign::Left;
    // InitMenuScript gets a ref to the coins text but not to this one, which belongs to its own
    // counter component. The "0" stands until that writes a value.
    auto& gemsCounter = gems.object().addComponent<UpdateCoinsFrameValue>();
    gemsCounter.IsGems = true;
    gemsCounter.label = refOf(gems);
    auto& friends = iconButton(top, "FriendsButton", {840, 130}, 130, "ui/icon_people");
    onTap(friends, [&menu] { menu.showFacebookFriends(); });
    auto& settingsButton = iconButton(top, "SettingsButton", {980, 130}, 130, "ui/icon_settings");

    auto& title = label(root, "MenuTitle", {540, 320}, {1000, 140}, "menu.title", 110, kGold);
    title.bold = true;
    // The title hangs on the canvas and not on the menu panel, so switching the panel off does not
    // hide it. The menu script needs this separate ref to reach it.
    menu.gameTitle = title.object().ref();

    // The first screen: the quick starts keep their names for scripted players and tests.
    auto& panel = object(&root, e, "MenuPanel", {0, 0});
    // Holds the mode buttons, the starts and the small actions, so switching off this one object
    // removes them together while the top bar stays.
    menu.menuPanel = panel.ref();
    buildModeButtons(panel);
    // Three groups, each under a heading that says what its buttons do alike: start at once at the
    // cheapest table, choose the mode and fee first, or play in a private room.
    groupHeading(panel, "PlayNowHeading", 566,
                 fillIn(localizedWords("online.group_now"), "{coins}", formatAmount(StaticStrings::bidValues[0])));
    // The two columns are centred at 300 and 780 with a width of 460. They cover 70 to 530 and 550
    // to 1010, which is even about the middle at 540.
    auto& quick =
        button(panel, "QuickGameButton", {300, 655}, {460, 120}, "ui/button_green", "online.now_two", 48);
    onTap(quick, [] { startTable(MyGameType::TwoPlayer); });
    auto& four =
        button(panel, "FourPlayersButton", {780, 655}, {460, 120}, "ui/button_green", "online.now_four", 48);
    onTap(four, [] { startTable(MyGameType::FourPlayer); });
    menu.fourPlayersButton = four.object().ref();
    groupHeading(panel, "SetUpHeading", 776, localizedWords("online.group_setup"));
    auto& twoConfig =
        button(panel, "TwoPlayersGameButton", {300, 865}, {460, 120}, "ui/button", "online.setup_two", 42);
    // The type crosses as a plain int because the same method also serves the online manager's
    // callback, which passes an int.
    onTap(twoConfig, [&menu] { menu.ShowGameConfiguration(static_cast<int>(MyGameType::TwoPlayer)); });
    auto& fourConfig =
        button(panel, "FourPlayersGameButton", {780, 865}, {460, 120}, "ui/button", "online.setup_four", 42);
    onTap(fourConfig, [&menu] { menu.ShowGameConfiguration(static_cast<int>(MyGameType::FourPlayer)); });
    // The flag hides just the set-up button at this point. The quick four-player button is handed
    // to the menu script through fourPlayersButton.
    if (!StaticStrings::isFourPlayerModeEnabled) fourConfig.object().setActive(false);
    groupHeading(panel, "PrivateHeading", 986, localizedWords("online.group_private"));
    auto& priv =
        button(panel, "PrivateRoomButton", {195, 1075}, {320, 120}, "ui/button", "online.private_new", 34);
    onTap(priv, [&me] { createPrivateRoom(me); });
    auto& privConfig =
        button(panel, "PrivateGameButton", {540, 1075}, {320, 120}, "ui/button", "online.private_setup", 34);
    onTap(privConfig, [&menu] { menu.ShowGameConfiguration(static_cast<int>(MyGameType::Private)); });
    // Gets its tap action near the end of the function, once the dialog it opens has been built.
    auto& code =
        button(panel, "JoinByCodeEntryButton", {885, 1075}, {320, 120}, "ui/button", "online.join_code", 34);
    auto& tables =
        button(panel, "TablesButton", {300, 1250}, {460, 120}, "ui/button", "online.more_tables", 44);
    onTap(tables, [&menu] { menu.showSelectTableScene(false); });
    auto& offline =
        button(panel, "OfflineButton", {780, 1250}, {460, 120}, "ui/button", "online.play_offline", 44);
    onTap(offline, [&menu] { menu.playOffline(); });
    // Each row reads from the right in Arabic: the first mode, the two-seat game first.
    readsInDirection(panel,
                     {panel.findChild("ModeClassicButton"), panel.findChild("ModeQuickButton"),
                      panel.findChild("ModeMasterButton"), &quick.object(), &four.object(), &twoConfig.object(),
                      &fourConfig.object(), &priv.object(), &privConfig.object(), &code.object(), &tables.object(),
                      &offline.object()},
                     540);

    // Smaller actions along the bottom.
    struct Small {
        const char* name;
        const char* key;
        float x, y;
    };
    // The order is relied on below, where the buttons are picked out by position.
    static const Small smalls[] = {{"ChangeNameButton", "online.change_name", 200, 1470},
                                   {"FeedbackButton", "online.feedback", 540, 1470},
                                   {"StoreButton", "online.store", 880, 1470},
                                   {"VideoRewardButton", "online.video", 200, 1640},
                                   {"LinkAccountButton", "online.link", 540, 1640},
                                   {"SwitchUserButton", "online.switch_user", 880, 1640}};
    std::vector<Button*> small;
    for (const auto& s : smalls)
        small.push_back(&button(panel, s.name, {s.x, s.y}, {320, 130}, "ui/button", s.key, 36));
    {
        std::vector<SceneObject*> row;
        for (auto* b : small) row.push_back(&b->object());
        readsInDirection(panel, row, 540);
    }
    // These indexes follow the rows of the table above. Moving or inserting a row there without
    // adjusting them would connect taps to the wrong buttons.
    auto& changeName = *small[0];
    auto& feedback = *small[1];
    auto& store = *small[2];
    auto& video = *small[3];
    auto& link = *small[4];
    auto& switchUser = *small[5];
    // The amount's centre lies 85 below that of a button 130 high, so it shows just under the
    // lower edge. It starts empty, and the menu script writes it through the ref.
    menu.videoRewardText =
        refOf(label(video.object(), "VideoRewardAmountText", {0, 85}, {300, 50}, "", 36, kGold, false));
    menu.linkRewardText =
        refOf(label(link.object(), "LinkRewardAmountText", {0, 85}, {300, 50}, "", 36, kGold, false));
    menu.facebookLinkButton = link.object().ref();
    SceneObject* rootObject = &root;
    // The store screen is looked up at each tap, so it may join the canvas after this button is
    // wired. If there is none, only showAdStore runs.
    onTap(store, [&menu, rootObject] {
        menu.showAdStore();
        if (auto* screen = rootObject->findChild(kStoreScreen))
            if (auto* s = screen->getComponent<StoreScreen>()) s->open();
    });
    // Linking needs the add-login form; until the menu has one the button says it is coming.
    onTap(link, [&menu, rootObject] {
        if (menu.linkCanvas)
            menu.LinkToFacebook();
        else
            showMenuNotice(*rootObject, "online.soon_link");
    });
    onTap(switchUser, [&menu] { menu.switchUser(); });

    // Screens over the menu, hidden until opened.
    auto& config = buildGameConfiguration(root, me);
    menu.gameConfiguration = refOf(config);
    // The online manager belongs to GameManager and not to this scene, so it may call back after
    // the menu is gone. That is why these handlers hold refs and test them, where the button taps
    // can capture directly.
    if (auto* om = GameManager::Instance().onlineManager.get()) {
        Ref<InitMenuScript> m = refOf(menu);
        Ref<GameConfigrationController> c = refOf(config);
        om->showGameConfiguration = [m](int type) {
            if (m) m->ShowGameConfiguration(type);
        };
        om->startGameWithFriend = [c] {
            if (c) c->startGameWithFriend();
        };
    }
    menu.tableSelectScreen = buildTableSelection(root, menu).ref();
    buildChangeNameDialog(root, menu);
    onTap(changeName, [&menu] { menu.showChangeDialog(); });
    buildProfileEditor(root);
    {
        // The refs to the top bar's name and picture let the editor reach what the menu displays,
        // so the bar need not be rebuilt after a change.
        auto* editor = root.findChild("EditProfileScreen");
        auto* ctrl = editor ? editor->getComponent<EditProfileController>() : nullptr;
        if (ctrl) {
            ctrl->menuName = refOf(name);
            ctrl->menuAvatar = refOf(avatar);
        }
        onTap(avatarButton, [editor] {
            if (editor) editor->setActive(true);
        });
    }
    menu.myAvatarObject = avatar.object().ref();
    buildFeedbackDialog(root, menu);
    if (auto* fd = root.findChild("FeedbackDialog")) onTap(feedback, [fd] { fd->setActive(true); });
    buildRewardDialog(root, menu);
    if (auto* rd = root.findChild("RewardDialog")) onTap(video, [rd] { rd->setActive(true); });
    auto& settings = buildSettingsScreen(root);
    onTap(settingsButton, [&settings] { settings.setActive(true); });
    buildRatePrompt(root, menu);

    auto& waiting = buildWaitingScreen(root);
    auto& dialog = buildJoinByCodeDialog(root);
    dialog.GameConfiguration = config.object().ref();
    SceneObject* dialogObject = &dialog.object();
    // Opened from the menu, the dialog starts from a classic private game, whatever was chosen
    // before. Opened from the configuration screen, as wired just below, it leaves the mode and
    // type as they are.
    const auto openCodeDialog = [dialogObject] {
        auto& gm = GameManager::Instance();
        gm.mode = MyGameMode::Classic;
        gm.type = MyGameType::Private;
        dialogObject->setActive(true);
    };
    onTap(code, openCodeDialog);
    if (auto* configJoin = config.privateRoomJoin.get())
        if (auto* b = configJoin->getComponent<Button>())
            onTap(*b, [dialogObject] { dialogObject->setActive(true); });
    auto& shortage = buildShortageDialog(root);

    menu.shortageDialog = shortage.ref();
    // The menu script and the waiting screen now refer to the same canvas and back button, so a
    // change made by one is seen by the other.
    menu.matchPlayers = waiting.matchPlayersCanvas;
    menu.matchPlayersBackButton = waiting.backButton;
    // These eight are closed while the waiting screen is up. The offline button is not among them
    // and stays tappable. A new button that starts or sets up an online game belongs in this list.
    guard.starts = {refOf(quick),     refOf(four),       refOf(priv),       refOf(code),
                    refOf(twoConfig), refOf(fourConfig), refOf(privConfig), refOf(tables)};
    notice(root, kMenuNotice, {540, 1810});

    // The back key: on the waiting screen, whichever of its back and cancel buttons shows; on the
    // dialogs without a close button, away with the dialog; on the menu itself, the exit question.
    if (SceneObject* canvas = waiting.matchPlayersCanvas.get()) {
        // A ref is held so that a back press arriving after the waiting screen is destroyed ends
        // at the test below.
        Ref<ControlAvatars> w = refOf(waiting);
        onBack(*canvas, [w] {
            if (!w) return;
            // The button and its parents must be active and it must accept taps, so the back key
            // cannot do what a finger could not.
            auto shownButton = [](Button* b) { return b && b->object().activeInHierarchy() && b->interactable; };
            // backButton refers to an object, so its button has to be fetched. The two cancel
            // fields already refer to buttons.
            Button* back = w->backButton ? w->backButton->getComponent<Button>() : nullptr;
            // The first usable button in this order is clicked and the loop ends, so one press
            // never triggers two of them. If none is usable, the press does nothing.
            for (Button* b : {back, w->cancelGameButton.get(), w->CancelButton.get()})
                if (shownButton(b)) return b->click();
        });
    }
    onBack(*dialogObject, [dialogObject] { dialogObject->setActive(false); });
    SceneObject* shortageObject = &shortage;
    onBack(shortage, [shortageObject] { shortageObject->setActive(false); });
    // Called after the menu's own screens are in place, so the extras can find them on the canvas.
    runSceneExtras(e, kMenuScene, root);
    auto& exitQuestion = confirmDialog(root, "ExitConfirm", "confirm.exit", [] {
        // Quitting goes through the Device component. If the app has none, confirming leaves it
        // running.
        if (auto* device = App::current().findSingle<Device>()) device->quit();
    });
    onBack(root, [&exitQuestion] {
        // Children added to the canvas after the build would come behind the question in the
        // sibling order. Moving it to the end at each press keeps it last before it is shown.
        exitQuestion.setAsLastSibling();
        exitQuestion.setActive(true);
    });
}

}  // namespace zelvo
