// The friend list of the menu: search field, rows of backend and social-network friends, the
// remove confirmation; and the registration of every social screen with its scene.
#include <string>

#include "config/game_manager.h"
#include "engine/engine.h"
#include "match/game_gui_controller.h"
#include "online/friends.h"
#include "online/online_manager.h"
#include "engine/app.h"
#include "platform/localization.h"
#include "scenes/game_scene.h"
#include "scenes/scene_extras.h"
#include "scenes/social_screens.h"
#include "scenes/ui_kit.h"

namespace zelvo {

namespace {

using namespace ui;

// Row pitch, not row size: the background is 120 high, which leaves a gap of 10 between
// neighbours.
constexpr float kRowHeight = 130;

// One friend row: avatar, name, online mark and the row's buttons.
SceneObject& friendRow(SceneObject& list, bool backendRow) {
    // The count is taken before the new row exists, so the first row is number 0 at y -420 and the
    // fourth is number 3 at -420 + 3 * 130 = -30. Both kinds of row share this count, so an invite
    // row made after two backend rows is "InviteRow2" at -160.
    const auto n = std::to_string(list.children().size());
    const float y = -420.f + kRowHeight * static_cast<float>(list.children().size());
    auto& row = object(&list, list.engine(), (backendRow ? "FriendRow" : "InviteRow") + n, {0, y});
    picture(row, "RowBackground", {0, 0}, {880, 120}, "ui/panel", kCream);
    auto& avatarPart = object(&row, list.engine(), "Avatar", {-370, 0});
    picture(avatarPart, "FriendAvatar", {0, 0}, {100, 100}, "avatars/0");
    avatarPart.setActive(false);
    auto& name = label(row, "FriendName", {-120, 0}, {380, 90}, "", 40, kInk, false);
    name.align = TextAlign::Left;
    button(row, "InviteFriendButton", {200, 0}, {200, 96}, "ui/button_green", backendRow ? "social.play" : "social.invite",
           36);
    // Only backend rows carry a FriendEntryScript, a status mark and a delete button; code that
    // walks the list must expect rows without them.
    if (backendRow) {
        auto& entry = row.addComponent<FriendEntryScript>();
        auto& mark = picture(row, "StatusMark", {-300, 40}, {28, 28}, "ui/round", Color::rgb(0x9a9a9a));
        auto& word = label(row, "StatusText", {-120, 40}, {380, 40}, "social.offline", 26, kInk);
        word.align = TextAlign::Left;
        entry.statusIndicator = refOf(mark);
        entry.statusIndicatorText = refOf(word);
        button(row, "DeleteFriend", {370, 0}, {110, 96}, "ui/button", "X", 40);
    }
    return row;
}

}  // namespace

// Builds both panels hidden, then hands their parts to the menu component. That component sits on
// a holder of its own, outside the shade, so hiding the screen does not switch it off.
void buildFriendsScreen(SceneObject& root) {
    auto& holder = object(&root, root.engine(), "FacebookFriendsMenu", {0, 0});
    auto& menu = holder.addComponent<FacebookFriendsMenu>();
    auto& panel = modalPanel(root, "FriendsMenu", {980, 1500});
    // The panel's parent is the full shade; switching it shows or hides the panel and everything
    // in it together.
    SceneObject* shade = panel.parent();
    label(panel, "FriendsTitle", {0, -660}, {900, 100}, "social.friends", 64, kInk).bold = true;
    auto& searchBack = picture(panel, "FriendsSearch", {0, -540}, {860, 100}, "ui/panel", kCream);
    auto& search = searchBack.object().addComponent<InputField>();
    search.size = {860, 100};
    // Fallback for when no Localization is found; the translated text is read once, here.
    search.placeholder = "Search";
    if (auto* loc = App::current().findSingle<Localization>()) search.placeholder = loc->text("social.search");
    auto& list = object(&panel, root.engine(), "FriendsList", {0, 0});
    auto& close = button(panel, "CloseFriendsButton", {0, 660}, {460, 110}, "ui/button", "social.close", 46);

    auto& confirmPanel = modalPanel(root, "RemoveFriendDialog", {860, 520});
    SceneObject* confirmShade = confirmPanel.parent();
    auto& confirmText = label(confirmPanel, "RemoveFriendText", {0, -90}, {780, 200}, "", 44, kInk, false);
    // No click handler is connected here: the button goes to the menu as confirmDialogButton,
    // while Cancel below merely hides the dialog.
    auto& confirm = button(confirmPanel, "ConfirmRemoveFriendButton", {-200, 140}, {340, 120},
                           "ui/button_green", "social.remove", 46);
    auto& cancel =
        button(confirmPanel, "CancelRemoveFriendButton", {200, 140}, {340, 120}, "ui/button", "social.cancel", 46);
    // Confirm comes first in reading order, so it stands on the left, or on the right in Arabic.
    readsInDirection(confirmPanel, {&confirm.object(), &cancel.object()});
    cancel.onClick.connectForever([confirmShade] { confirmShade->setActive(false); });
    confirmShade->setActive(false);
    backPresses(*shade, close);
    backPresses(*confirmShade, cancel);

    menu.list = list.ref();
    menu.friendsMenu = shade->ref();
    menu.filterInputField = refOf(search);
    menu.confirmDialog = confirmShade->ref();
    menu.confirmDialogText = refOf(confirmText);
    menu.confirmDialogButton = refOf(confirm);
    // The first template makes invite rows, the second backend rows; swapping the flags would swap
    // their buttons and status parts.
    menu.friendRowTemplate = [](SceneObject& l) -> SceneObject& { return friendRow(l, false); };
    menu.friendRowTemplate2 = [](SceneObject& l) -> SceneObject& { return friendRow(l, true); };
    // The handlers stay connected for good, so they hold a Ref and test it before each call.
    Ref<FacebookFriendsMenu> m = refOf(menu);
    search.onValueChanged.connectForever([m](const std::string&) {
        if (m) m->FilterFriends();
    });
    close.onClick.connectForever([m] {
        if (m) m->hideFriends();
    });
    shade->setActive(false);
}

// Stores builders that run while each scene is being built. The game scene runs its extras after
// its board, seat panels and results window, so the controller looked up below already exists by
// then.
void registerSocialScreens(Engine& engine) {
    addSceneExtra(engine, kMenuScene, [](SceneObject& root) {
        buildFriendsScreen(root);
        buildInvitationDialog(root);
    });
    addSceneExtra(engine, kGameScene, [](SceneObject& root) {
        auto* gui = root.getComponentInChildren<GameGUIController>(true);
        // The three match screens take the controller by reference, so without one none of them is
        // built.
        if (!gui) return;
        buildChatPicker(root, *gui);
        buildPlayerCard(root, *gui);
        buildFriendRequestDialog(root, *gui);
    });
}

}  // namespace zelvo
