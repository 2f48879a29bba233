// The invitation dialog of the menu and the friend-request dialog of the board.
#include "online/invitations.h"

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "engine/app.h"
#include "online/control_avatars.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "online/presence.h"
#include "platform/backend.h"
#include "platform/localized_text.h"

namespace zelvo {

namespace {

void play(const Ref<Animator>& a, const char* clip) {
    if (a) a->play(clip);
}

// Both calls are skipped together when no waiting screen is registered, so a caller may use this
// from a scene that has none.
void openWaitingScreen() {
    auto& gm = GameManager::Instance();
    if (!gm.controlAvatars) return;
    gm.controlAvatars->reset();
    gm.controlAvatars->showMyData();
}

}  // namespace

// --- private-room invitation

void InvitationListener::awake() {
    // Both dialogs write this one field, typed as the base Component, so the dialog that woke last
    // is the one it holds.
    GameManager::Instance().invitationDialog = refAs<Component>(*this);
}

bool InvitationListener::shown() const {
    return window && window->activeSelf();
}

void InvitationListener::showInvitationDialog(int, const std::string& name, const std::string& id,
                                              const std::string& room, int) {
    // Any stored value other than 0 refuses invitations. The return comes before any field is
    // touched, so an invitation accepted earlier keeps waiting for its own room.
    if (prefs::read(app().prefs(), prefs::EnablePrivateRoomRequestes) != 0) {
        log().write("Invitations OFF");
        return;
    }
    auto& gm = GameManager::Instance();
    // An earlier accepted invitation may still be waiting for its old room to be left. Without
    // this reset update() would join the new `roomName` although nobody accepted it.
    leftRoom = false;
    Joined = false;
    int fee = invitedFee;
    if (auto* rt = app().findSingle<Realtime>())
        for (const auto& listed : rt->roomList())
            if (listed.name == room) fee = privateRoomFee(listed.props);
    if (payoutCoinsText) payoutCoinsText->setText(formatAmount(fee));
    show(rejectButton, true);
    show(acceptButton, true);
    show(okButton, false);
    senderID = id;
    roomName = room;
    type = "invited";
    if (text) showWords(*text, name + (gm.Ar_Lang ? AraReading : En));
    show(window, true);
    play(animator, "InvitationDialogShow");
}

// Any word other than "accepted" only closes the dialog. Accepting either joins at once or, from
// inside a room, leaves the rest to update().
void InvitationListener::hideDialog(const std::string& a) {
    play(animator, "InvitationDialogHide");
    show(window, false);
    if (a != "accepted") return;
    auto& gm = GameManager::Instance();
    gm.type = MyGameType::Private;
    gm.JoinedByID = true;
    auto* rt = app().findSingle<Realtime>();
    if (rt && rt->currentRoom()) {
        // The join follows once the service has taken this player out of the old room.
        leftRoom = true;
        rt->leaveRoom();
        return;
    }
    // A search still looking for a room would end up seating the player there as well.
    if (gm.onlineManager) gm.onlineManager->stopSearching();
    JoinRoom(a);
}

// True only between leaving the old room and joining the new one; `Joined` makes it a single
// chance. The header's quietTicks asks the same question, so the frames stay quiet until then.
bool InvitationListener::readyToJoin() {
    if (!leftRoom || Joined) return false;
    auto& gm = GameManager::Instance();
    auto* rt = app().findSingle<Realtime>();
    return gm.onlineManager && gm.onlineManager->isInMaster && rt && !rt->currentRoom();
}

void InvitationListener::update() {
    if (!readyToJoin()) return;
    auto& gm = GameManager::Instance();
    // Leaving the old room reset the match state; the accepted invitation still stands.
    gm.type = MyGameType::Private;
    gm.JoinedByID = true;
    // Set before the join, so that the next frame's update() does not ask for the same room again.
    Joined = true;
    JoinRoom("accepted");
}

// Writes the fee into the shared match state even when the player cannot pay it. It also answers
// false without an online manager.
bool InvitationListener::takeRoomFee() {
    auto& gm = GameManager::Instance();
    gm.payoutCoins = invitedFee;
    if (auto* rt = app().findSingle<Realtime>())
        for (const auto& listed : rt->roomList())
            if (listed.name == roomName) gm.payoutCoins = privateRoomFee(listed.props);
    return gm.onlineManager && gm.onlineManager->canPayEntryFee(gm.payoutCoins);
}

void InvitationListener::JoinRoom(const std::string& a) {
    if (a != "accepted") return;
    log().write("Trying to join room: " + roomName);
    // This also guards `om` below, which is used unchecked: takeRoomFee answers true only when the
    // manager exists.
    if (!takeRoomFee()) return;
    auto& gm = GameManager::Instance();
    auto& om = gm.onlineManager;
    om->joinRoomByCode(roomName);
    // hideDialog and update both set these two values before calling, so an accepted invitation
    // takes this branch.
    if (gm.type == MyGameType::Private && gm.JoinedByID) {
        log().write("Joined by id!");
        openWaitingScreen();
    } else if (gm.type == MyGameType::Private) {
        log().write("Joined and created");
        om->CreatePrivateRoom();
        openWaitingScreen();
    } else if (gm.facebookManager) {
        gm.facebookManager->startRandomGame();
    }
}

// --- friend request of a match

void InvitationListener2::awake() {
    GameManager::Instance().invitationDialog = refAs<Component>(*this);
}

bool InvitationListener2::shown() const {
    return window && window->activeSelf();
}

void InvitationListener2::showInvitationDialog(const std::string& name, const std::string& id,
                                               const std::string& room) {
    // The asking seat's id arrives in `name` and is what accept() sends to the backend; the
    // sentence below is filled with `id`, the name to display.
    friendID = name;
    senderID = id;
    roomName = room;
    show(rejectButton, true);
    show(acceptButton, true);
    type = "invited";
    if (text)
        showWords(*text, fillIn(localizedWords("social.friend_request", "{name} want to add you to Friends"),
                                "{name}", id));
    show(window, true);
    play(animator, "AddFriendAnimation");
}

void InvitationListener2::accept() {
    auto* b = app().findSingle<Backend>();
    if (b) {
        // The backend may answer after the board has gone; the reference is then empty and the
        // answer is dropped.
        Ref<InvitationListener2> self = refOf(*this);
        auto added = [self](const std::string& line) {
            if (!self) return;
            self->log().write(line);
            show(self->addedFriendWindow, true);
        };
        b->addFriend(
            friendID, [added] { added("Added friend successfully"); },
            [added](const BackendError& e) { added("Error adding friend: " + e.code); });
    }
    // The dialog closes at once, without waiting for the backend's answer.
    play(animator, "InvitationDialogHide");
    show(window, false);
}

void InvitationListener2::hideDialog(const std::string&) {
    play(animator, "InvitationDialogHide");
    show(window, false);
}

}  // namespace zelvo
