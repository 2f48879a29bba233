/*
 * Builds a sign-in overlay from scene objects and turns its three buttons into calls of one
 * callback. open() assembles the tree; a tap then runs choose(), which reads the two fields back
 * by object name and hands the answer on. An answer does not close the dialog: it stays until
 * close(), so the receiver can report a failed try through showError(). If the object is destroyed
 * without close(), onDestroy() answers with a cancel instead, and closed_ keeps the two endings
 * apart.
 */
#include "platform/social_login_dialog.h"

#include "engine/engine.h"
#include "engine/widgets.h"

namespace zelvo {

namespace {
constexpr Color kInk = Color::rgb(0x3a210d);
constexpr Color kCream = Color::rgb(0xf8ecd0);

SceneObject& place(SceneObject& parent, const std::string& name, Vec2 at) {
    auto& o = parent.addChild(name);
    o.transform.position = {at.x, at.y, 0};
    return o;
}

Text& text(SceneObject& parent, const std::string& name, Vec2 at, Vec2 size, const std::string& words, int font,
           Color c) {
    auto& t = place(parent, name, at).addComponent<Text>();
    t.size = size;
    t.fontSize = font;
    t.color = c;
    t.setText(words);
    return t;
}

Button& button(SceneObject& parent, const std::string& name, Vec2 at, const std::string& asset,
               const std::string& words) {
    auto& o = place(parent, name, at);
    auto& img = o.addComponent<Image>();
    img.size = {560, 120};
    img.picture = makePicture(asset);
    auto& b = o.addComponent<Button>();
    b.size = img.size;
    text(o, name + "Text", {0, 0}, {520, 120}, words, 44, kCream).bold = true;
    return b;
}

InputField& field(SceneObject& parent, const std::string& name, Vec2 at, const std::string& hint, ContentType type) {
    auto& f = place(parent, name, at).addComponent<InputField>();
    f.size = {640, 100};
    f.placeholder = hint;
    f.contentType = type;
    f.characterLimit = 64;
    return f;
}
}  // namespace

SocialLoginDialog& SocialLoginDialog::open(Engine& e, std::function<void(const SocialDialogChoice&)> choose) {
    auto& root = e.createObject("SocialLoginDialog");
    // Half of the 1080 by 1920 shade, so the offsets below count from the middle of the screen,
    // from -440 for the title to 410 for Cancel.
    root.transform.position = {540, 960, 0};
    auto& shade = root.addComponent<Image>();
    shade.size = {1080, 1920};
    shade.color = Color::rgb(0x000000, 0.6f);
    shade.tapTarget = true;  // the screen below takes no taps while the network's screen is up
    auto& panel = place(root, "SocialLoginPanel", {0, 0});
    auto& paper = panel.addComponent<Image>();
    paper.size = {860, 1100};
    paper.picture = makePicture("ui/panel");
    paper.tapTarget = true;
    text(panel, "SocialLoginTitle", {0, -440}, {760, 90}, "Social network", 56, kInk).bold = true;
    text(panel, "SocialLoginHint", {0, -350}, {760, 70}, "Your account on this server's social network", 30, kInk);
    // choose() and showError() look these objects up by name; a renamed field would read as empty.
    field(panel, "SocialUserField", {0, -220}, "Account name", ContentType::Name);
    field(panel, "SocialPasswordField", {0, -90}, "Password", ContentType::Password);
    text(panel, "SocialLoginError", {0, 10}, {760, 70}, "", 32, Color::rgb(0xb71c1c));
    auto& dialog = root.addComponent<SocialLoginDialog>();
    dialog.choose_ = std::move(choose);
    auto& signIn = button(panel, "SocialSignInButton", {0, 130}, "ui/button_green", "Sign in");
    auto& create = button(panel, "SocialCreateButton", {0, 270}, "ui/button", "Create account");
    auto& cancel = button(panel, "SocialCancelButton", {0, 410}, "ui/button", "Cancel");
    // The closures hold this reference and test it on each tap, so a tap that comes after the
    // dialog has gone does nothing.
    auto self = refOf(dialog);
    signIn.onClick.connectForever([self] {
        if (auto* d = self.get()) d->choose(SocialDialogChoice::Kind::SignIn);
    });
    create.onClick.connectForever([self] {
        if (auto* d = self.get()) d->choose(SocialDialogChoice::Kind::Create);
    });
    cancel.onClick.connectForever([self] {
        if (auto* d = self.get()) d->choose(SocialDialogChoice::Kind::Cancel);
    });
    return dialog;
}

// A field that is not found leaves its string empty, which counts as not filled in. Sign in with
// the name "ann" and no password shows the error and never reaches the callback; Cancel skips that
// check.
void SocialLoginDialog::choose(SocialDialogChoice::Kind kind) {
    SocialDialogChoice c;
    c.kind = kind;
    if (auto* u = object().findChild("SocialUserField"))
        if (auto* f = u->getComponent<InputField>()) c.user = f->text();
    if (auto* p = object().findChild("SocialPasswordField"))
        if (auto* f = p->getComponent<InputField>()) c.password = f->text();
    if (kind != SocialDialogChoice::Kind::Cancel && (c.user.empty() || c.password.empty())) {
        showError("Enter the account name and its password");
        return;
    }
    // A copy: the answer may close the dialog, and the closure must outlive its own call.
    if (auto fn = choose_) fn(c);
}

void SocialLoginDialog::showError(const std::string& words) {
    if (auto* e = object().findChild("SocialLoginError"))
        if (auto* t = e->getComponent<Text>()) t->setText(words);
}

void SocialLoginDialog::onDestroy() {
    if (closed_) return;
    closed_ = true;
    // A default choice has the kind Cancel and empty strings. This also runs after an earlier
    // answer if close() was not called.
    if (auto fn = choose_) fn(SocialDialogChoice{});
}

void SocialLoginDialog::close() {
    // Set before destroy(), or onDestroy() would report a cancel after the real answer.
    closed_ = true;
    object().destroy();
}

}  // namespace zelvo
