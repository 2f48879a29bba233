// `OnlineManager`'s chat side: the connection and its reconnect, friend statuses, private
// messages (invitations and voice announcements), the challenge of a friend and the feedback
// call. The invitation dialogs themselves are in invitations.cpp.
#include "online/presence.h"

#include <limits>

#include "config/game_manager.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "online/control_avatars.h"
#include "online/friends.h"
#include "online/invitations.h"
#include "online/online_manager.h"

namespace zelvo {

// With the name "Ann" and the caller message "500;1234" the text is
// "INVITE_TO_PLAY_PRIVATE;Ann;500;1234". The caller message must already hold both fields, or
// readInvitation refuses the text on the other device.
std::string invitationMessage(const std::string& senderName, const std::string& callerMessage) {
    return std::string(kInviteMarker) + ";" + senderName + ";" + callerMessage;
}

// Cuts at the first separator and at the last two. "INVITE_TO_PLAY_PRIVATE;A;B;500;1234" gives the
// room "1234", the fee "500" and the name "A;B". Fields may come out empty, and the fee is not
// checked to be a number here.
std::optional<InvitationText> readInvitation(std::string_view message) {
    if (message.find(kInviteMarker) == std::string_view::npos) return std::nullopt;
    const auto first = message.find(';');
    const auto last = message.rfind(';');
    // Fewer than two separators cannot hold the fields. Passing this check also means `last` is at
    // least 1, so `last - 1` below cannot wrap around.
    if (first == std::string_view::npos || last == first) return std::nullopt;
    const auto feeAt = message.rfind(';', last - 1);
    // Meeting the first separator again means there are only two, as in
    // "INVITE_TO_PLAY_PRIVATE;Ann;500". Going on would make the name's length wrap to a huge
    // unsigned number.
    if (feeAt == first) return std::nullopt;
    InvitationText out;
    out.name = std::string(message.substr(first + 1, feeAt - first - 1));
    out.fee = std::string(message.substr(feeAt + 1, last - feeAt - 1));
    out.room = std::string(message.substr(last + 1));
    return out;
}

// Updates the user's first pair in place, so repeated updates do not grow the list: {"u1", "0"}
// with status 2 becomes {"u1", "2"}. Entries with fewer than two texts are skipped.
void setFriendStatus(std::vector<std::vector<std::string>>& statuses, const std::string& user, int status) {
    for (auto& pair : statuses)
        if (pair.size() >= 2 && pair[0] == user) {
            pair[1] = std::to_string(status);
            return;
        }
    statuses.push_back({user, std::to_string(status)});
}

int privateRoomFee(const RoomProps& props) {
    auto fee = integerProp(props, "pc");
    // The range is checked before the cast to int, so an oversized fee cannot wrap into a small or
    // negative one. A "pc" of -5 gives the int maximum, not a credit.
    if (!fee || *fee < 0 || *fee > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(*fee);
}

// --- chat connection

void OnlineManager::OnChatDisconnected() {
    // A disconnect reported once the manager is destroyed must not open a new connection.
    if (destroyed_) return;
    log().write("Chat disconnected");
    connectToChat();
}

void OnlineManager::OnStatusUpdate(const std::string& user, int status) {
    log().write("STATUS UPDATE CHAT!");
    log().write("Status change for: " + user + " to: " + std::to_string(status));
    auto& gm = GameManager::Instance();
    // The shared list is updated first, so the status is kept even when no friends menu is open to
    // show it.
    setFriendStatus(gm.friendsStatuses, user, status);
    if (auto* menu = dynamic_cast<FacebookFriendsMenu*>(gm.facebookFriendsMenu.get()))
        menu->updateFriendStatus(status, user);
}

void OnlineManager::OnPrivateMessage(const std::string& sender, const std::string& message) {
    auto& gm = GameManager::Instance();
    // The service sends every private message back to its sender as well.
    if (sender != BackendId) {
        // The texts are matched anywhere in the message, so the trailing ";" that
        // SpeakerRaiseEvent sends does not matter.
        if (message.find("Speacker_Off") != std::string::npos) {
            log().write("Shold Raise Off");
            gm.speakersOnOff = false;
        } else if (message.find("Speacker_On") != std::string::npos) {
            log().write("Shold Raise On");
            gm.speakersOnOff = true;
        }
        if (message.find(kInviteMarker) != std::string::npos)
            if (auto* dialog = dynamic_cast<InvitationListener*>(gm.invitationDialog.get())) {
                if (auto invitation = readInvitation(message)) {
                    // The fee is text from another device: anything that is not a number, is
                    // negative or exceeds the int range is shown as the maximum.
                    auto fee = parseInteger(invitation->fee);
                    // Only shown; the fee charged is the room's own, taken when joining.
                    dialog->invitedFee = fee && *fee >= 0 && *fee <= std::numeric_limits<int>::max()
                                             ? static_cast<int>(*fee)
                                             : std::numeric_limits<int>::max();
                    dialog->showInvitationDialog(0, invitation->name, sender, invitation->room, 0);
                } else {
                    log().write("Dropped an invitation with too few fields");
                }
            }
    }
    // Any message from the invited friend, whatever it says, ends the pending invitation that
    // challengeFriend or chalengefriend recorded.
    if (!gm.invitationID.empty() && gm.invitationID == sender) gm.invitationID.clear();
}

// --- invitations

bool OnlineManager::ownPrivateRoom(std::string& code, int& fee) const {
    auto* rt = realtime();
    // `code` and `fee` are written only when every check passes, so callers must not use them
    // after a false result.
    if (!rt || !rt->currentRoom() || !roomOwner) return false;
    const auto& room = *rt->currentRoom();
    // The name must match the private room the game state expects, so another room the player
    // happens to own is not offered to a friend.
    if (!room.props.count("pc") || room.name != GameManager::Instance().privateRoomID) return false;
    code = room.name;
    fee = privateRoomFee(room.props);
    return true;
}

// There are two ways to invite. When canIviteFriend allows it, a new private table is set up and
// the sequence invites once its room exists. Otherwise the invitation goes out at once with
// `message` unchanged, so it must already be the fee and room code joined by ";".
void OnlineManager::challengeFriend(const std::string& id, const std::string& message) {
    auto& gm = GameManager::Instance();
    if (gm.canIviteFriend()) {
        gm.type = MyGameType::Private;
        if (showGameConfiguration) showGameConfiguration(static_cast<int>(MyGameType::Private));
        startSequence(chalengefriend(id, message));
        return;
    }
    if (chatClient) chatClient->sendPrivateMessage(id, invitationMessage(gm.nameMy, message));
    gm.invitationID = id;
    log().write("Send invitation to: " + id);
}

// The texts are taken by value because the sequence outlives the call that starts it; references
// could dangle after the first co_await.
Sequence OnlineManager::chalengefriend(std::string id, std::string message) {
    (void)message;  // fixed before the room exists: the room's own fee and code replace it
    co_await wait(kChallengeConfigDelay);
    auto& gm = GameManager::Instance();
    // The friend's table: entry fee 500, a new private room and the waiting screen, started on the
    // menu's configuration screen when it is there.
    if (startGameWithFriend) {
        startGameWithFriend();
        if (!isMatchmaking()) co_return;  // too poor, or refused: no room, no invitation
    } else {
        gm.payoutCoins = 500;
        gm.type = MyGameType::Private;
        // The balance is checked before any room is created, so a player who cannot pay 500 leaves
        // no room behind.
        if (!canPayEntryFee(gm.payoutCoins)) co_return;
        gm.JoinedByID = false;
        log().write("Joined and created");
        if (gm.controlAvatars) {
            gm.controlAvatars->reset();
            gm.controlAvatars->showMyData();
        }
        CreatePrivateRoom();
    }
    // The friend must get the code of the room that exists, so the invitation waits for it.
    std::string code;
    int fee = 0;
    const double deadline = time() + kChallengeRoomTimeout;
    // Ends on whichever comes first: the owned room is there, matchmaking has stopped, or 30
    // seconds have passed. The captured locals stay valid because they live in the coroutine's
    // frame while it is suspended.
    co_await until([&] { return ownPrivateRoom(code, fee) || !isMatchmaking() || time() >= deadline; }, 0.05);
    // The wait may have ended without a room, so the check is repeated; when it succeeds it also
    // fills in the code and fee to send.
    if (!ownPrivateRoom(code, fee)) {
        log().write("No private room was made: no invitation to " + id);
        co_return;
    }
    if (chatClient)
        chatClient->sendPrivateMessage(id, invitationMessage(gm.nameMy, std::to_string(fee) + ";" + code));
    gm.invitationID = id;
    log().write("Send private invitation to: " + id + " \n " + gm.privateRoomID + " \n " +
                std::to_string(gm.payoutCoins));
}

// Event 2 announces the speaker on and event 1 off; other numbers send nothing. Each opponent gets
// a separate private message, which sets speakersOnOff in OnPrivateMessage on the receiving
// device.
void OnlineManager::SpeakerRaiseEvent(int eventNumber) {
    const char* text = eventNumber == 2 ? kSpeakerOnMessage : eventNumber == 1 ? kSpeakerOffMessage : nullptr;
    if (!text || !chatClient) return;
    for (const auto& id : GameManager::Instance().opponentsIDs)
        if (!id.empty()) chatClient->sendPrivateMessage(id, text);
}

// The caller gets no result: success is ignored and a failure is only logged.
void OnlineManager::SendFeedback() {
    auto* b = backend();
    if (!b) return;
    auto& gm = GameManager::Instance();
    // The answer may come after the manager is gone, so the callback checks this reference before
    // logging.
    Ref<OnlineManager> self = refOf(*this);
    b->callFunction(
        "sendFeedback", {{"topic", gm.Tobic}, {"message", gm.feedbackMassage}}, [](const nlohmann::json&) {},
        [self](const BackendError&) {
            if (self) self->log().write("error");
        });
}

// --- chat safety

void OnlineManager::blockPlayer(const std::string& id, std::function<void(bool)> done) {
    auto* b = backend();
    // A refused call still reports through `done`, but before blockPlayer returns, so callers must
    // be ready for the callback during the call.
    if (!b || id.empty()) {
        if (done) done(false);
        return;
    }
    Ref<OnlineManager> self = refOf(*this);
    b->blockPlayer(
        id,
        [self, id, done] {
            if (self) self->log().write("Blocked player " + id);
            // `done` runs even when the manager is gone; only the log line depends on it. The
            // objects `done` uses must therefore be guarded by the caller.
            if (done) done(true);
        },
        [self, done](const BackendError& e) {
            if (self) self->log().write("Error blocking player: " + e.code);
            if (done) done(false);
        });
}

// Follows the same rules as blockPlayer: an empty id or no backend gives `done(false)` at once,
// otherwise `done` follows the backend's answer.
void OnlineManager::unblockPlayer(const std::string& id, std::function<void(bool)> done) {
    auto* b = backend();
    if (!b || id.empty()) {
        if (done) done(false);
        return;
    }
    Ref<OnlineManager> self = refOf(*this);
    b->unblockPlayer(
        id,
        [self, id, done] {
            if (self) self->log().write("Unblocked player " + id);
            if (done) done(true);
        },
        [self, done](const BackendError& e) {
            if (self) self->log().write("Error unblocking player: " + e.code);
            if (done) done(false);
        });
}

void OnlineManager::reportPlayer(const std::string& id, const std::string& reason,
                                 std::function<void(bool)> done) {
    auto* b = backend();
    if (!b || id.empty()) {
        if (done) done(false);
        return;
    }
    std::string room;
    // The room is read when the report is made, not when it is answered, so leaving the table
    // afterwards does not change it. Outside a room it stays empty, and the match id is always
    // sent as 0.
    if (auto* rt = realtime(); rt && rt->currentRoom()) room = rt->currentRoom()->name;
    Ref<OnlineManager> self = refOf(*this);
    b->reportPlayer(
        id, reason, 0, room,
        [self, id, done] {
            if (self) self->log().write("Reported player " + id);
            if (done) done(true);
        },
        [self, done](const BackendError& e) {
            if (self) self->log().write("Error reporting player: " + e.code);
            if (done) done(false);
        });
}

}  // namespace zelvo
