// The friend list screen and its loading from the backend and the social network.
#include "online/friends.h"

#include <algorithm>
#include <cctype>

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "online/player_record_ops.h"
#include "platform/backend.h"
#include "platform/chat.h"
#include "platform/downloads.h"
#include "platform/json_fields.h"
#include "platform/localized_text.h"
#include "platform/social.h"

namespace zelvo {

namespace {

// Both limits count characters, not bytes. A name of 13 characters stays whole, since "..." after
// 12 would save no room; one of 14 becomes its first 12 plus the dots.
constexpr std::size_t kNameShownWhole = 13;
constexpr std::size_t kNameCutTo = 12;
constexpr double kPictureTimeout = 10;
const Color kOnline = Color::rgb(0x2fbf4a);
const Color kOffline = Color::rgb(0xe0392b);

// Null when the row has no such path or the object there lacks the component. Callers test for it,
// so a row template may leave a part out.
template <class T>
T* part(SceneObject& row, const char* path) {
    auto* o = row.findChild(path);
    return o ? o->getComponent<T>() : nullptr;
}

// Reads the name back from the label, because rows store no name of their own. The label holds
// whatever addBackendFriends, updateName or AddFacebookFriend wrote last.
std::string shownName(SceneObject& row) {
    auto* t = part<Text>(row, "FriendName");
    return t ? t->text() : std::string();
}

// Works byte by byte, so letters that take several UTF-8 bytes are not folded as characters. The
// lambda takes unsigned char because std::tolower is undefined for negative values, which a plain
// char may hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Looked up afresh for each use, since answers arrive later and the screen may be gone by then;
// the result is null in that case. The game state holds the screen as a plain Component, hence the
// cast.
FacebookFriendsMenu* friendsMenu() {
    return dynamic_cast<FacebookFriendsMenu*>(GameManager::Instance().facebookFriendsMenu.get());
}

}  // namespace

std::string cutFriendName(const std::string& name) {
    // Byte offsets where each UTF-8 character starts.
    std::vector<std::size_t> starts;
    // UTF-8 continuation bytes have the form 10xxxxxx, so a byte that fails this test begins a
    // character.
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= kNameShownWhole) return name;
    // starts[12] is the offset of the 13th character, so the cut falls between characters. With 14
    // letters of two bytes each it is 24, which keeps 24 bytes or 12 letters. The length test
    // above guarantees that this entry exists.
    return name.substr(0, starts[kNameCutTo]) + "...";
}

// --- loading

void OnlineManager::GetBackendFriends() {
    auto* b = backend();
    if (!b) return;
    Ref<OnlineManager> self = refOf(*this);
    // The list arrives in two stages: this answer creates the rows without names, then one record
    // request per friend fills in each name through updateName. The callbacks hold a Ref and test
    // it, because the manager may be gone when they run.
    b->getFriends(
        true,
        [self](const std::vector<FriendEntry>& friends) {
            if (!self) return;
            auto& gm = GameManager::Instance();
            auto* records = self->backend();
            // Has to run before friendsIDForStatus is overwritten below. That list is the record
            // of who was added on the previous load; without it those friends could not be taken
            // off the chat client again.
            if (self->chatClient && !gm.friendsIDForStatus.empty())
                self->chatClient->removeFriends(gm.friendsIDForStatus);
            std::vector<std::string> ids, names, presence;
            for (std::size_t i = 0; i < friends.size(); ++i) {
                const auto& f = friends[i];
                ids.push_back(f.playerId);
                // Names are unknown at this point. The empty entry makes addBackendFriends hide
                // the row until updateName delivers the text.
                names.emplace_back();
                presence.push_back(f.playerId);
                // The position ties the later answer to its row: addBackendFriends builds
                // friendsObjects in the order of `ids`, so friend 2 here is friendsObjects[2].
                // Skipping a friend in only one of the two places would put names on the wrong
                // rows.
                const int index = static_cast<int>(i);
                const std::string displayName = f.displayName;
                // Every account's display name is its player id.
                records->getPlayerData(
                    displayName,
                    [index, displayName](const DataEntries& data) {
                        auto it = data.find("PlayerName");
                        if (it == data.end()) return;
                        if (auto* menu = friendsMenu())
                            menu->updateName(index, it->second.value, displayName);
                    },
                    [](const BackendError&) {});
            }
            gm.friendsIDForStatus = presence;
            if (self->chatClient && !presence.empty()) self->chatClient->addFriends(presence);
            auto* menu = friendsMenu();
            if (!menu) return;
            // Must come before the social-network friends are requested, because it empties
            // friendsObjects while AddFacebookFriend appends to it. Backend rows therefore hold
            // the first positions, the ones updateName addresses.
            menu->addBackendFriends(ids, names, {});
            if (prefs::read(self->app().prefs(), prefs::LoggedType) == "Facebook" && self->fbManager)
                self->fbManager->getFacebookInvitableFriends();
            else
                menu->showFriends();
        },
        [self](const BackendError& e) {
            if (self) self->log().write("Backend error: " + e.message);
        });
}

void FacebookManager::getFacebookInvitableFriends() {
    auto* s = app().findSingle<Social>();
    if (!s) return;
    Ref<FacebookManager> self = refOf(*this);
    s->graph("/me/invitable_friends?limit=5000&fields=id,name,picture.width(100).height(100)",
             [self](const GraphResult& r) {
                 if (!self) return;
                 if (!r.error.empty()) {
                     self->log().write("Something went wrong. " + r.error + "  " + r.result.dump());
                     return;
                 }
                 // json::value() throws on anything but an object, so the type is tested first. A
                 // missing "data" gives an empty array; a "data" of another type is caught by the
                 // array check below.
                 const auto data = r.result.is_object() ? r.result.value("data", nlohmann::json::array())
                                                        : nlohmann::json::array();
                 self->log().write("Friends Count: " + std::to_string(data.is_array() ? data.size() : 0));
                 if (!data.is_array()) return;
                 for (const auto& f : data) {
                     if (!f.is_object()) continue;
                     // Gives an empty string for a missing key or a value that is not a string.
                     // contains() comes first because operator[] on a const json with a missing
                     // key is undefined.
                     auto text = [&](const nlohmann::json& j, const char* key) {
                         return j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                                      : std::string();
                     };
                     std::string url;
                     // The address sits at picture.data.url and each level may be missing. The url
                     // then stays empty and AddFacebookFriend starts no download.
                     if (f.contains("picture") && f["picture"].is_object() && f["picture"].contains("data") &&
                         f["picture"]["data"].is_object())
                         url = text(f["picture"]["data"], "url");
                     if (!f.contains("name") || !f["name"].is_string()) continue;
                     if (auto* menu = friendsMenu())
                         menu->AddFacebookFriend(text(f, "name"), text(f, "id"), url);
                 }
             });
}

// --- the screen

void FacebookFriendsMenu::awake() {
    auto& gm = GameManager::Instance();
    gm.facebookFriendsMenu = refAs<Component>(*this);
    // The menu's friends button: entries offer the invitation to a private table.
    gm.openFriendsList = [] {
        auto& g = GameManager::Instance();
        g.setCanIviteFriend(true);
        if (g.onlineManager) g.onlineManager->GetBackendFriends();
    };
}

// Avatars set by the scene are kept; the built-in ones only fill an empty list. addBackendFriends
// repeats this fallback, so it does not depend on start() having run.
void FacebookFriendsMenu::start() {
    onlineManager = GameManager::Instance().onlineManager;
    if (playersAvatars.empty()) playersAvatars = builtInAvatars();
}

void FacebookFriendsMenu::addBackendFriends(const std::vector<std::string>& ids,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>&) {
    if (playersAvatars.empty()) playersAvatars = builtInAvatars();
    // Positions begin at 0 again, so that ids[i] and friendsObjects[i] name the same friend.
    friendsObjects.clear();
    if (friendsMenu) friendsMenu->setActive(true);
    if (!list || !friendRowTemplate2) return;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string id = ids[i];
        const std::string name = i < names.size() ? names[i] : std::string();
        SceneObject& row = friendRowTemplate2(*list);
        if (auto* t = part<Text>(row, "FriendName")) t->setText(cutFriendName(name));
        // An entry script that the template already placed is reused, since it may carry the
        // status indicator references. backendID is the key by which updateFriendStatus finds the
        // row.
        auto& entry = row.getComponent<FriendEntryScript>() ? *row.getComponent<FriendEntryScript>()
                                                            : row.addComponent<FriendEntryScript>();
        entry.backendID = id;
        log().write("ADD LISTENER");
        Ref<FacebookFriendsMenu> self = refOf(*this);
        Ref<SceneObject> rowRef = row.ref();
        if (auto* invite = part<Button>(row, "InviteFriendButton"))
            invite->onClick.connectForever([self, id] {
                if (self) self->ChallengeFriend(id);
            });
        if (auto* remove = part<Button>(row, "DeleteFriend"))
            remove->onClick.connectForever([self, id, name, rowRef] {
                if (self) self->RemoveFriend(id, name, rowRef);
            });
        auto* avatarPart = row.findChild("Avatar");
        auto* avatar = part<Image>(row, "Avatar/FriendAvatar");
        getFriendImageUrl(id, avatar ? refOf(*avatar) : Ref<Image>(),
                          avatarPart ? avatarPart->ref() : Ref<SceneObject>());
        row.transform.scale = {1, 1, 1};
        friendsObjects.push_back(row.ref());
        // Hidden, not left out: the row must keep its position for updateName, which shows it once
        // the name has come.
        if (name.empty()) row.setActive(false);
    }
}

void FacebookFriendsMenu::updateName(int index, const std::string& name, const std::string&) {
    log().write(std::to_string(index) + " -- " + std::to_string(friendsObjects.size()));
    // An answer can arrive after hideFriends emptied the list, so the index may no longer exist.
    // The row itself may be gone too, which the next check covers.
    if (index < 0 || index >= static_cast<int>(friendsObjects.size())) return;
    auto* row = friendsObjects[static_cast<std::size_t>(index)].get();
    if (!row) return;
    row->setActive(true);
    if (auto* t = part<Text>(*row, "FriendName")) t->setText(name);
}

// Status 2 means online and 0 offline; other values leave the marks as they are. The loop does not
// stop at the first match, so rows sharing an id are all updated.
void FacebookFriendsMenu::updateFriendStatus(int status, const std::string& id) {
    for (auto& r : friendsObjects) {
        auto* row = r.get();
        auto* entry = row ? row->getComponent<FriendEntryScript>() : nullptr;
        if (!entry || entry->backendID != id) continue;
        if (status != 0 && status != 2) continue;
        const bool online = status == 2;
        if (entry->statusIndicatorText)
            showWords(*entry->statusIndicatorText, online ? localizedWords("social.online", "Online")
                                                          : localizedWords("social.offline", "Offline"));
        if (entry->statusIndicator) entry->statusIndicator->color = online ? kOnline : kOffline;
    }
}

// The player's record decides the source: an "AvatarIndex" of "fb" means the picture at
// "PlayerAvatarUrl" is downloaded, and another value picks from playersAvatars. With "fb" but no
// address the picture is left unchanged. The avatar part is shown as soon as the record is in,
// before a download ends.
void FacebookFriendsMenu::getFriendImageUrl(const std::string& id, Ref<Image> picture,
                                            Ref<SceneObject> avatarPart) {
    auto* b = app().findSingle<Backend>();
    if (!b) return;
    Ref<FacebookFriendsMenu> self = refOf(*this);
    b->getPlayerData(
        id,
        [self, picture, avatarPart](const DataEntries& data) {
            if (!self) return;
            if (avatarPart) avatarPart->setActive(true);
            auto index = data.find("AvatarIndex");
            const std::string choice = index != data.end() ? index->second.value : std::string();
            if (choice != "fb") {
                if (self->playersAvatars.empty()) {
                    self->log().write("NULLLLL");
                    return;
                }
                if (picture) picture->picture = avatarAt(self->playersAvatars, parseAvatarIndex(choice));
            } else if (auto url = data.find("PlayerAvatarUrl"); url != data.end()) {
                self->startSequence(self->loadImage(url->second.value, picture));
            }
        },
        [self](const BackendError& e) {
            if (self) self->log().write("Data updated error " + e.message);
        });
}

void FacebookFriendsMenu::showFriends() {
    if (friendsMenu) friendsMenu->setActive(true);
}

// Appends behind the backend rows, which leaves their positions intact. The name is already known,
// so the row is not hidden first, and its button leads to InviteFriend, not to ChallengeFriend.
void FacebookFriendsMenu::AddFacebookFriend(const std::string& name, const std::string& id,
                                            const std::string& url) {
    if (name.empty() || !list || !friendRowTemplate) return;
    SceneObject& row = friendRowTemplate(*list);
    if (auto* t = part<Text>(row, "FriendName")) t->setText(cutFriendName(name));
    Ref<FacebookFriendsMenu> self = refOf(*this);
    if (auto* invite = part<Button>(row, "InviteFriendButton"))
        invite->onClick.connectForever([self, id] {
            if (self) self->InviteFriend(id);
        });
    row.transform.scale = {1, 1, 1};
    friendsObjects.push_back(row.ref());
    if (auto* avatar = part<Image>(row, "Avatar/FriendAvatar"); avatar && !url.empty())
        startSequence(loadImage(url, refOf(*avatar)));
}

void FacebookFriendsMenu::ChallengeFriend(const std::string& id) {
    log().write("Challenge friend: " + id);
    hideFriends();
    auto& gm = GameManager::Instance();
    // The challenge carries the stake and the room joined by a semicolon: 500 coins and room
    // "1234" give "500;1234".
    if (gm.onlineManager)
        gm.onlineManager->challengeFriend(id, std::to_string(gm.payoutCoins) + ";" + gm.privateRoomID);
}

// Only asks; the removal waits for the confirm button. The question takes the name from the label
// because the name bound to the row's button dates from the row's creation, when GetBackendFriends
// passes empty names.
void FacebookFriendsMenu::RemoveFriend(const std::string& id, const std::string&, Ref<SceneObject> row) {
    log().write("click");
    if (confirmDialogText)
        showWords(*confirmDialogText,
                  fillIn(localizedWords("social.remove_question", "Remove {name} from your friends?"),
                         "{name}", row ? shownName(*row) : std::string()));
    if (confirmDialog) confirmDialog->setActive(true);
    if (!confirmDialogButton) return;
    // One confirm button serves all rows. Without this, asking about one friend, closing the
    // dialog and then confirming for another would send removal requests for both.
    confirmDialogButton->onClick.disconnectAll();
    Ref<FacebookFriendsMenu> self = refOf(*this);
    confirmDialogButton->onClick.connectForever([self, id, row] {
        if (self) self->removeFriendRequest(id, row);
    });
}

// The dialog closes at once, but the row is hidden only after the backend agrees, so a failed
// request leaves the friend listed. The row keeps its place in friendsObjects, so later positions
// do not shift.
void FacebookFriendsMenu::removeFriendRequest(const std::string& id, Ref<SceneObject> row) {
    log().write("REMOVE CLICK");
    if (confirmDialog) confirmDialog->setActive(false);
    auto* b = app().findSingle<Backend>();
    if (!b) return;
    Ref<FacebookFriendsMenu> self = refOf(*this);
    b->removeFriend(
        id,
        [self, row] {
            if (!self) return;
            self->log().write("Removed friend successfully");
            if (row) row->setActive(false);
        },
        [self](const BackendError& e) {
            if (self) self->log().write("Error removing friend: " + e.message);
        });
}

void FacebookFriendsMenu::InviteFriend(const std::string& id) {
    log().write(id);
    auto* s = app().findSingle<Social>();
    if (!s) return;
    Ref<FacebookFriendsMenu> self = refOf(*this);
    s->appRequest(std::string(StaticStrings::facebookInviteMessage), {id}, [self, id](const GraphResult& r) {
        if (!self) return;
        // A result without "cancelled" counts as not cancelled, which is why the claim below also
        // requires an empty error.
        const bool cancelled = jsonfield::boolOr(r.result, "cancelled", false);
        self->log().write(std::string("RESULT: Cancelled - ") + (cancelled ? "True" : "False"));
        // The reward is the server's to pay: it asks the network whether the invitation went out,
        // and pays once per person invited.
        if (!cancelled && r.error.empty())
            if (auto* om = GameManager::Instance().onlineManager.get()) om->claimInviteReward(id);
        self->log().write("REQUEST RESULT: " + (r.result.is_null() ? std::string() : r.result.dump()));
    });
}

// Keeps rows whose label contains the search text, ignoring case: "NN" finds "Anna". An empty
// search matches each label and so brings filtered rows back.
void FacebookFriendsMenu::FilterFriends() {
    const std::string wanted = lower(filterInputField ? filterInputField->text() : std::string());
    for (auto& r : friendsObjects) {
        auto* row = r.get();
        if (!row) continue;
        const std::string name = shownName(*row);
        // Shown first and then hidden on a mismatch, because an earlier search may have hidden the
        // row. A row whose name has not arrived is not shown here.
        if (!name.empty()) row->setActive(true);
        if (lower(name).find(wanted) == std::string::npos) row->setActive(false);
    }
}

// Clears the search and destroys the rows, so the next load starts from an empty, unfiltered list.
void FacebookFriendsMenu::hideFriends() {
    if (filterInputField) filterInputField->setText("");
    for (auto& r : friendsObjects)
        if (auto* row = r.get()) row->destroy();
    friendsObjects.clear();
    if (friendsMenu) friendsMenu->setActive(false);
}

// The parameters are taken by value because the coroutine outlives the call: a reference to the
// caller's url could dangle after the first wait.
Sequence FacebookFriendsMenu::loadImage(std::string url, Ref<Image> picture) {
    auto* d = app().findSingle<Downloads>();
    if (!d) co_return;
    // Shared with the callback, which may run after this sequence and its frame are gone.
    auto result = std::make_shared<DownloadResult>();
    auto done = std::make_shared<bool>(false);
    d->downloadPicture(url, kPictureTimeout, [result, done](const DownloadResult& r) {
        *result = r;
        *done = true;
    });
    // The wait looks at the flag through a plain pointer: the frame keeps `done` alive, and a
    // temporary with a reference count in a co_await operand is not safe with every compiler.
    const bool* finished = done.get();
    co_await until([finished] { return *finished; }, 0.05);
    // The Image may have vanished during the wait, and a download without a picture keeps the one
    // already shown.
    if (picture && result->picture) picture->picture = result->picture;
}

}  // namespace zelvo
