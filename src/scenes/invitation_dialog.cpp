// The dialogs that answer other players: a private-room invitation in the menu, a friend request
// on the board, and the board's friend-added window.
#include <string>

#include "match/game_gui_controller.h"
#include "online/invitations.h"
#include "scenes/social_screens.h"
#include "scenes/ui_kit.h"

namespace zelvo {

namespace {

using namespace ui;

// Both dialogs get their animator here. The name of the show clip differs between them, while the
// hide clip "InvitationDialogHide" is the same, so a listener can start either dialog's hide clip
// by one name.
Animator& dialogAnimator(SceneObject& shade, const char* showClip) {
    auto& anim = shade.addComponent<Animator>();
    anim.clips[showClip] = 0.3;
    anim.clips["InvitationDialogHide"] = 0.3;
    return anim;
}

}  // namespace

// The listener sits on a holder of its own beside the dialog, so hiding the shade at the end
// leaves the listener's object active. The buttons report their result to hideDialog as a word:
// "accepted", "rejected" or "ok".
void buildInvitationDialog(SceneObject& root) {
    auto& holder = object(&root, root.engine(), "InvitationListener", {0, 0});
    auto& dialog = holder.addComponent<InvitationListener>();
    auto& panel = modalPanel(root, "InvitationDialog", {900, 640});
    // modalPanel returns the inner panel. Its parent is the object to switch on and off, so the
    // window reference and the back key use the parent.
    SceneObject* shade = panel.parent();
    auto& text = label(panel, "InvitationText", {0, -170}, {820, 160}, "", 44, kInk, false);
    auto& feeLabel = label(panel, "InvitationFeeLabel", {-120, -30}, {300, 70}, "social.entry_fee", 40, kInk);
    auto& fee = label(panel, "InvitationFeeText", {140, -30}, {300, 70}, "", 44, kInk, false);
    fee.bold = true;
    auto& accept =
        button(panel, "AcceptInvitationButton", {-200, 180}, {340, 120}, "ui/button_green", "social.accept", 46);
    auto& reject = button(panel, "RejectInvitationButton", {200, 180}, {340, 120}, "ui/button", "social.reject", 46);
    readsInDirection(panel, {&feeLabel.object(), &fee.object(), &accept.object(), &reject.object()});
    // This button overlaps both others: around x = 0 it covers -170 to 170, while accept ends at
    // -30 and reject starts at 30. It must not show together with them, which is why the listener
    // gets a reference to each button.
    auto& ok = button(panel, "OkInvitationButton", {0, 180}, {340, 120}, "ui/button", "social.ok", 46);
    // Back declines, or closes the notice that shows only "OK".
    onBack(*shade, [r = refOf(reject), o = refOf(ok)] {
        // A hidden button is passed over, and the return after the first click keeps one key press
        // from giving two answers.
        for (Button* b : {r.get(), o.get()})
            if (b && b->object().activeInHierarchy()) return b->click();
    });
    dialog.animator = refOf(dialogAnimator(*shade, "InvitationDialogShow"));
    dialog.window = shade->ref();
    dialog.text = refOf(text);
    dialog.payoutCoinsText = refOf(fee);
    dialog.acceptButton = refOf(accept);
    dialog.rejectButton = refOf(reject);
    dialog.okButton = refOf(ok);
    Ref<InvitationListener> d = refOf(dialog);
    accept.onClick.connectForever([d] {
        if (d) d->hideDialog("accepted");
    });
    reject.onClick.connectForever([d] {
        if (d) d->hideDialog("rejected");
    });
    ok.onClick.connectForever([d] {
        if (d) d->hideDialog("ok");
    });
    shade->setActive(false);
}

// A request arrives through the controller's friendRequest signal and goes to the listener, and
// the answer buttons call back into the same listener. The controller and the listener each hold a
// reference to both windows, so either can show or hide them.
void buildFriendRequestDialog(SceneObject& root, GameGUIController& gui) {
    auto& holder = object(&root, root.engine(), "InvitationListener2", {0, 0});
    auto& dialog = holder.addComponent<InvitationListener2>();
    auto& panel = modalPanel(root, "FriendRequestDialog", {900, 560});
    SceneObject* shade = panel.parent();
    auto& text = label(panel, "FriendRequestText", {0, -120}, {820, 160}, "", 44, kInk, false);
    auto& accept =
        button(panel, "AcceptFriendButton", {-200, 140}, {340, 120}, "ui/button_green", "social.accept", 46);
    auto& reject = button(panel, "RejectFriendButton", {200, 140}, {340, 120}, "ui/button", "social.reject", 46);
    readsInDirection(panel, {&accept.object(), &reject.object()});

    auto& addedPanel = modalPanel(root, "AddedFriendWindow", {800, 440});
    SceneObject* addedShade = addedPanel.parent();
    label(addedPanel, "AddedFriendText", {0, -70}, {740, 120}, "social.request_sent", 46, kInk);
    auto& addedOk = button(addedPanel, "AddedFriendOkButton", {0, 110}, {340, 110}, "ui/button", "social.ok", 46);
    // The button is inside this shade, so the raw pointer is valid whenever the button can be
    // pressed.
    addedOk.onClick.connectForever([addedShade] { addedShade->setActive(false); });
    addedShade->setActive(false);
    backPresses(*shade, reject);
    backPresses(*addedShade, addedOk);

    dialog.animator = refOf(dialogAnimator(*shade, "AddFriendAnimation"));
    dialog.window = shade->ref();
    dialog.text = refOf(text);
    dialog.acceptButton = refOf(accept);
    dialog.rejectButton = refOf(reject);
    dialog.addedFriendWindow = addedShade->ref();
    gui.invitiationDialog = shade->ref();
    gui.addedFriendWindow = addedShade->ref();
    Ref<InvitationListener2> d = refOf(dialog);
    // Unlike the room invitation, accepting here goes to accept() and not to hideDialog, so
    // closing the window is not this handler's work.
    accept.onClick.connectForever([d] {
        if (d) d->accept();
    });
    reject.onClick.connectForever([d] {
        if (d) d->hideDialog("rejected");
    });
    // The signal belongs to the controller and not to this dialog, so the reference is tested
    // before each call. The third argument stays empty because the signal brings just an id and a
    // name.
    gui.friendRequest.connectForever([d](const std::string& senderId, const std::string& senderName) {
        if (d) d->showInvitationDialog(senderId, senderName, "");
    });
    shade->setActive(false);
}

}  // namespace zelvo
