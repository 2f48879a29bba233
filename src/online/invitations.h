// The two invitation dialogs: `InvitationListener` (menu: a friend invites this player into a
// private room; accept, reject, or too poor to pay) and `InvitationListener2` (board: another
// seat asks to become friends). Each registers itself as the game state's `invitationDialog`
// when it wakes, so the chat callbacks reach the dialog of the current scene. Scene content
// (src/scenes/invitation_dialog.cpp) builds their objects and sets the fields.
#pragma once

#include <string>

#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo {

class InvitationListener : public Component {
  public:
    Ref<Animator> animator;
    Ref<SceneObject> window;  // the dialog panel, shown while the dialog is up
    Ref<Text> text;
    std::string senderID;
    std::string roomName;
    std::string type;
    Ref<Button> okButton, rejectButton, acceptButton;
    Ref<Text> payoutCoinsText;
    bool leftRoom = false;
    bool Joined = false;
    // The fee the invitation names, shown until the lobby lists the room's own.
    int invitedFee = 0;
    std::string En = " invite you to private room.";
    std::string Ara = " ﺐﻌﻠﻟ كﺎﻋد.";
    // `Ara` is stored joined and in display order, which cannot follow a name; the dialog shows
    // the same words in reading order after the name, shaped as a whole.
    std::string AraReading = " دعاك للعب.";

    void awake() override;
    void update() override;
    // Quiet until an accepted invitation can join its room.
    long long quietTicks(double, long long limit) override { return readyToJoin() ? 0 : limit; }

    void showInvitationDialog(int type, const std::string& name, const std::string& id,
                              const std::string& room, int tableNumber);
    void hideDialog(const std::string& a);
    void JoinRoom(const std::string& a);
    bool shown() const;

  private:
    // An accepted invitation waits for the old room to be left, back on the master server.
    bool readyToJoin();
    // The invited room's fee, from its own "pc" when the lobby lists it (the invitation's text may
    // name another fee); false when the player cannot pay it.
    bool takeRoomFee();
};

class InvitationListener2 : public Component {
  public:
    Ref<Animator> animator;
    Ref<SceneObject> window;
    Ref<Text> text;
    std::string senderID;
    std::string roomName;
    std::string type;
    Ref<Button> rejectButton, acceptButton;
    Ref<SceneObject> addedFriendWindow;
    std::string friendID;

    void awake() override;

    // `name` is the asking seat's id, `id` its display name (the match controller's order).
    void showInvitationDialog(const std::string& name, const std::string& id, const std::string& room);
    void accept();
    void hideDialog(const std::string& a);
    bool shown() const;
};

}  // namespace zelvo
