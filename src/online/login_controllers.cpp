/*
 * Signs the player in when the app starts and shows what went wrong when the connection fails. The
 * stored "LoggedType" drives it: StartScriptController picks the loading or the login panel by
 * whether it exists, and FacebookManager::initSession picks the sign-in by its value. A Facebook
 * sign-in first asks for the name and the picture and then hands over to OnlineManager.
 * ConnectionLostController draws every notice through one function and passes its buttons on to
 * the same OnlineManager. These controllers find each other through the shared GameManager, where
 * they register in awake, before any start that reads them.
 */
#include "online/login_controllers.h"

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "online/control_avatars.h"
#include "online/online_manager.h"
#include "platform/device.h"
#include "platform/downloads.h"
#include "platform/localized_text.h"

namespace zelvo {

namespace {
void empty(const Ref<InputField>& f) {
    if (f) f->setText("");
}
}  // namespace

// Groups the digits from the right, with the sign taken off first so that it is not counted as a
// digit: 1234567 gives "1 234 567" and -1500 gives "-1 500".
std::string formatAmount(long long amount) {
    bool negative = amount < 0;
    std::string digits = std::to_string(negative ? -amount : amount);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A space goes in wherever the digits still to come are a multiple of three. For "15000"
        // that is at i = 2, where 5 - 2 = 3, giving "15 000"; i > 0 keeps a space from leading
        // "150".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

// Zero counts as a gain and reads "+0"; a negative amount keeps its minus and gets no plus.
std::string formatGain(long long amount) {
    return amount < 0 ? formatAmount(amount) : std::string("+").append(formatAmount(amount));
}

// --- FacebookManager

Social* FacebookManager::social() const {
    return app().findSingle<Social>();
}

void FacebookManager::awake() {
    auto& gm = GameManager::Instance();
    // Registered before the `logged` check below, so the game state points at this manager even
    // when the automatic sign-in is not run again.
    gm.facebookManager = refOf(*this);
    engine().keepAcrossScenes(object());
    if (!onlineManager)
        if (auto* om = engine().findComponent<OnlineManager>()) onlineManager = refOf(*om);
    // The automatic sign-in starts once per run of the app. The flag is set at the end of this
    // method without waiting for the kit, so it says that the sign-in was begun, not that it
    // succeeded.
    if (gm.logged) return;
    auto* kit = social();
    if (kit && kit->isInitialized()) {
        kit->activateApp();
        initSession();
    } else if (kit) {
        Ref<FacebookManager> self = refOf(*this);
        kit->init(
            [self](bool ok) {
                // The kit may answer after this manager was destroyed; the reference is then
                // empty.
                if (!self) return;
                if (!ok) {
                    self->log().write("Failed to Initialize the Facebook SDK");
                    return;
                }
                if (auto* k = self->social()) k->activateApp();
                self->initSession();
            },
            [self](bool shown) {
                // The kit's own screens stop the game clock while they cover the app.
                if (self) self->engine().clock().setTimeScale(shown ? 1 : 0);
            });
    }
    gm.logged = true;
}

// Reached from awake for a returning player and from onLoggedIn after a fresh login. A missing or
// unknown kind does nothing here, which leaves the panel that StartScriptController chose.
void FacebookManager::initSession() {
    std::string kind = prefs::read(app().prefs(), prefs::LoggedType);
    if (kind == "Guest") {
        if (onlineManager) onlineManager->Login();
    } else if (kind == "EmailAccount") {
        if (onlineManager) onlineManager->LoginWithEmailAccount();
    } else if (kind == "Facebook") {
        auto* kit = social();
        auto token = kit ? kit->currentAccessToken() : std::nullopt;
        if (!token) {
            // The loading panel would wait for ever: let the player choose again (a frame later,
            // so that the start panel, chosen when the scene starts, is already up).
            startSequence(offerSignInButtons());
            return;
        }
        auto& gm = GameManager::Instance();
        gm.facebookIDMy = token->userId;
        // Lowered before the query goes out; otherwise signInWhenNamed could go ahead on the
        // answer of an earlier sign-in.
        nameAnswered_ = false;
        Ref<FacebookManager> self = refOf(*this);
        kit->graph("me?fields=name", [self](const GraphResult& r) {
            if (!self) return;
            if (r.error.empty() && r.result.contains("name") && r.result["name"].is_string()) {
                GameManager::Instance().nameMy = r.result["name"].get<std::string>();
                self->log().write("My name " + GameManager::Instance().nameMy);
            }
            // Raised on an error too, since signInWhenNamed waits for an answer and not for a
            // name. `nameMy` then keeps its earlier value.
            self->nameAnswered_ = true;
        });
        kit->graph("/me?fields=picture.width(200).height(200)", [self](const GraphResult& r) {
            if (self) self->onPicture(r);
        });
        // Set without waiting for either answer. From here on GuestLogin and IDLogin do nothing,
        // so a second sign-in cannot start beside this one.
        LoggedIn = true;
    }
}

void FacebookManager::onPicture(const GraphResult& r) {
    if (!r.error.empty()) {
        log().write("Error retreiving image: " + r.error);
        return;
    }
    std::string url;
    const auto& j = r.result;
    // Each level is tested before the next is read. If one is missing, `url` stays empty:
    // downloadOwnPicture then ends at once, while the sign-in below still runs.
    if (j.contains("picture") && j["picture"].contains("data") && j["picture"]["data"].contains("url") &&
        j["picture"]["data"]["url"].is_string())
        url = j["picture"]["data"]["url"].get<std::string>();
    auto& gm = GameManager::Instance();
    gm.avatarMyUrl = url;
    log().write("My avatar " + url);
    // The two sequences run side by side. The sign-in waits for the name only, so a slow or failed
    // picture does not hold it up.
    startSequence(downloadOwnPicture(url));
    startSequence(signInWhenNamed());
}

// `url` is taken by value because the sequence goes on after the caller's string is gone.
Sequence FacebookManager::downloadOwnPicture(std::string url) {
    auto* d = app().findSingle<Downloads>();
    if (!d || url.empty()) co_return;
    // The sequence owns the result and the download holds only a weak pointer to it. If the
    // sequence is stopped early, a late answer finds nothing to write to.
    auto result = std::make_shared<std::optional<DownloadResult>>();
    std::weak_ptr<std::optional<DownloadResult>> weak = result;
    d->downloadPicture(url, kOpponentPictureTimeout, [weak](const DownloadResult& r) {
        if (auto p = weak.lock()) *p = r;
    });
    // By reference: g++ 12 destroys a by-value capture of a lambda in a co_await operand twice.
    co_await until([&result] { return result->has_value(); }, 0.05);
    // The wait above ends on any answer, a failed one included, so the picture itself has to be
    // tested. On failure both avatar fields keep what they had.
    if (!(*result)->picture) {
        log().write("Own picture not downloaded: " + (*result)->error);
        co_return;
    }
    auto& gm = GameManager::Instance();
    gm.avatarMy = (*result)->picture;
    gm.facebookAvatar = (*result)->picture;
}

Sequence FacebookManager::offerSignInButtons() {
    co_await nextFrame();
    show(splashCanvas, false);
    show(loginCanvas, true);
}

// Polls until the name query has answered, then links the account or signs in with it, as
// FBLinkAccount or FBLoginWithoutLink last chose.
Sequence FacebookManager::signInWhenNamed() {
    co_await until([this] { return nameAnswered_; }, 0.05);
    if (!onlineManager) co_return;
    if (GameManager::Instance().LinkFbAccount)
        onlineManager->LinkFacebookAccount();
    else
        onlineManager->LoginWithFacebook();
}

void FacebookManager::GuestLogin() {
    if (LoggedIn || !onlineManager) return;
    onlineManager->Login();
}

void FacebookManager::IDLogin() {
    if (LoggedIn) return;
    auto* kit = social();
    if (!kit) return;
    Ref<FacebookManager> self = refOf(*this);
    kit->logInWithReadPermissions({"public_profile", "email"}, [self](const SocialLoginResult& r) {
        if (self) self->onLoggedIn(r);
    });
}

void FacebookManager::onLoggedIn(const SocialLoginResult& result) {
    auto* kit = social();
    auto token = kit ? kit->currentAccessToken() : std::nullopt;
    // Both are needed: the kit's report of success and a token that can be read now. Otherwise the
    // buttons are enabled again for another try.
    if (!result.loggedIn || !token) {
        if (facebookLoginButton) facebookLoginButton->interactable = true;
        if (guestLoginButton) guestLoginButton->interactable = true;
        return;
    }
    auto& gm = GameManager::Instance();
    gm.facebookIDMy = token->userId;
    // Must come before initSession below, which reads this value to choose its Facebook branch.
    // Saving it lets the next start sign in the same way.
    prefs::write(app().prefs(), prefs::LoggedType, "Facebook");
    app().prefs().save();
    if (!gm.LinkFbAccount) {
        show(loginCanvas, false);
        show(splashCanvas, true);
    }
    initSession();
}

void FacebookManager::FBLogin() {
    if (LoggedIn) {
        // Starting a game from here belongs to matchmaking, which is not part of the sign-in.
        log().write("hers2");
    } else {
        if (onlineManager) onlineManager->AddUsernamePassword();
        log().write("hers");
    }
}

void FacebookManager::FBLinkAccount() {
    // Only the flag differs from FBLoginWithoutLink. It is read much later, in signInWhenNamed, so
    // it has to be set before the login begins.
    GameManager::Instance().LinkFbAccount = true;
    FBLogin();
}

void FacebookManager::FBLoginWithoutLink() {
    GameManager::Instance().LinkFbAccount = false;
    FBLogin();
}

void FacebookManager::showLoadingCanvas() {
    show(loginCanvas, false);
    show(splashCanvas, true);
}

void FacebookManager::destroy() {
    // Destroys the whole scene object and not just this component; awake asked the engine to keep
    // it across scenes, so a scene change does not remove it.
    object().destroy();
}

void FacebookManager::startRandomGame() {
    auto& gm = GameManager::Instance();
    // The manager registered in the game state comes first; this component's own reference is the
    // fallback.
    auto om = gm.onlineManager ? gm.onlineManager : onlineManager;
    if (!om) return;
    // A second start while one runs would reset the seats on screen and search again.
    if (om->isMatchmaking()) {
        log().write("Already in a room or looking for one: no new search");
        return;
    }
    // Checked before the seats are reset, so a player who cannot pay keeps the screen as it was,
    // with the shortage dialog opened by canPayEntryFee.
    if (!om->canPayEntryFee(gm.payoutCoins)) return;
    if (gm.controlAvatars) {
        gm.controlAvatars->reset();
        gm.controlAvatars->showMyData();
    }
    // The way back is offered while the search runs; OnJoinedRoom hides it again for a player who
    // joins somebody else's room.
    if (gm.backButtonMatchPlayers) gm.backButtonMatchPlayers->setActive(true);
    om->JoinRoomAndStartGame();
}

void FacebookManager::IDLoginButtonPressed() {
    show(loginCanvas, false);
    show(idLoginDialog, true);
}
void FacebookManager::showRegisterDialog() {
    show(idLoginDialog, false);
    show(idRegisterDialog, true);
}
void FacebookManager::showForgetPasswordDialog() {
    show(forgetPasswordDialog, true);
    show(idLoginDialog, false);
}
void FacebookManager::CloseLoginDialog() {
    show(loginErrorText, false);
    empty(loginEmailInput);
    empty(loginPasswordInput);
    show(loginCanvas, true);
    show(idLoginDialog, false);
}
void FacebookManager::CloseRegisterDialog() {
    empty(registerEmailInput);
    empty(registerPasswordInput);
    empty(registerNicknameInput);
    show(registerErrorText, false);
    show(loginCanvas, true);
    show(idRegisterDialog, false);
}
void FacebookManager::CloseForgetPasswordDialog() {
    empty(forgetPasswordInput);
    show(forgetPasswordResultText, false);
    show(forgetPasswordDialog, false);
    show(loginCanvas, true);
}

// --- ConnectionLostController

void ConnectionLostController::awake() {
    GameManager::Instance().connectionLost = refOf(*this);
    engine().keepAcrossScenes(object());
}

void ConnectionLostController::start() {
    auto* device = app().findSingle<Device>();
    // Without a device service the network counts as reachable, and the sign-in scene stays.
    if (device && !device->networkReachable()) {
        GameManager::Instance().offlineMode = true;
        engine().loadScene(1);
    }
}

// Every notice passes through here and sets all four buttons, so none is left over from the notice
// before. The flags stand for retry, offline, close and menu, in that order.
void ConnectionLostController::present(Notice notice, const std::string& words, bool retry, bool offline,
                                       bool close, bool menu) {
    notice_ = notice;
    if (messageText) showWords(*messageText, words);
    show(retryButton, retry);
    show(offlineButton, offline);
    show(closeAppButton, close);
    show(menuButton, menu);
    show(panel, true);
}

void ConnectionLostController::showDialog() {
    present(Notice::Lost, localizedWords("login.connection_lost", "The connection was lost."), false, false,
            true, false);
}

void ConnectionLostController::showSignInFailed() {
    present(Notice::SignInFailed,
            localizedWords("login.unreachable", "Could not reach the server. Check the connection and try again."),
            true, true, true, false);
}

void ConnectionLostController::showReconnecting(int attempt, double seconds) {
    reconnectAttempt_ = attempt;
    // Rounds to the nearest second: 4.6 counts down from 5, while 0.3 gives 0 and shows the
    // "trying again now" words at once.
    secondsLeft_ = static_cast<int>(seconds + 0.5);
    // A delayed call each second rather than a per-frame update, so that a device idling on the
    // panel still lets the engine skip its quiet frames.
    cancelInvoke("Countdown");
    showCountdown();
    // The panel already shows the first number, so the first tick comes a second later. From 3 it
    // reads 3, 2, 1 and then the "now" words. With nothing to count, no timer is started.
    if (secondsLeft_ > 0)
        invokeRepeating("Countdown", 1, 1, [this] {
            if (--secondsLeft_ <= 0) cancelInvoke("Countdown");
            // Another notice may have taken the panel since the last tick. The count then runs out
            // silently instead of painting over it.
            if (notice_ == Notice::Reconnecting) showCountdown();
        });
}

void ConnectionLostController::showCountdown() {
    std::string words = secondsLeft_ > 0
                            ? localizedWords("login.reconnecting",
                                             "The connection was lost. Trying again in {s} s ({n})...")
                            : localizedWords("login.reconnecting_now", "The connection was lost. Trying again now ({n})...");
    // Replaces the first occurrence only and leaves words without the placeholder as they are. The
    // "now" text has no {s}, so the first call below changes nothing in it.
    auto put = [&words](const std::string& key, const std::string& value) {
        if (auto at = words.find(key); at != std::string::npos) words.replace(at, key.size(), value);
    };
    put("{s}", std::to_string(secondsLeft_));
    put("{n}", std::to_string(reconnectAttempt_));
    // No retry button here, because the next attempt comes by itself; playing offline is the one
    // choice offered.
    present(Notice::Reconnecting, words, false, true, false, false);
}

void ConnectionLostController::showMatchEnded() {
    present(Notice::MatchEnded,
            localizedWords("login.match_ended", "The match could not be resumed: it ended while the connection was lost."),
            false, false, false, true);
}

void ConnectionLostController::hide() {
    // With the notice cleared and the timer cancelled, no tick of the countdown can bring the
    // panel back.
    notice_ = Notice::None;
    cancelInvoke("Countdown");
    show(panel, false);
}

void ConnectionLostController::retry() {
    // Hidden first in this and the next two handlers, so that a notice raised by the manager's
    // call stays on screen.
    hide();
    if (auto& om = GameManager::Instance().onlineManager) om->retrySignIn();
}

void ConnectionLostController::playOffline() {
    hide();
    if (auto& om = GameManager::Instance().onlineManager) om->goOffline();
}

void ConnectionLostController::backToMenu() {
    hide();
    if (auto& om = GameManager::Instance().onlineManager) om->leaveEndedMatch();
}

void ConnectionLostController::closeApp() {
    if (auto* device = app().findSingle<Device>()) device->quit();
}

void ConnectionLostController::destroy() {
    object().destroy();
}

// --- StartScriptController

void StartScriptController::start() {
    if (facebookCoinsText) facebookCoinsText->setText(formatAmount(StaticStrings::initCoinsCountFacebook));
    // The email button shows the same start amount as the Facebook one.
    if (emailCoinsText) emailCoinsText->setText(formatAmount(StaticStrings::initCoinsCountFacebook));
    if (guestCoinsText) guestCoinsText->setText(formatAmount(StaticStrings::initCoinsCountGuest));
    auto* fb = GameManager::Instance().facebookManager.get();
    bool stored = prefs::has(app().prefs(), prefs::LoggedType);
    if (fb) {
        // Exactly one of the two panels is shown: loading when a sign-in kind is stored, the login
        // buttons otherwise. If a stored Facebook sign-in turns out to have no token,
        // offerSignInButtons swaps them a frame later.
        show(fb->splashCanvas, stored);
        show(fb->loginCanvas, !stored);
    }
}

}  // namespace zelvo
