/*
 * Fills the profile editor from the game state when it is shown, holds the picked avatar in
 * avatarIndex while the player chooses, and on Save writes the result to the player's record, the
 * game state and the menu's own widgets. Until Save nothing outside the editor changes, so hiding
 * it drops the choice and the next showing starts again from the record.
 */
#include <string>

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "engine/app.h"
#include "engine/log.h"
#include "menu/menu.h"
#include "online/online_manager.h"
#include "online/player_record_ops.h"

namespace zelvo {

namespace {
const Color kChosenBorder = Color::rgb(0x2e9d3a);
}  // namespace

void EditProfileController::onEnable() {
    auto& gm = GameManager::Instance();
    avatarIndex = gm.myPlayerData.GetAvatarIndex();
    if (nameInput) nameInput->setText(gm.nameMy);
    const auto& avatars = builtInAvatars();
    for (auto& choice : avatarButtons) {
        if (choice.index == "fb") {
            // The social-network picture is offered only to players who have one.
            if (choice.object) choice.object->setActive(gm.facebookAvatar != nullptr);
            if (choice.picture) choice.picture->picture = gm.facebookAvatar;
        } else {
            const int i = parseAvatarIndex(choice.index);
            if (choice.picture) choice.picture->picture = avatarAt(avatars, i);
        }
        // Indexes are compared as text, so a record holding "3" marks only a choice whose index is
        // written "3".
        if (choice.border)
            choice.border->color = choice.index == avatarIndex ? kChosenBorder : Color::white();
    }
}

// All borders turn white first, so only the one passed in ends up marked; a null border still
// changes the selection.
void EditProfileController::ClickButton(const std::string& index, Ref<Image> border) {
    avatarIndex = index;
    for (auto& choice : avatarButtons)
        if (choice.border) choice.border->color = Color::white();
    if (border) border->color = kChosenBorder;
}

void EditProfileController::Save() {
    auto& gm = GameManager::Instance();
    const std::string typed = nameInput ? nameInput->text() : std::string();
    switch (hiddenNameCodeOf(typed)) {
        case HiddenNameCode::Admin:
            // A code acts here but does not end the save: the chosen avatar is still stored below.
            gm.setWith_Out_Ads_For_Admin(true);
            prefs::write(app().prefs(), prefs::Admin, 1);
            app().prefs().save();
            break;
        case HiddenNameCode::None:
            break;
    }
    // A code is never shown to other players as a name, and an empty field keeps the old name.
    const bool keepOldName = typed.empty() || isHiddenNameCode(typed);
    const std::string name = keepOldName ? gm.nameMy : typed;
    std::map<std::string, std::string> changes{{MyPlayerData::AvatarIndexKey, avatarIndex}};
    // With no old name either, the name is left out, so the record is not given an empty one.
    if (!name.empty()) changes[MyPlayerData::PlayerName] = name;
    gm.myPlayerData.UpdateUserData(changes);
    gm.nameMy = name;
    if (menuName) menuName->setText(name);
    gm.avatarMy =
        avatarIndex == "fb" ? gm.facebookAvatar : avatarAt(builtInAvatars(), parseAvatarIndex(avatarIndex));
    if (menuAvatar) menuAvatar->picture = gm.avatarMy;
    object().setActive(false);
}

}  // namespace zelvo
