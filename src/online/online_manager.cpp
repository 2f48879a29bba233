/*
 * Drives a player's session from sign-in to the menu, and repairs it when the connection drops.
 * The sign-in flows set BackendId, start the account writes and then call GetRealtimeToken; the
 * token opens the real-time and chat connections and starts the read of the player's own record.
 * That read waits until pendingWrites_ is back to zero, and the menu scene loads once the record
 * is in and the lobby is joined. Service answers arrive in callbacks that hold a Ref to the
 * manager and test it, since the manager may be gone by then. After a drop, reconnecting_ sends
 * the same token step down a shorter path that leaves the account and the record alone, and
 * seatedRoom_ decides whether a match seat is reclaimed.
 */
#include "online/online_manager.h"

#include <cstdio>

#include "config/game_manager.h"
#include "config/pref_keys.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "online/control_avatars.h"
#include "online/email_pattern.h"
#include "online/login_controllers.h"
#include "online/player_record_ops.h"
#include "platform/credentials.h"
#include "platform/downloads.h"
#include "platform/localized_text.h"
#include "platform/social.h"

namespace zelvo {

namespace {

// Cuts blanks from both ends and leaves inner ones. For " ab " the first kept index is 1 and the
// last is 2, so substr(1, 2) gives "ab".
std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    // Text made of blanks alone, or empty text, ends here; going on would call substr with npos as
    // its start, which throws.
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

void setActive(const Ref<SceneObject>& o, bool on) {
    if (o) o->setActive(on);
}

// Serves widgets, whose active flag sits on their scene object. A Ref<SceneObject> matches the
// plain overload above instead, because a non-template function wins when both fit equally well.
template <class W>
void setActive(const Ref<W>& w, bool on) {
    if (w) w->object().setActive(on);
}

// A form field that is not wired up reads as empty text, so the flows need no null checks of their
// own and leave the verdict to the input check.
std::string textOf(const Ref<InputField>& f) {
    return f ? f->text() : std::string();
}

}  // namespace

// Appends six digits, so the name has 11 characters; a drawn 4 becomes '0' + 4, the character '4'.
// Nothing here checks that the name is free, so two guests can share one.
std::string makeGuestName(Random& random) {
    std::string name = "Guest";
    for (int i = 0; i < 6; ++i) name += static_cast<char>('0' + random.range(0, 9));
    return name;
}

// Builds the id from two draws of 64 bits, giving 122 random bits once the six fixed ones are set.
std::string makeGuestId(Random& random) {
    std::uint64_t hi = random.next(), lo = random.next();
    // Version 4, variant 1, as random identifiers are written.
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    // Clears the top two bits and sets the highest, so the fourth group starts with 8, 9, a or b.
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    // Groups of 8, 4, 4, 4 and 12 hex digits plus four hyphens make 36 characters, and the last
    // byte holds the terminating zero.
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return buf;
}

// Looks the service up on each call instead of keeping a pointer, and can yield null, in which
// case the flows return without doing anything.
Backend* OnlineManager::backend() const {
    return app().findSingle<Backend>();
}
Realtime* OnlineManager::realtime() const {
    return app().findSingle<Realtime>();
}

// --- lifecycle

void OnlineManager::awake() {
    // The title id has to be in place before the first sign-in request, so it is set here and not
    // in start().
    if (auto* b = backend()) b->setTitleId(StaticStrings::BackendTitleID());
    if (auto* rt = realtime()) {
        rt->setListener(this);
        // The handler captures this, so the connection is kept in eventConnection_ and cut in
        // onDestroy; otherwise an event could call into a destroyed manager.
        eventConnection_ = rt->onEvent.connect([this](std::uint8_t code, const EventContent& content,
                                                      int sender) { OnEvent(code, content, sender); });
    }
    // The manager is needed in both the sign-in and the menu scene. Since a scene change does not
    // remove it, switchUser and comeBackOnline have to destroy it themselves.
    engine().keepAcrossScenes(object());
}

void OnlineManager::start() {
    setBackgroundTimeout(StaticStrings::networkDisconnectTimeoutLong);
    auto& gm = GameManager::Instance();
    // Publishes the manager to the rest of the game; comeBackOnline also finds it through this
    // reference.
    gm.onlineManager = refOf(*this);
    if (auto fb = engine().find("FacebookManager"))
        if (auto* c = fb->getComponent<FacebookManager>()) fbManager = refOf(*c);
    facebookFriendsMenu = gm.facebookFriendsMenu;
    avatarSprites = builtInAvatars();
}

void OnlineManager::update() {
    if (chatClient) chatClient->service();
}

// Tells how long update() may be left out: the whole limit while there is no chat client or it is
// idle, otherwise 0, because the chat then needs servicing.
long long OnlineManager::quietTicks(double, long long limit) { return !chatClient || chatClient->idle() ? limit : 0; }

void OnlineManager::onDestroy() {
    eventConnection_.disconnect();
    if (auto* rt = realtime()) {
        // The listener is removed before disconnecting, so that the resulting OnDisconnected
        // cannot reach an object that is being torn down. The chat below follows the same order.
        rt->setListener(nullptr);
        rt->disconnect();
    }
    if (chatClient) {
        chatClient->setListener(nullptr);
        chatClient->disconnect();
    }
}

void OnlineManager::destroy() {
    // Set before the object goes, so that a disconnect reported in the meantime stops early in
    // OnDisconnected and starts no reconnect.
    destroyed_ = true;
    object().destroy();
}

void OnlineManager::setBackgroundTimeout(double seconds) {
    if (auto* rt = realtime()) rt->setBackgroundTimeout(seconds);
}

// --- shared steps of the flows

void OnlineManager::writeAccount(const DataChanges& changes) {
    // Counted before the request leaves, so readOwnRecordWhenWritten cannot slip in between. The
    // answer lowers the count whether the write succeeded or not; a failed write must not hold the
    // player back from the menu for good.
    ++pendingWrites_;
    Ref<OnlineManager> self = refOf(*this);
    GameManager::Instance().myPlayerData.UpdateUserData(changes, [self](bool) {
        if (self) --self->pendingWrites_;
    });
}

// Uses the backend id as the display name, so BackendId must be set first. The name that players
// see is the PlayerName entry of the record.
void OnlineManager::setDisplayName() {
    if (auto* b = backend()) b->setDisplayName(BackendId, {}, {});
}

void OnlineManager::showLoadingCanvas() {
    if (fbManager) fbManager->showLoadingCanvas();
}

// Remembers the account for the next start. The e-mail goes to the preferences and the password to
// the credential store. If the store refuses, the session goes on, but the next sign-in from
// stored data finds no password and sends an empty one.
void OnlineManager::storeEmailAccount(const std::string& email, const std::string& password) {
    Prefs& p = app().prefs();
    prefs::write(p, prefs::email_account, email);
    if (auto* creds = app().findSingle<Credentials>())
        if (!creds->store(std::string(prefs::kPasswordCredential), password))
            log().write("The password could not be kept in the credential store");
    prefs::write(p, prefs::LoggedType, "EmailAccount");
    p.save();
}

// --- sign-in flows

void OnlineManager::Login() {
    auto* b = backend();
    if (!b) return;
    Prefs& p = app().prefs();
    std::string id = prefs::read(p, prefs::unique_identifier);
    if (id.empty()) {
        id = makeGuestId(random());
        // Saved before the request is sent, so a retry or a restart after a failure uses the same
        // id and does not create a second account.
        prefs::write(p, prefs::unique_identifier, id);
        p.save();
    }
    // Remembered for retrySignIn, which runs it again from the top.
    lastSignIn_ = [this] { Login(); };
    Ref<OnlineManager> self = refOf(*this);
    b->loginWithCustomId(
        id, true,
        [self](const SignInAnswer& a) {
            if (!self) return;
            auto& m = *self;
            m.BackendId = a.playerId;
            // Collects the changes for one write. A returning guest gets just LoggedType, so the
            // name already in the record is not replaced by a new random one.
            DataChanges batch;
            if (a.newlyCreated) {
                m.setInitNewAccountData(true);
                std::string name = makeGuestName(m.random());
                batch["PlayerName"] = name;
                prefs::write(m.app().prefs(), prefs::GuestPlayerName, name);
            } else {
                m.CheckIfFirstTitleLogin(m.BackendId, false);
            }
            batch["LoggedType"] = "Guest";
            m.setDisplayName();
            // Must come before GetRealtimeToken: it raises pendingWrites_, and the token's answer
            // starts the read that waits for that count.
            m.writeAccount(batch);
            prefs::write(m.app().prefs(), prefs::LoggedType, "Guest");
            m.app().prefs().save();
            m.showLoadingCanvas();
            m.GetRealtimeToken();
        },
        [self](const BackendError& e) {
            if (self) self->signInFailed("Guest sign-in failed: " + e.message);
        });
}

void OnlineManager::LoginWithEmailAccount() {
    auto* b = backend();
    if (!b) return;
    Prefs& p = app().prefs();
    std::string email, password;
    // A stored account takes precedence over the form, which lets this flow run at start-up and in
    // a retry without input. The form fields count only when no e-mail has been stored.
    if (prefs::has(p, prefs::email_account)) {
        email = prefs::read(p, prefs::email_account);
        if (auto* creds = app().findSingle<Credentials>())
            password = creds->load(std::string(prefs::kPasswordCredential)).value_or("");
    } else {
        email = textOf(loginEmail);
        password = textOf(loginPassword);
    }
    lastSignIn_ = [this] { LoginWithEmailAccount(); };
    Ref<OnlineManager> self = refOf(*this);
    b->loginWithEmail(
        email, password,
        [self, email, password](const SignInAnswer& a) {
            if (!self) return;
            auto& m = *self;
            m.BackendId = a.playerId;
            setActive(m.loginCanvas, false);
            // Stored only after the server has accepted the pair, so a mistyped password does not
            // end up in the store.
            m.storeEmailAccount(email, password);
            if (a.newlyCreated)
                m.setInitNewAccountData(true);
            else
                m.CheckIfFirstTitleLogin(m.BackendId, false);
            // Every sign-in names the player by its backend id; the friends list relies on it.
            m.setDisplayName();
            // A read, yet counted like a write, because its answer may lead to one: an account
            // without a PlayerName gets the local name written. Loading the record earlier would
            // miss that name.
            ++m.pendingWrites_;
            m.backend()->getPlayerData(
                m.BackendId,
                [self](const DataEntries& data) {
                    if (!self) return;
                    // The count may touch zero here, but writeAccount below raises it again within
                    // the same callback, before the waiting sequence gets a turn.
                    --self->pendingWrites_;
                    auto& gm = GameManager::Instance();
                    if (auto it = data.find("PlayerName"); it != data.end())
                        gm.nameMy = it->second.value;
                    else
                        self->writeAccount({{"PlayerName", gm.nameMy}});
                },
                [self](const BackendError&) {
                    if (self) --self->pendingWrites_;
                });
            m.showLoadingCanvas();
            m.GetRealtimeToken();
        },
        [self](const BackendError& e) {
            if (!self) return;
            // Only an answer from the server says the e-mail or password is wrong.
            if (e.code == "Unavailable") return self->signInFailed("E-mail sign-in failed: " + e.message);
            self->log().write("E-mail sign-in failed: " + e.message);
            setActive(self->loginInvalidEmailorPassword, true);
        });
}

// Creates an e-mail account from the form. Bad input is reported on the form and sends no request;
// a new account needs no first-login check, so the initial record is written straight away.
void OnlineManager::RegisterNewAccountWithID() {
    auto* b = backend();
    if (!b) return;
    std::string email = textOf(regiterEmail), password = textOf(registerPassword),
                nick = textOf(registerNickname);
    setActive(registerInvalidInput, false);
    if (!isValidAccountInput(email, password, nick)) {
        if (registerInvalidInput) {
            showWords(*registerInvalidInput,
                      localizedWords("login.invalid_input", "Invalid input specified"));
            setActive(registerInvalidInput, true);
        }
        return;
    }
    Ref<OnlineManager> self = refOf(*this);
    b->registerUser(
        email, password, "",
        [self, email, password, nick](const SignInAnswer& a) {
            if (!self) return;
            auto& m = *self;
            m.BackendId = a.playerId;
            setActive(m.registerCanvas, false);
            m.storeEmailAccount(email, password);
            // Set before the scene changes, so the chosen nickname is known locally without
            // reading it back from the server.
            GameManager::Instance().nameMy = nick;
            // The initial record goes out before the write with the chosen name, so that the
            // defaults are not sent after it.
            m.setInitNewAccountData(true);
            m.setDisplayName();
            m.writeAccount({{"LoggedType", "EmailAccount"}, {"PlayerName", nick}});
            m.showLoadingCanvas();
            m.GetRealtimeToken();
        },
        [self](const BackendError& e) {
            if (!self || !self->registerInvalidInput) return;
            // The service explains in English; an Arabic screen says it in its own words.
            showWords(*self->registerInvalidInput, localizedWords("login.register_failed", e.message));
            setActive(self->registerInvalidInput, true);
        });
}

// Adds an e-mail and password to the account that is already signed in. BackendId stays as it is,
// so no new token or connection is needed; only the record, the stored login and the visible name
// and picture change.
void OnlineManager::AddUsernamePassword() {
    auto* b = backend();
    if (!b) return;
    std::string email = textOf(AddregiterEmail), password = textOf(AddregisterPassword),
                nick = textOf(AddregisterNickname);
    setActive(AddregisterInvalidInput, false);
    if (!isValidAccountInput(email, password, nick)) {
        log().write("Error");
        return;
    }
    Ref<OnlineManager> self = refOf(*this);
    b->addUsernamePassword(
        nick, email, password,
        [self, email, password, nick] {
            if (!self) return;
            auto& m = *self;
            auto& gm = GameManager::Instance();
            setActive(m.AddregisterCanvas, false);
            prefs::write(m.app().prefs(), prefs::NickName, nick);
            m.storeEmailAccount(email, password);
            gm.nameMy = nick;
            m.setDisplayName();
            // Goes to the record directly and not through writeAccount, so pendingWrites_ does not
            // count it.
            gm.myPlayerData.UpdateUserData(
                {{"LoggedType", "EmailAccount"}, {"PlayerName", gm.nameMy}, {"AvatarIndex", "fb"}});
            m.refreshWallet();  // the server paid the link reward
            if (gm.myAvatarObject)
                if (auto* img = gm.myAvatarObject->getComponent<Image>()) img->picture = gm.facebookAvatar;
            if (gm.myNameObject)
                if (auto* t = gm.myNameObject->getComponent<Text>()) t->setText(gm.nameMy);
            setActive(gm.FacebookLinkButton, false);
        },
        [self](const BackendError& e) {
            if (!self || !self->AddregisterInvalidInput) return;
            showWords(*self->AddregisterInvalidInput, localizedWords("login.register_failed", e.message));
            setActive(self->AddregisterInvalidInput, true);
        });
}

// Signs in with the token the social service already holds, and does nothing without one;
// obtaining that token is left to the caller.
void OnlineManager::LoginWithFacebook() {
    auto* b = backend();
    auto* social = app().findSingle<Social>();
    if (!b || !social) return;
    auto token = social->currentAccessToken();
    if (!token) return;
    Ref<OnlineManager> self = refOf(*this);
    std::string socialUser = token->userId;
    b->loginWithSocial(
        token->tokenString, true,
        [self, socialUser](const SignInAnswer& a) {
            if (!self) return;
            auto& m = *self;
            auto& gm = GameManager::Instance();
            m.BackendId = a.playerId;
            if (a.newlyCreated) {
                m.setInitNewAccountData(true);
                m.writeAccount({{"AvatarIndex", "fb"}});
            } else {
                m.CheckIfFirstTitleLogin(m.BackendId, true);
            }
            m.setDisplayName();
            DataChanges batch{{"LoggedType", "Facebook"}, {"FacebookID", socialUser}};
            if (a.newlyCreated) {
                // A new account takes the local name. For an existing one the name is left out of
                // the batch and read from the server instead, so a name chosen earlier is not
                // overwritten.
                batch["PlayerName"] = gm.nameMy;
            } else {
                // Counted as pending because the answer may write a missing PlayerName, as in the
                // e-mail sign-in.
                ++m.pendingWrites_;
                m.backend()->getPlayerData(
                    m.BackendId,
                    [self](const DataEntries& data) {
                        if (!self) return;
                        --self->pendingWrites_;
                        auto& g = GameManager::Instance();
                        if (auto it = data.find("PlayerName"); it != data.end())
                            g.nameMy = it->second.value;
                        else
                            self->writeAccount({{"PlayerName", g.nameMy}, {"AvatarIndex", "fb"}});
                    },
                    [self](const BackendError&) {
                        if (self) --self->pendingWrites_;
                    });
            }
            batch["PlayerAvatarUrl"] = gm.avatarMyUrl;
            m.writeAccount(batch);
            m.GetRealtimeToken();
        },
        [self](const BackendError& e) {
            if (!self) return;
            self->signInFailed("Social sign-in failed: " + e.message);
        });
}

// Ties the social account to the signed-in player. It is a change to the same account, so
// BackendId and the connections stay, and the menu is updated in place. A failure leaves the
// record untouched and shows the connection dialog.
void OnlineManager::LinkFacebookAccount() {
    auto* b = backend();
    auto* social = app().findSingle<Social>();
    if (!b || !social) return;
    auto token = social->currentAccessToken();
    if (!token) return;
    Ref<OnlineManager> self = refOf(*this);
    std::string socialUser = token->userId;
    b->linkSocial(
        token->tokenString, true,
        [self, socialUser] {
            if (!self) return;
            auto& gm = GameManager::Instance();
            gm.myPlayerData.UpdateUserData(
                {{"LoggedType", "Facebook"},
                 {"FacebookID", socialUser},
                 {"PlayerAvatarUrl", gm.avatarMyUrl},
                 {"PlayerName", gm.nameMy},
                 {"AvatarIndex", "fb"}});
            self->refreshWallet();  // the server paid the link reward
            if (gm.myAvatarObject)
                if (auto* img = gm.myAvatarObject->getComponent<Image>()) img->picture = gm.facebookAvatar;
            if (gm.myNameObject)
                if (auto* t = gm.myNameObject->getComponent<Text>()) t->setText(gm.nameMy);
            setActive(gm.FacebookLinkButton, false);
        },
        [self](const BackendError& e) {
            if (!self) return;
            self->log().write("Linking the social account failed: " + e.message);
            if (auto& lost = GameManager::Instance().connectionLost) lost->showDialog();
        });
}

// Gives the initial record to an account that exists but has no TitleFirstLogin entry. fb is
// passed on to choose the variant of the initial data. A failed read writes nothing, since it does
// not tell whether the entry is missing.
void OnlineManager::CheckIfFirstTitleLogin(const std::string& id, bool fb) {
    auto* b = backend();
    if (!b) return;
    Ref<OnlineManager> self = refOf(*this);
    // Holds the record read back until it is known whether the initial data has to be written. If
    // so, setInitNewAccountData raises the count again in the same callback that lowered it.
    ++pendingWrites_;
    b->getPlayerData(
        id,
        [self, fb](const DataEntries& data) {
            if (!self) return;
            --self->pendingWrites_;
            if (!data.count("TitleFirstLogin")) self->setInitNewAccountData(fb);
        },
        [self](const BackendError&) {
            if (self) --self->pendingWrites_;
        });
}

void OnlineManager::resetPassword() {
    auto* b = backend();
    if (!b) return;
    // Hidden first, so the message of an earlier request is not taken for the answer to this one.
    setActive(resetPasswordInformationText, false);
    Ref<OnlineManager> self = refOf(*this);
    auto show = [self](const char* key, const char* english) {
        if (!self || !self->resetPasswordInformationText) return;
        showWords(*self->resetPasswordInformationText, localizedWords(key, english));
        setActive(self->resetPasswordInformationText, true);
    };
    b->sendRecoveryEmail(
        textOf(resetPasswordEmail),
        [show] { show("login.reset_sent", "Email sent to your address. Check your inbox"); },
        [show](const BackendError&) {
            show("login.reset_unknown", "Account with specified email doesn't exist");
        });
}

void OnlineManager::switchUser() {
    auto& gm = GameManager::Instance();
    // Fetched up front because it is still needed after destroy() has been called on this object.
    Engine& e = engine();
    // These objects are removed by hand so that the login scene starts without the last user's
    // managers; their saved references would otherwise lead back to the old session.
    if (gm.facebookManager) gm.facebookManager->destroy();
    if (gm.connectionLost) gm.connectionLost->destroy();
    gm.avatarMy = nullptr;
    gm.logged = false;
    gm.resetAllData();
    destroy();
    e.loadScene(kLoginSplashScene);
}

// --- the player record

void OnlineManager::setInitNewAccountData(bool fb) {
    writeAccount(InitialUserData(fb));
}

// Copies just the coins and gems from the server into the loaded record. The other entries stay,
// so local values are not replaced by an older copy. Without a backend id or a loaded record it
// changes nothing.
void OnlineManager::refreshWallet() {
    auto* b = backend();
    if (!b || BackendId.empty()) return;
    Ref<OnlineManager> self = refOf(*this);
    b->getPlayerData(
        BackendId,
        [self](const DataEntries& data) {
            if (!self) return;
            auto& record = GameManager::Instance().myPlayerData;
            if (!record.data) return;
            for (const char* key : {MyPlayerData::CoinsKey, MyPlayerData::GemsKey})
                if (auto it = data.find(key); it != data.end())
                    (*record.data)[key] = BackendEntry{it->second.value, it->second.lastUpdated, it->second.permission};
            // Emitted after both entries are in place, so listeners that look at the record see
            // the new gems as well as the coins.
            self->walletRead.emit(record.GetCoins());
        },
        [self](const BackendError& e) {
            if (self) self->log().write("Reading the coins failed: " + e.message);
        });
}

// The request carries no amount: the server decides and pays, and the client learns the new
// balance by reading it. After a refusal the shown coins stay as they are.
void OnlineManager::claimShareReward() {
    auto* b = backend();
    if (!b) return;
    Ref<OnlineManager> self = refOf(*this);
    b->callFunction(
        "rewardResultShare", nlohmann::json::object(),
        [self](const nlohmann::json&) {
            if (self) self->refreshWallet();
        },
        [self](const BackendError& e) {
            if (self) self->log().write("The share reward was refused: " + e.message);
        });
}


void OnlineManager::getPlayerDataRequest() {
    startSequence(readOwnRecordWhenWritten());
}

// Waits for the account writes, then replaces the local record as a whole and starts the wait for
// the lobby. It looks at the count every 0.05 seconds.
Sequence OnlineManager::readOwnRecordWhenWritten() {
    // Reading before the initial record is confirmed would load a record without it, and every
    // later read-modify-write would start from the getters' defaults.
    co_await until([this] { return pendingWrites_ == 0; }, 0.05);
    auto* b = backend();
    if (!b) co_return;
    Ref<OnlineManager> self = refOf(*this);
    b->getPlayerData(
        BackendId,
        [self](const DataEntries& data) {
            if (!self) return;
            GameManager::Instance().myPlayerData = makePlayerData(data, true);
            self->startSequence(self->loadSceneMenu());
        },
        [self](const BackendError& e) {
            if (self) self->log().write("Reading the player record failed: " + e.message);
        });
}

// The record and the lobby can be ready in either order. This starts once the record is in and
// polls until both flags are set, so the menu does not open before rooms can be used.
Sequence OnlineManager::loadSceneMenu() {
    while (true) {
        co_await wait(0.1);
        if (isInMaster && isInLobby) {
            engine().loadScene(kMenuScene);
            co_return;
        }
    }
}

// Reads the record of another player for one of three seats, index 0 to 2, and works out which
// kind of picture to show. The id travels with the request because the seat may change hands
// before the answer.
void OnlineManager::loadOpponent(int index, const std::string& id) {
    auto* b = backend();
    if (!b || index < 0 || index > 2) return;
    Ref<OnlineManager> self = refOf(*this);
    b->getPlayerData(id,
                     [self, index, id](const DataEntries& data) {
                         if (!self) return;
                         auto& gm = GameManager::Instance();
                         auto logged = data.find("LoggedType");
                         if (logged == data.end()) return;
                         if (logged->second.value != "Facebook") {
                             auto name = data.find("PlayerName");
                             if (name == data.end()) return;
                             if (gm.opponentsIDs[static_cast<std::size_t>(index)] == id)
                                 gm.opponentsNames[static_cast<std::size_t>(index)] = name->second.value;
                         }
                         bool fbAvatar = false;
                         int avatarIndex = 0;
                         // The value "fb" asks for the picture behind PlayerAvatarUrl; other
                         // values are parsed as an index into the built-in avatars. A record
                         // without the entry keeps index 0.
                         if (auto a = data.find("AvatarIndex"); a != data.end()) {
                             if (a->second.value == "fb")
                                 fbAvatar = true;
                             else
                                 avatarIndex = parseAvatarIndex(a->second.value);
                         }
                         self->getOpponentData(data, index, fbAvatar, avatarIndex, id);
                     },
                     {});
}

void OnlineManager::getOpponentData(const DataEntries& data, int index, bool fbAvatar, int avatarIndex,
                                    const std::string& id) {
    auto& gm = GameManager::Instance();
    auto slot = static_cast<std::size_t>(index);
    // The slot may have been given to someone else while this record was on its way.
    if (gm.opponentsIDs[slot] != id) return;
    auto name = data.find("PlayerName");
    gm.opponentsNames[slot] = name != data.end() ? name->second.value : "Guest857643";
    auto url = data.find("PlayerAvatarUrl");
    // Needs both the address and the "fb" mark. A player marked "fb" without an address falls
    // through with avatarIndex 0 and gets that built-in avatar.
    if (url != data.end() && fbAvatar) {
        loadImageOpponent(url->second.value, index, id);
        return;
    }
    gm.opponentsAvatars[slot] = avatarAt(avatarSprites, avatarIndex);
    // Announces the seat once name and picture are set. On the download path the announcement is
    // left to pictureForSlot, so it is not made twice.
    playerJoined.emit(index, id);
}

void OnlineManager::loadImageOpponent(const std::string& url, int index, const std::string& id) {
    startSequence(pictureForSlot(url, index, id));
}

// Takes its strings by value: the sequence goes on after loadImageOpponent has returned, when
// references to the caller's strings could dangle.
Sequence OnlineManager::pictureForSlot(std::string url, int index, std::string id) {
    struct Answer {
        bool done = false;
        PictureRef picture;
    };
    auto answer = std::make_shared<Answer>();
    if (auto* d = app().findSingle<Downloads>()) {
        // The callback holds a weak pointer, so an answer that comes after the deadline, when the
        // sequence has ended, finds nothing to write to and is dropped.
        std::weak_ptr<Answer> weak = answer;
        d->downloadPicture(url, kOpponentPictureTimeout, [weak](const DownloadResult& r) {
            if (auto a = weak.lock()) {
                a->done = true;
                a->picture = r.picture;
            }
        });
    } else {
        // With no download service there is nothing to wait for; the seat gets the built-in avatar
        // at once.
        answer->done = true;
    }
    const double deadline = time() + kOpponentPictureTimeout;
    // The own deadline ends the wait even if the download does not report back, so the seat cannot
    // stay open without limit.
    co_await until([&] { return answer->done || time() >= deadline; }, 0.05);
    auto& gm = GameManager::Instance();
    auto slot = static_cast<std::size_t>(index);
    // A late answer must not land in a slot that someone else holds now.
    if (gm.opponentsIDs[slot] != id) co_return;
    // A failed or late download still fills the slot, so the room can start (or get its bots).
    gm.opponentsAvatars[slot] = answer->picture ? answer->picture : avatarAt(avatarSprites, 0);
    playerJoined.emit(index, id);
}

// --- real-time service

void OnlineManager::GetRealtimeToken() {
    auto* b = backend();
    if (!b) return;
    Ref<OnlineManager> self = refOf(*this);
    b->getRealtimeToken(
        trimmed(StaticStrings::RealtimeAppID()),
        [self](const std::string& token) {
            if (self) self->OnRealtimeTokenReceived(token);
        },
        [self](const BackendError& e) {
            if (!self) return;
            // OnBackendError: the message only, never the request.
            self->log().write("Backend error: " + e.message);
            if (self->reconnecting_)
                self->scheduleReconnect();
            else
                self->signInFailed("No real-time token");
        });
}

void OnlineManager::OnRealtimeTokenReceived(const std::string& token) {
    auto* rt = realtime();
    if (!rt) return;
    if (reconnecting_) {
        // Only the connections again: the record and the account are as they were.
        RealtimeAuth auth;
        auth.userId = BackendId;
        auth.parameters = {{"username", BackendId}, {"Token", token}};
        // The credentials are set before connect(), which needs them; the first connection below
        // keeps the same order.
        rt->setAuthValues(auth);
        RealtimeSettings settings;
        settings.appId = trimmed(StaticStrings::RealtimeAppID());
        settings.gameVersion = kGameVersion;
        authToken = token;
        rt->connect(settings);
        rt->setPlayerName(BackendId);
        // The chat has its own connection and may have outlived the drop, so it is opened again
        // only if it is not connected.
        if (chatClient && chatClient->state() != ChatState::Connected) connectToChat();
        return;
    }
    RealtimeAuth auth;
    auth.userId = BackendId;
    auth.parameters = {{"username", BackendId}, {"Token", token}};
    rt->setAuthValues(auth);
    RealtimeSettings settings;
    settings.appId = trimmed(StaticStrings::RealtimeAppID());
    settings.gameVersion = kGameVersion;
    rt->connect(settings);
    rt->setPlayerName(BackendId);
    // Must be stored before connectToChat, which sends authToken as its own proof of identity.
    authToken = token;
    getPlayerDataRequest();
    connectToChat();
}

void OnlineManager::DisconnectFromRealtime() {
    if (auto* rt = realtime()) rt->disconnect();
}

void OnlineManager::OnConnectedToMaster() {
    isInMaster = true;
    reachedMaster_ = true;
    auto* rt = realtime();
    // A remembered room means the drop happened in a match. The lobby is skipped and reconnecting_
    // stays set until the rejoin is answered.
    if (reconnecting_ && !seatedRoom_.empty() && rt) {
        // Within the server's reconnect grace the seat is still ours; the answer ends the retry.
        rejoining_ = true;
        log().write("Taking the seat back in the room");
        rt->joinRoom(seatedRoom_);
        return;
    }
    if (reconnecting_) reconnected();
    if (rt) rt->joinLobby();
}

void OnlineManager::OnJoinedLobby() {
    isInLobby = true;
}

void OnlineManager::OnLeftLobby() {
    isInLobby = false;
    isInMaster = false;
}

void OnlineManager::OnDisconnected(DisconnectCause cause) {
    isInLobby = false;
    isInMaster = false;
    // Requests under way died with the connection, so their flags are cleared before any of the
    // paths below can start new ones.
    roomRequestPending_ = false;
    rejoining_ = false;
    if (destroyed_) return;
    log().write("Disconnected from the real-time service");
    // A drop during a reconnect is a failed attempt and leads to the next one. A failure before
    // the master was ever reached, or a refused login, is shown as a sign-in problem; anything
    // else starts a fresh reconnect.
    if (reconnecting_) return scheduleReconnect();
    if (!reachedMaster_ || cause == DisconnectCause::AuthenticationFailed)
        return signInFailed("The real-time service could not be reached");
    connectionDropped();
}

// --- connection trouble

double OnlineManager::reconnectDelay(int attempt) {
    double d = 1;
    for (int i = 1; i < attempt && d < 16; ++i) d *= 2;
    return d < 16 ? d : 16;
}

void OnlineManager::signInFailed(const std::string& what) {
    log().write(what);
    if (auto& lost = GameManager::Instance().connectionLost) lost->showSignInFailed();
}

void OnlineManager::retrySignIn() {
    if (reconnecting_) {
        // Drops the planned attempt, since the player asked for one now; otherwise both would run.
        cancelInvoke("Reconnect");
        return reconnectNow();
    }
    if (auto& lost = GameManager::Instance().connectionLost) lost->hide();
    showLoadingCanvas();
    if (lastSignIn_)
        lastSignIn_();
    else
        GetRealtimeToken();
}

void OnlineManager::connectionDropped() {
    auto& gm = GameManager::Instance();
    // Set first, because the token and disconnect handlers read it to tell a reconnect from a
    // sign-in.
    reconnecting_ = true;
    reconnectAttempts_ = 0;
    if (!gm.gameSceneStarted) {
        // A waiting room is not worth a seat kept for later, and a search must not go on by
        // itself once the connection is back: the player starts again from the menu.
        stopSearching();
        if (!seatedRoom_.empty()) {
            // Cleared so that OnConnectedToMaster goes to the lobby and does not try to rejoin the
            // waiting room. In a running match the name is kept for exactly that rejoin.
            seatedRoom_.clear();
            OnLeftRoom();
        }
        if (gm.controlAvatars && gm.controlAvatars->shown()) gm.controlAvatars->cancelGame();
    }
    log().write(seatedRoom_.empty() ? "Connection lost: reconnecting" : "Connection lost in a match: reconnecting");
    scheduleReconnect();
}

void OnlineManager::scheduleReconnect() {
    // The counter goes up only in reconnectNow, so the coming attempt is one higher. After a fresh
    // drop it is 0, which announces attempt 1 with a delay of 1 second.
    const double delay = reconnectDelay(reconnectAttempts_ + 1);
    if (auto& lost = GameManager::Instance().connectionLost) lost->showReconnecting(reconnectAttempts_ + 1, delay);
    invoke("Reconnect", delay, [this] { reconnectNow(); });
}

void OnlineManager::reconnectNow() {
    // The reconnect may have ended or been given up since this call was planned.
    if (!reconnecting_) return;
    ++reconnectAttempts_;
    log().write("Reconnecting, attempt " + std::to_string(reconnectAttempts_));
    GetRealtimeToken();
}

void OnlineManager::reconnected() {
    reconnecting_ = false;
    reconnectAttempts_ = 0;
    cancelInvoke("Reconnect");
    log().write("Connection back");
    auto& lost = GameManager::Instance().connectionLost;
    // Hides the notice only if it is still the reconnecting one, so another message shown
    // meanwhile stays on screen.
    if (lost && lost->notice() == ConnectionLostController::Notice::Reconnecting) lost->hide();
}

// Gives up the reconnect and the seat and moves to offline play. The planned attempt is cancelled
// first, so it cannot bring the session back behind the offline menu.
void OnlineManager::goOffline() {
    cancelInvoke("Reconnect");
    reconnecting_ = false;
    rejoining_ = false;
    auto& gm = GameManager::Instance();
    if (!seatedRoom_.empty()) {
        seatedRoom_.clear();
        // After a drop there may be no current room to leave; the seat is then just forgotten on
        // this side.
        if (auto* rt = realtime(); rt && rt->currentRoom()) rt->leaveRoom();
        gm.resetAllData();
    }
    gm.offlineMode = true;
    log().write("Playing offline");
    // The offline menu is the scene after the sign-in in the build's list.
    engine().loadScene(1);
}

// Works through GameManager and an engine passed in, so it does not depend on a manager being
// there. If the connection survived offline play the menu opens directly; otherwise the old
// managers are removed and the sign-in starts over.
void OnlineManager::comeBackOnline(Engine& e) {
    auto& gm = GameManager::Instance();
    gm.offlineMode = false;
    if (auto& om = gm.onlineManager; om && om->readyForRooms() && !om->reconnecting_) {
        e.loadScene(kMenuScene);
        return;
    }
    if (gm.onlineManager) gm.onlineManager->destroy();
    if (gm.facebookManager) gm.facebookManager->destroy();
    if (gm.connectionLost) gm.connectionLost->destroy();
    // As after a switch of user, but the stored account signs in again by itself.
    gm.logged = false;
    gm.resetAllData();
    e.loadScene(kLoginSplashScene);
}

void OnlineManager::leaveEndedMatch() {
    // Forgotten first, so a later reconnect does not try to take a seat in a match that is over.
    seatedRoom_.clear();
    auto& gm = GameManager::Instance();
    gm.resetAllData();
    engine().loadScene(kMenuScene);
}

// --- chat

void OnlineManager::connectToChat() {
    auto* chat = app().findSingle<Chat>();
    if (!chat) return;
    // From here on update() services the chat, which it needs to make progress.
    chatClient = chat;
    GameManager::Instance().chatClient = chat;
    // Set before connect(), so that the answer to the connection finds its listener.
    chat->setListener(this);
    RealtimeAuth auth;
    auth.userId = BackendId;
    auth.parameters = {{"username", BackendId}, {"Token", authToken}};
    chat->connect(trimmed(StaticStrings::ChatAppID()), kGameVersion, auth);
    chat->setOnlineStatus(2);
    log().write(std::string("Chat state: ") +
                (chat->state() == ChatState::Connected ? "connected" : "connecting"));
}

void OnlineManager::OnChatConnected() {
    log().write("Chat connected");
    // Done on each chat connection, so the invitations channel is joined again after a reconnect
    // as well.
    if (chatClient) chatClient->subscribe({kInvitationsChannel});
}

void OnlineManager::OnSubscribed(const std::vector<std::string>&) {
    log().write("Subscribed to CHAT - set online status!");
    // Sent again after the subscription, in addition to the call in connectToChat that was made
    // while the chat could still be connecting.
    if (chatClient) chatClient->setOnlineStatus(2);
}

}  // namespace zelvo
