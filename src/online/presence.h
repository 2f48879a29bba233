// Presence and invitations over the chat service: the private-message texts the devices speak
// (a private-room invitation, the voice announcements), the friend statuses kept in the game
// state, and the checked fee of a private room. `OnlineManager`'s chat callbacks, the invitation
// sequence and the feedback call are in presence.cpp; the dialogs are in invitations.h.
//
// An invitation is "INVITE_TO_PLAY_PRIVATE;" + name + ";" + fee + ";" + room code. A name may
// hold ";", so the fee and the code are read from the end: neither ever holds one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/realtime.h"

namespace zelvo {

inline constexpr const char* kInviteMarker = "INVITE_TO_PLAY_PRIVATE";
inline constexpr const char* kSpeakerOnMessage = "Speacker_On;";
inline constexpr const char* kSpeakerOffMessage = "Speacker_Off;";
inline constexpr int kChatStatusOnline = 2;
inline constexpr int kChatStatusOffline = 0;
// The table configuration has to be up before the friend's table starts on it.
inline constexpr double kChallengeConfigDelay = 0.2;
// How long a challenge waits for its private room before it gives up on the invitation.
inline constexpr double kChallengeRoomTimeout = 30;

struct InvitationText {
    std::string name;
    std::string fee;  // as sent; the receiver charges the room's own fee
    std::string room;
};

// `callerMessage` is the fee and the room code joined by ";".
std::string invitationMessage(const std::string& senderName, const std::string& callerMessage);
std::optional<InvitationText> readInvitation(std::string_view message);

// Sets the status text of `user` in the game state's pairs, appending a pair for a new user.
void setFriendStatus(std::vector<std::vector<std::string>>& statuses, const std::string& user, int status);

// The entry fee of a private room from its "pc": a whole number from 0 to the counter's maximum,
// or that maximum (a fee nobody can pay) when it is missing or out of range.
int privateRoomFee(const RoomProps& props);

}  // namespace zelvo
