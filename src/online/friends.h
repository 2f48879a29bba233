// The friend list screen (`FacebookFriendsMenu`): backend friends with names, avatars and online
// marks, challenge and remove, the search field, and the social-network friends to invite for a
// reward. `OnlineManager::GetBackendFriends()` loads the list (friends.cpp); the rows are made by
// the scene's row templates (src/scenes/friends_screen.cpp). The screen registers itself as the
// game state's `facebookFriendsMenu` and sets `openFriendsList` when it wakes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/scene_object.h"
#include "engine/sequence.h"
#include "engine/widgets.h"

namespace zelvo {

class OnlineManager;

// Names longer than 13 characters show their first 12 and "..." (characters, not bytes).
std::string cutFriendName(const std::string& name);

// Makes one row in `list`, with the parts "FriendName", "InviteFriendButton", "Avatar/FriendAvatar"
// and, on backend rows, "DeleteFriend".
using FriendRowTemplate = std::function<SceneObject&(SceneObject& list)>;

class FriendEntryScript : public Component {
  public:
    std::string backendID;
    Ref<Image> statusIndicator;
    Ref<Text> statusIndicatorText;
};

class FacebookFriendsMenu : public Component {
  public:
    Ref<SceneObject> list;
    FriendRowTemplate friendRowTemplate;   // social-network friend
    FriendRowTemplate friendRowTemplate2;  // backend friend
    Ref<SceneObject> friendsMenu;
    Ref<InputField> filterInputField;
    Ref<SceneObject> confirmDialog;
    Ref<Text> confirmDialogText;
    Ref<Button> confirmDialogButton;
    std::vector<Ref<SceneObject>> friendsObjects;
    std::vector<PictureRef> playersAvatars;
    Ref<OnlineManager> onlineManager;

    void awake() override;
    void start() override;

    void addBackendFriends(const std::vector<std::string>& ids, const std::vector<std::string>& names,
                           const std::vector<std::string>& socialIds);
    void updateName(int index, const std::string& name, const std::string& id);
    void updateFriendStatus(int status, const std::string& id);
    void getFriendImageUrl(const std::string& id, Ref<Image> picture, Ref<SceneObject> avatarPart);
    void showFriends();
    void AddFacebookFriend(const std::string& name, const std::string& id, const std::string& url);
    void ChallengeFriend(const std::string& id);
    void RemoveFriend(const std::string& id, const std::string& name, Ref<SceneObject> row);
    void removeFriendRequest(const std::string& id, Ref<SceneObject> row);
    void InviteFriend(const std::string& id);
    void FilterFriends();
    void hideFriends();
    Sequence loadImage(std::string url, Ref<Image> picture);

    bool shown() const { return friendsMenu && friendsMenu->activeSelf(); }
};

}  // namespace zelvo
