/*
 * Builds the sign-in screen and ties it to the service objects in both directions: the services
 * receive references to panels, fields and texts, and the buttons call the services.
 * FacebookManager handles the social and guest sign-in and opens and closes the e-mail dialogs,
 * while the submit buttons go to OnlineManager, which holds its own references to the same fields.
 * ConnectionLostController owns a panel outside the canvas. Each panel is built and wired while
 * active, and the last lines hide them, so the references must be set before the back-key and
 * hiding steps use them.
 */
#include "scenes/login_splash.h"

#include "engine/engine.h"
#include "config/game_manager.h"
#include "online/iap_controller.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "platform/localized_text.h"
#include "scenes/ui_kit.h"

namespace zelvo {

namespace {

// The field and its background picture share one object, so the 760 by 110 size is given to both
// and has to be changed in both places. The placeholder comes in as a key such as "login.email"
// and is turned into words here.
InputField& input(SceneObject& parent, const std::string& name, Vec2 at, const std::string& placeholder,
                  ContentType type) {
    auto& bg = ui::picture(parent, name, at, {760, 110}, "ui/panel", ui::kCream);
    auto& f = bg.object().addComponent<InputField>();
    f.size = {760, 110};
    f.placeholder = localizedWords(placeholder);
    f.contentType = type;
    f.characterLimit = 128;
    return f;
}

// Error line of a dialog, hidden until a service shows it. With a key, such as "login.wrong", the
// last argument is true and the wording is fixed. With an empty text it is false, and a service
// writes the words later.
Text& message(SceneObject& parent, const std::string& name, Vec2 at, const std::string& text) {
    auto& t = ui::label(parent, name, at, {800, 80}, text, 34, Color::rgb(0xb3261e), !text.empty());
    t.object().setActive(false);
    return t;
}

// The connection is never undone, so whatever the function captures by reference must live as long
// as the button does.
void onTap(Button& b, std::function<void()> fn) {
    b.onClick.connectForever(std::move(fn));
}

}  // namespace

void registerLoginSplashScene(Engine& engine) {
    engine.registerScene(kLoginSplashScene, buildLoginSplash);
}

// Works panel by panel: create the widgets, hand references to the services, connect the taps. A
// new panel should follow the same steps and, if it must start hidden, join the list at the end.
void buildLoginSplash(Engine& e) {
    using namespace ui;
    // The service objects first: they outlive the scene and the screen refers to them.
    auto& om = e.createObject("OnlineManager").addComponent<OnlineManager>();
    auto& fb = e.createObject("FacebookManager").addComponent<FacebookManager>();
    // Kept in a variable of its own because the connection panel is later built as a child of this
    // object and not of the canvas.
    auto& lostObject = e.createObject("ConnectionLostController");
    auto& lost = lostObject.addComponent<ConnectionLostController>();
    auto& startScript = e.createObject("StartScriptController").addComponent<StartScriptController>();
    fb.onlineManager = refOf(om);
    // The purchase controller lives for the whole run: made with the first sign-in scene only.
    if (!GameManager::Instance().IAPControl) e.createObject("IAPController").addComponent<IAPController>();

    // Positions directly under the canvas count from its top left corner, with y growing downward.
    // Those inside a panel count from the panel's place: the loading text at {0, 200} in a panel
    // at {540, 960} ends up at {540, 1160}.
    auto& root = object(nullptr, e, "Canvas", {0, 0});
    picture(root, "Background", {540, 960}, {1080, 1920}, "ui/background");
    auto& title = label(root, "Title", {540, 300}, {1000, 170}, "menu.title", 120, kGold);
    title.bold = true;

    // Loading panel.
    auto& splash = object(&root, e, "SplashCanvas", {540, 960});
    label(splash, "LoadingText", {0, 200}, {900, 100}, "login.signing_in", 56, kCream);
    fb.splashCanvas = splash.ref();

    // The sign-in buttons, each with the coins a new account starts with.
    auto& login = object(&root, e, "LoginCanvas", {540, 960});
    auto& fbButton =
        button(login, "FacebookLoginButton", {0, 0}, {760, 150}, "ui/button", "login.social", 52);
    auto& emailButton =
        button(login, "EmailLoginButton", {0, 190}, {760, 150}, "ui/button", "login.email", 52);
    auto& guestButton =
        button(login, "GuestLoginButton", {0, 380}, {760, 150}, "ui/button_green", "login.guest", 52);
    // The coin texts are children of their buttons, so they move and hide with them. At x = 250
    // with width 220 a text spans 140 to 360, inside the button's half width of 380.
    startScript.facebookCoinsText =
        refOf(label(fbButton.object(), "FacebookCoinsText", {250, 45}, {220, 50}, "", 34, kGold, false));
    startScript.emailCoinsText =
        refOf(label(emailButton.object(), "EmailCoinsText", {250, 45}, {220, 50}, "", 34, kGold, false));
    startScript.guestCoinsText =
        refOf(label(guestButton.object(), "GuestCoinsText", {250, 45}, {220, 50}, "", 34, kGold, false));
    fb.loginCanvas = login.ref();
    fb.facebookLoginButton = refOf(fbButton);
    fb.guestLoginButton = refOf(guestButton);
    // The captured names are themselves references, so the handlers reach the service objects and
    // not locals that end with this function.
    onTap(fbButton, [&fb] { fb.IDLogin(); });
    // The two method names are easily mixed up: IDLogin belongs to the social button,
    // IDLoginButtonPressed to the e-mail button.
    onTap(emailButton, [&fb] { fb.IDLoginButtonPressed(); });
    onTap(guestButton, [&fb] { fb.GuestLogin(); });

    // E-mail sign-in dialog.
    auto& idLogin = modalPanel(root, "IdLoginDialog", {940, 1100});
    label(idLogin, "IdLoginTitle", {0, -440}, {800, 90}, "login.email_title", 52, kInk);
    auto& loginEmail = input(idLogin, "LoginEmail", {0, -300}, "login.email", ContentType::Email);
    auto& loginPassword = input(idLogin, "LoginPassword", {0, -160}, "login.password", ContentType::Password);
    auto& loginError = message(idLogin, "LoginInvalidText", {0, -60}, "login.wrong");
    auto& loginSubmit =
        button(idLogin, "LoginSubmitButton", {0, 60}, {600, 130}, "ui/button_green", "login.sign_in", 48);
    auto& toRegister =
        button(idLogin, "ShowRegisterButton", {0, 210}, {600, 120}, "ui/button", "login.register", 44);
    auto& toForget =
        button(idLogin, "ShowForgetPasswordButton", {0, 350}, {600, 120}, "ui/button", "login.forgot", 40);
    auto& closeLogin =
        button(idLogin, "CloseLoginButton", {0, 480}, {400, 100}, "ui/button", "social.close", 40);
    // The parent of the panel is stored, since hiding the inner panel alone would leave the shade
    // over the screen.
    fb.idLoginDialog = idLogin.parent()->ref();
    fb.loginEmailInput = refOf(loginEmail);
    fb.loginPasswordInput = refOf(loginPassword);
    fb.loginErrorText = loginError.object().ref();
    om.loginEmail = refOf(loginEmail);
    om.loginPassword = refOf(loginPassword);
    om.loginInvalidEmailorPassword = loginError.object().ref();
    // This loginCanvas is the e-mail dialog, whereas the field of the same name in FacebookManager
    // is the panel with the sign-in buttons. Swapping them would make a service switch the wrong
    // panel.
    om.loginCanvas = idLogin.parent()->ref();
    // The message of the last try is hidden first, so it does not stay up while a new try runs.
    onTap(loginSubmit, [&om, &loginError] {
        loginError.object().setActive(false);
        om.LoginWithEmailAccount();
    });
    onTap(toRegister, [&fb] { fb.showRegisterDialog(); });
    onTap(toForget, [&fb] { fb.showForgetPasswordDialog(); });
    onTap(closeLogin, [&fb] { fb.CloseLoginDialog(); });

    // Registration dialog.
    auto& reg = modalPanel(root, "IdRegisterDialog", {940, 1100});
    label(reg, "RegisterTitle", {0, -440}, {800, 90}, "login.new_account", 52, kInk);
    auto& regEmail = input(reg, "RegisterEmail", {0, -310}, "login.email", ContentType::Email);
    auto& regPassword =
        input(reg, "RegisterPassword", {0, -180}, "login.password_min", ContentType::Password);
    auto& regNick = input(reg, "RegisterNickname", {0, -50}, "login.nickname", ContentType::Name);
    // Starts without words because OnlineManager gets the text itself, not just its object, and
    // can say what is wrong with the input.
    auto& regError = message(reg, "RegisterInvalidText", {0, 50}, "");
    auto& regSubmit =
        button(reg, "RegisterSubmitButton", {0, 180}, {600, 130}, "ui/button_green", "login.register", 48);
    auto& closeReg =
        button(reg, "CloseRegisterButton", {0, 400}, {400, 100}, "ui/button", "social.close", 40);
    fb.idRegisterDialog = reg.parent()->ref();
    fb.registerEmailInput = refOf(regEmail);
    fb.registerPasswordInput = refOf(regPassword);
    fb.registerNicknameInput = refOf(regNick);
    fb.registerErrorText = regError.object().ref();
    om.regiterEmail = refOf(regEmail);
    om.registerPassword = refOf(regPassword);
    om.registerNickname = refOf(regNick);
    om.registerInvalidInput = refOf(regError);
    om.registerCanvas = reg.parent()->ref();
    onTap(regSubmit, [&om] { om.RegisterNewAccountWithID(); });
    onTap(closeReg, [&fb] { fb.CloseRegisterDialog(); });

    // Password-reset dialog.
    auto& forget = modalPanel(root, "ForgetPasswordDialog", {940, 800});
    label(forget, "ForgetTitle", {0, -300}, {800, 90}, "login.reset", 52, kInk);
    auto& resetEmail = input(forget, "ResetPasswordEmail", {0, -150}, "login.email", ContentType::Email);
    // Made with label and not with message, whose text is red: this line is in the normal ink
    // colour. It therefore has to be hidden by hand below.
    auto& resetInfo =
        ui::label(forget, "ResetPasswordInformationText", {0, -40}, {820, 90}, "", 32, kInk, false);
    resetInfo.object().setActive(false);
    auto& resetSubmit =
        button(forget, "ResetPasswordButton", {0, 90}, {600, 130}, "ui/button_green", "online.send", 48);
    auto& closeForget =
        button(forget, "CloseForgetPasswordButton", {0, 260}, {400, 100}, "ui/button", "social.close", 40);
    fb.forgetPasswordDialog = forget.parent()->ref();
    fb.forgetPasswordInput = refOf(resetEmail);
    fb.forgetPasswordResultText = resetInfo.object().ref();
    om.resetPasswordEmail = refOf(resetEmail);
    om.resetPasswordInformationText = refOf(resetInfo);
    onTap(resetSubmit, [&om] { om.resetPassword(); });
    onTap(closeForget, [&fb] { fb.CloseForgetPasswordDialog(); });

    // The connection-lost panel lives under its controller, which outlives the scene; its text and
    // buttons follow the trouble (see ConnectionLostController).
    auto& lostPanel = modalPanel(lostObject, "ConnectionLostPanel", {900, 900});
    auto& lostText =
        label(lostPanel, "ConnectionLostText", {0, -240}, {760, 240}, "", 44, kInk, false);
    lostText.align = TextAlign::Center;
    lost.messageText = refOf(lostText);
    auto& retry = button(lostPanel, "RetryButton", {0, -40}, {560, 130}, "ui/button_green", "login.retry", 46);
    onTap(retry, [&lost] { lost.retry(); });
    auto& offline =
        button(lostPanel, "PlayOfflineButton", {0, 120}, {560, 130}, "ui/button", "online.play_offline", 46);
    onTap(offline, [&lost] { lost.playOffline(); });
    // Lies in exactly the same place as the offline button, {0, 120} with size 560 by 130, so at
    // most one of the two may show at a time.
    auto& menu = button(lostPanel, "BackToMenuButton", {0, 120}, {560, 130}, "ui/button_green", "social.ok", 46);
    onTap(menu, [&lost] { lost.backToMenu(); });
    auto& closeApp =
        button(lostPanel, "CloseAppButton", {0, 300}, {500, 120}, "ui/button", "social.close", 44);
    onTap(closeApp, [&lost] { lost.closeApp(); });
    // The controller gets the button objects and not the Button components, because it switches
    // whole buttons on and off to suit the trouble.
    lost.retryButton = retry.object().ref();
    lost.offlineButton = offline.object().ref();
    lost.menuButton = menu.object().ref();
    lost.closeAppButton = closeApp.object().ref();
    // Must be set before the back-key and hiding lines below, which reach the panel through this
    // reference.
    lost.panel = lostPanel.parent()->ref();

    // The back key: the dialogs close as their close buttons do; on the connection panel it does
    // nothing (its buttons are the ways on); on the screen itself it asks about exit.
    onBack(*fb.idLoginDialog, [&fb] { fb.CloseLoginDialog(); });
    onBack(*fb.idRegisterDialog, [&fb] { fb.CloseRegisterDialog(); });
    onBack(*fb.forgetPasswordDialog, [&fb] { fb.CloseForgetPasswordDialog(); });
    onBack(*lost.panel, {});
    // Starts out of sight and is shown by the back key on the canvas. A yes runs the same closeApp
    // as the close button of the connection panel.
    auto& exitQuestion = confirmDialog(root, "ExitConfirm", "confirm.exit", [&lost] { lost.closeApp(); });
    onBack(root, [&exitQuestion] { exitQuestion.setActive(true); });
    for (auto* o :
         {fb.idLoginDialog.get(), fb.idRegisterDialog.get(), fb.forgetPasswordDialog.get(), lost.panel.get()})
        o->setActive(false);
    // StartScriptController picks the first panel when it starts; until then neither shows.
    splash.setActive(false);
    login.setActive(false);
}

}  // namespace zelvo
