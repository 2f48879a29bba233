/*
 * Builds the matchmaking windows and wires their buttons to two controllers, ControlAvatars and
 * EnterPrivateCodeDialogController. Each builder creates the widgets, stores Refs to them in the
 * controller's fields, connects taps to the controller's methods and leaves its window hidden.
 * From then on the controllers work through those Refs, so a widget added here has no effect on
 * them until its field is filled. The small message windows share one local `notice` helper, whose
 * shade is what gets shown.
 */
#include "scenes/waiting_screen.h"

#include <string>

#include "engine/engine.h"
#include "online/control_avatars.h"
#include "platform/localized_text.h"
#include "scenes/ui_kit.h"

namespace zelvo {

namespace {

// The connection is never undone here, so whatever `fn` captures by reference or raw pointer must
// live as long as the button.
void onTap(Button& b, std::function<void()> fn) {
    b.onClick.connectForever(std::move(fn));
}

// A window with one line and an OK button that closes it and then runs `after`.
SceneObject& notice(SceneObject& root, const std::string& name, const std::string& text,
                    std::function<void()> after = {}) {
    // Unlike `ui::notice`, this window has no timer and stays until OK is tapped.
    auto& panel = ui::modalPanel(root, name, {860, 520});
    ui::label(panel, name + "Message", {0, -90}, {780, 200}, text, 46, ui::kInk);
    auto& ok = ui::button(panel, name + "OkButton", {0, 140}, {420, 120}, "ui/button", "social.ok", 50);
    SceneObject* shade = panel.parent();
    onTap(ok, [shade, after] {
        // The window closes before `after` runs, so `after` can change screens or show another
        // window without this one lying over it.
        shade->setActive(false);
        if (after) after();
    });
    shade->setActive(false);
    return *shade;
}

}  // namespace

// The tap handlers below capture `ca` by reference; the buttons sit under the same holder as the
// component, so they belong to one subtree.
ControlAvatars& buildWaitingScreen(SceneObject& root) {
    using namespace ui;
    Engine& e = root.engine();
    // The controller sits on an object that is always active, so it wakes with the scene and the
    // game state can reach it while the screen itself is hidden.
    auto& holder = object(&root, e, "ControlAvatars", {0, 0});
    auto& ca = holder.addComponent<ControlAvatars>();
    // Both sounds hang on the holder and not on the screen, so hiding the screen does not
    // deactivate them.
    auto& join = object(&holder, e, "JoinSound", {0, 0}).addComponent<AudioSource>();
    join.clip = "sounds/join";
    auto& leave = object(&holder, e, "LeaveSound", {0, 0}).addComponent<AudioSource>();
    leave.clip = "sounds/leave";
    ca.joinSound = refOf(join);
    ca.leaveSound = refOf(leave);

    auto& panel = modalPanel(holder, "MatchPlayersCanvas", {1000, 1500});
    SceneObject* screen = panel.parent();
    // This is the shade, not the panel, so showing or hiding it takes the dimmed background along.
    ca.matchPlayersCanvas = screen->ref();
    label(panel, "MatchPlayersTitle", {0, -640}, {900, 100}, "waiting.title", 60, kInk).bold = true;

    auto& me = picture(panel, "MyAvatarImage", {0, -430}, {260, 260}, "");
    ca.myAvatarImage = refOf(me);
    label(panel, "MyAvatarLabel", {0, -268}, {400, 50}, "waiting.you", 38, kInk).bold = true;

    const float seatX[3] = {-320, 0, 320};
    for (int i = 0; i < 3; ++i) {
        auto n = std::to_string(i);
        Vec2 at{seatX[i], -60};
        // The bar is built before the frame at the same spot. It is 230 wide and the frame 240, so
        // a shown frame covers it; the frame starts hidden, which leaves the bar in view while the
        // seat has no avatar showing.
        auto& bar = picture(panel, "OppoProgressBar" + n, at, {230, 230}, "ui/round", kGold);
        bar.fillMethod = FillMethod::Radial360;
        ca.OppoProgressBar[static_cast<std::size_t>(i)] = bar.object().ref();
        auto& frame = picture(panel, "OppoAvatar" + n, at, {240, 240}, "ui/round");
        auto& img = picture(frame.object(), "OppoAvatarImage" + n, {0, 0}, {200, 200}, "");
        ca.OppoAvatar[static_cast<std::size_t>(i)] = frame.object().ref();
        ca.OppoAvatarImage[static_cast<std::size_t>(i)] = refOf(img);
        frame.object().setActive(false);
        // Inviting a friend into the seat belongs to the friend list, which binds this button.
        auto& invite = iconButton(panel, "InviteToJoinButton" + n, {seatX[i], 150}, 110, "ui/icon_people");
        ca.InviteToJoinButtons[static_cast<std::size_t>(i)] = invite.object().ref();
        invite.object().setActive(false);
    }

    // What happens next, under the seats; its dots move while the screen waits on others.
    auto& status = label(panel, "WaitingStatusText", {0, 240}, {900, 64}, "", 40, kInk, false);
    auto& dots = status.object().addComponent<WaitingDots>();
    dots.text = refOf(status);
    // The controller is given the WaitingDots component and not the Text, so the status line is
    // driven through the dots.
    ca.statusLine = refOf(dots);

    // The code and its share button side by side, clear of the cancel button below them.
    auto& code = object(&panel, e, "RoomIDObject", {0, 330});
    ca.RoomIDObject = code.ref();
    // The text spans x -440 to 60 and the button 60 to 440, so they meet without overlapping. The
    // button ends at y 385 in the panel, and the matching cancel button starts at 410.
    auto& codeText = label(code, "RoomIDText", {-190, 0}, {500, 100}, "", 64, kInk, false);
    ca.RoomIDText = refOf(codeText);
    auto& share =
        button(code, "ShareCodeButton", {250, 0}, {380, 110}, "ui/button_green", "waiting.share_code", 44);
    onTap(share, [&ca] { ca.ShareCode(); });
    code.setActive(false);

    auto& start =
        button(panel, "StartPrivateButton", {-230, 600}, {420, 130}, "ui/button_green", "online.start", 52);
    // The button is both hidden and disabled, so showing it is not enough: `interactable` must be
    // set as well before it can be tapped.
    start.interactable = false;
    start.object().setActive(false);
    ca.startButtonPrivate = refOf(start);
    onTap(start, [&ca] { ca.StartGamePrivate(); });

    auto& cancelPrivate =
        button(panel, "CancelButton", {230, 600}, {420, 130}, "ui/button", "social.cancel", 52);
    ca.CancelButton = refOf(cancelPrivate);
    // Waiting is cancelled before the game is left; the back button below runs the same two calls
    // in the same order.
    onTap(cancelPrivate, [&ca] {
        ca.CancelWaitingForPlayer();
        ca.cancelGame();
    });
    cancelPrivate.object().setActive(false);

    auto& cancelMatching =
        button(panel, "CancelMatchingButton", {0, 470}, {460, 120}, "ui/button", "social.cancel", 50);
    ca.cancelGameButton = refOf(cancelMatching);
    // Cancelling a search goes through its own method, not the pair used for a private room. This
    // button also starts active within the hidden screen, while the private room's buttons start
    // inactive.
    onTap(cancelMatching, [&ca] { ca.cancelMatching(); });

    auto& back = iconButton(panel, "BackButtonMatchPlayers", {-420, -660}, 110, "ui/icon_exit");
    ca.backButton = back.object().ref();
    onTap(back, [&ca] {
        ca.CancelWaitingForPlayer();
        ca.cancelGame();
    });

    // Both message windows are children of the holder beside the screen, so they can be shown
    // while it is hidden, and being built later they lie over it. Tapping OK in either one also
    // leaves the game.
    ca.failedToJoinWindow =
        notice(holder, "JoinFailedWindow", "waiting.join_failed", [&ca] { ca.cancelGame(); }).ref();
    ca.cantPlayNowOppo =
        notice(holder, "CantPlayNowOppo", "waiting.friend_busy", [&ca] { ca.cancelGame(); }).ref();
    screen->setActive(false);
    return ca;
}

EnterPrivateCodeDialogController& buildJoinByCodeDialog(SceneObject& root) {
    using namespace ui;
    auto& panel = modalPanel(root, "EnterCodeDialog", {900, 760});
    SceneObject* shade = panel.parent();
    // The controller sits on the shade itself, so it is active only while the dialog is shown,
    // unlike ControlAvatars on its active holder.
    auto& dialog = shade->addComponent<EnterPrivateCodeDialogController>();
    label(panel, "EnterCodeTitle", {0, -280}, {800, 90}, "code.title", 56, kInk).bold = true;
    auto& bg = picture(panel, "RoomCodeInput", {0, -120}, {700, 120}, "ui/panel", kCream);
    // The field shares the picture's object and its 700 by 120 size, so the whole drawn box is the
    // input.
    auto& input = bg.object().addComponent<InputField>();
    input.size = {700, 120};
    // The placeholder is a plain string looked up while building, not a label that carries a key.
    input.placeholder = localizedWords("code.placeholder", "8 digits");
    input.contentType = ContentType::IntegerNumber;
    dialog.codeInput = refOf(input);
    auto& hint = label(panel, "CodeHintText", {0, 10}, {800, 70}, "code.hint", 38, Color::rgb(0xb3261e));
    dialog.confirmationText = hint.object().ref();
    auto& join = button(panel, "JoinByCodeButton", {0, 160}, {460, 130}, "ui/button_green", "code.join", 52);
    dialog.joinButton = refOf(join);
    onTap(join, [&dialog] { dialog.JoinByRoomID(); });
    auto& close =
        button(panel, "CloseCodeDialogButton", {0, 300}, {460, 110}, "ui/button", "social.close", 46);
    onTap(close, [shade] { shade->setActive(false); });
    // This message hangs on `root`, not inside the dialog, so it can stay up after the dialog is
    // hidden.
    dialog.failedDialog = notice(root, "RoomNotFoundDialog", "code.not_found").ref();
    shade->setActive(false);
    return dialog;
}

SceneObject& buildShortageDialog(SceneObject& root) {
    // No `after` is passed, so OK just closes the window.
    return notice(root, "ShortageDialog", "notice.no_coins");
}

}  // namespace zelvo
