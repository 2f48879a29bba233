// The social network stand-in's own sign-in screen, as a real network's kit would show one: an
// overlay with the account name and password, to sign in, to make the account on this server,
// or to cancel. The kit opens it when the game asks for a login and no account was preset.
#pragma once

#include <functional>
#include <string>

#include "engine/scene_object.h"

namespace zelvo {

class Engine;

struct SocialDialogChoice {
    enum class Kind { SignIn, Create, Cancel } kind = Kind::Cancel;
    std::string user, password;
};

class SocialLoginDialog : public Component {
public:
    // Builds the overlay as a root object (named "SocialLoginDialog") of the current scene.
    static SocialLoginDialog& open(Engine& engine, std::function<void(const SocialDialogChoice&)> choose);
    // Shows why the last try failed; the dialog stays open.
    void showError(const std::string& text);
    void close();
    // Taken away unanswered (the scene changed): the login is cancelled.
    void onDestroy() override;

private:
    void choose(SocialDialogChoice::Kind kind);
    std::function<void(const SocialDialogChoice&)> choose_;
    bool closed_ = false;
};

}  // namespace zelvo
