/*
 * Joins the game's backend, real-time, chat, social and download interfaces to service objects
 * called directly in the same process. The services are asked at once or on a worker thread, but
 * answers reach the game through engine_.post, so callbacks run from the engine's queue. A sign-in
 * stores the session token that later backend calls pass along. The real-time and chat clients
 * open a connection only when the token in their auth parameters belongs to the stated user. Hub
 * messages then come in through deliver, and the real-time client updates its own copy of lobby
 * and room before it tells the listener.
 */
#include "platform/local/local_kits.h"

#include "engine/engine.h"
#include "platform/local/local_services.h"
#include "platform/social_login_dialog.h"

namespace zelvo {

namespace {

using nlohmann::json;

// Game code gets the code as a name and not as the server's enum, so these errors have the same
// form as kUnreachable.
BackendError toError(const server::Error& e) {
    return {server::errorCodeName(e.code), e.message};
}
// Given to every call made while unreachable_ is set. The services were not asked then, so nothing
// changed on their side.
const BackendError kUnreachable{"Unavailable", "the service cannot be reached"};

// The visitor stores each value under its own type, so a number stays a number and a string stays
// a string. The init-capture gives the lambda its own copy of the key.
server::Properties toServer(const RoomProps& p) {
    server::Properties out;
    for (const auto& [k, v] : p) std::visit([&, key = k](const auto& x) { out[key] = x; }, v);
    return out;
}

// Keeps strings, booleans and integers only; null, fractions, arrays and objects are dropped. For
// example {"a": 3, "b": null, "c": 1.5} gives just a = 3, as a long long. Because nulls vanish
// here, the RoomChanged branch of handle has to look for them in the raw properties.
RoomProps fromServer(const server::Properties& p) {
    RoomProps out;
    for (const auto& [k, v] : p) {
        if (v.is_string())
            out[k] = v.get<std::string>();
        else if (v.is_boolean())
            out[k] = v.get<bool>();
        else if (v.is_number_integer())
            out[k] = v.get<long long>();
    }
    return out;
}

}  // namespace

// --- backend

bool LocalBackend::refuse(const Fail& fail) {
    // Counted before the check, so refused calls are in the total too.
    ++calls_;
    if (!unreachable_) return false;
    // Takes a copy of fail, since the caller still needs its own when the call is not refused.
    // After a true result the caller must return at once: the failure is already queued, and
    // asking the service as well would answer twice.
    engine_.post([fail] {
        if (fail) fail(kUnreachable);
    });
    return true;
}

// Queues exactly one of ok and fail. T comes from the caller's ok callback, and whatever convert
// returns must turn into it.
template <class R, class T, class F>
void LocalBackend::answer(R result, Ok<T> ok, Fail fail, F convert) {
    if (result.ok()) {
        // Converted now, inside the call, so the queued task owns a finished game-side value and
        // needs nothing from the server's result.
        T value = convert(result.value());
        engine_.post([ok = std::move(ok), value = std::move(value)] {
            if (ok) ok(value);
        });
    } else {
        engine_.post([fail = std::move(fail), e = toError(result.error())] {
            if (fail) fail(e);
        });
    }
}

namespace {
// The counterpart of answer for calls that return no value. The error is copied into the task
// before this returns, so status may be a temporary.
template <class S>
void doneOrFail(Engine& e, const S& status, Backend::Done ok, Backend::Fail fail) {
    if (status.ok()) {
        e.post([ok = std::move(ok)] {
            if (ok) ok();
        });
    } else {
        e.post([fail = std::move(fail), err = toError(status.error())] {
            if (fail) fail(err);
        });
    }
}
}  // namespace

// For sign-ins that run on the calling thread. It uses the method's own ok and fail and returns
// from that method when refused. The token is stored before r is moved into answer, so a call made
// right afterwards already uses the new session. A failed sign-in leaves the old session in place.
#define ZELVO_SIGN_IN(call)                                                                  \
    if (refuse(fail)) return;                                                                \
    auto r = (call);                                                                         \
    if (r.ok()) session_ = r.value().sessionToken;                                           \
    answer(std::move(r), std::move(ok), std::move(fail), [](const server::SignInResult& s) { \
        return SignInAnswer{s.playerId, s.newlyCreated};                                     \
    })

// Has no password to check, so it runs directly and does not go through signIn and its worker
// threads.
void LocalBackend::loginWithCustomId(const std::string& customId, bool create, Ok<SignInAnswer> ok,
                                     Fail fail) {
    ZELVO_SIGN_IN(services_.backend().signInWithCustomId(customId, create));
}
// Workers use this object, its services and the engine, so they must end before the members go.
// Destroying a std::thread that is still joinable would also end the program. This waits for a
// sign-in that is still running.
LocalBackend::~LocalBackend() {
    for (auto& w : workers_)
        if (w.joinable()) w.join();
}

// Runs call here or on a worker and hands its result to deliver on that same thread. deliver
// therefore leaves session_ alone and only queues tasks, which means engine_.post has to accept
// calls from other threads. The refusal check stays on the calling thread, and so does the count
// in calls_.
template <class Call>
void LocalBackend::signIn(Call call, Ok<SignInAnswer> ok, Fail fail) {
    if (refuse(fail)) return;
    auto deliver = [this, ok = std::move(ok), fail = std::move(fail)](auto r) mutable {
        // The session is taken on the main thread, when the answer is delivered.
        if (r.ok()) {
            // The token and the answer are copied into the task because r is gone once deliver
            // returns.
            engine_.post([this, ok = std::move(ok), token = r.value().sessionToken,
                          a = SignInAnswer{r.value().playerId, r.value().newlyCreated}] {
                // Set before ok runs, so calls made from inside ok already use the new session.
                session_ = token;
                if (ok) ok(a);
            });
        } else {
            engine_.post([fail = std::move(fail), e = toError(r.error())] {
                if (fail) fail(e);
            });
        }
    };
    // Even on this direct path session_ changes only when the queued task runs, unlike in
    // ZELVO_SIGN_IN, where it is set before the method returns.
    if (!hashOffMainThread_) {
        deliver(call());
        return;
    }
    // Each sign-in gets its own thread, which stays in workers_ until the destructor joins it. The
    // lambda is mutable because deliver moves ok and fail out, so it can run only once.
    workers_.emplace_back([call = std::move(call), deliver = std::move(deliver)]() mutable { deliver(call()); });
}

void LocalBackend::loginWithEmail(const std::string& email, const std::string& password, Ok<SignInAnswer> ok,
                                  Fail fail) {
    // Email and password are captured by value: the caller's strings may be gone by the time a
    // worker reads them.
    signIn([this, email, password] { return services_.backend().signInWithEmail(email, password); }, std::move(ok),
           std::move(fail));
}
void LocalBackend::loginWithSocial(const std::string& accessToken, bool create, Ok<SignInAnswer> ok,
                                   Fail fail) {
    ZELVO_SIGN_IN(services_.backend().signInWithSocial(accessToken, create));
}
// Registering also signs the new player in, because the result passes through signIn, which stores
// its session token.
void LocalBackend::registerUser(const std::string& email, const std::string& password,
                                const std::string& username, Ok<SignInAnswer> ok, Fail fail) {
    signIn([this, email, password, username] { return services_.backend().registerWithEmail(email, password, username); },
           std::move(ok), std::move(fail));
}
#undef ZELVO_SIGN_IN

// The service finds the account by session_, so the login is added to the player who is signed in
// now. session_ itself does not change.
void LocalBackend::addUsernamePassword(const std::string& username, const std::string& email,
                                       const std::string& password, Done ok, Fail fail) {
    if (refuse(fail)) return;
    doneOrFail(engine_, services_.backend().addUsernamePassword(session_, username, email, password),
               std::move(ok), std::move(fail));
}
void LocalBackend::linkSocial(const std::string& accessToken, bool force, Done ok, Fail fail) {
    if (refuse(fail)) return;
    doneOrFail(engine_, services_.backend().linkSocial(session_, accessToken, force), std::move(ok),
               std::move(fail));
}
void LocalBackend::setDisplayName(const std::string& name, Done ok, Fail fail) {
    if (refuse(fail)) return;
    doneOrFail(engine_, services_.backend().setDisplayName(session_, name), std::move(ok), std::move(fail));
}
// Passes no session, so it can be used by a player who is unable to sign in.
void LocalBackend::sendRecoveryEmail(const std::string& email, Done ok, Fail fail) {
    if (refuse(fail)) return;
    doneOrFail(engine_, services_.backend().sendRecoveryEmail(email), std::move(ok), std::move(fail));
}
// The server's isPublic flag becomes the word "public" or "private" in each entry.
void LocalBackend::getPlayerData(const std::string& playerId, Ok<DataEntries> ok, Fail fail) {
    if (refuse(fail)) return;
    answer(services_.backend().getPlayerData(session_, playerId, {}), std::move(ok), std::move(fail),
           [](const server::PlayerDataMap& m) {
               DataEntries out;
               for (const auto& [k, e] : m)
                   out[k] = DataEntry{e.value, e.updatedAt, e.isPublic ? "public" : "private"};
               return out;
           });
}
// One isPublic flag covers the whole set of changes, so public and private values need separate
// calls.
void LocalBackend::updatePlayerData(const DataChanges& changes, bool isPublic, Done ok, Fail fail) {
    if (refuse(fail)) return;
    doneOrFail(engine_, services_.backend().updatePlayerData(session_, changes, isPublic), std::move(ok),
               std::move(fail));
}
// The answered token is what LocalRealtime::connect and LocalChat::connect expect under the auth
// parameter "Token".
void LocalBackend::getRealtimeToken(const std::string& appId, Ok<std::string> ok, Fail fail) {
    if (refuse(fail)) return;
    answer(services_.backend().getRealtimeToken(session_, appId), std::move(ok), std::move(fail),
           [](const std::string& t) { return t; });
}
void LocalBackend::getFriends(bool includeSocial, Ok<std::vector<FriendEntry>> ok, Fail fail) {
    if (refuse(fail)) return;
    answer(services_.backend().getFriends(session_, includeSocial), std::move(ok), std::move(fail),
           [](const std::vector<server::FriendInfo>& v) {
               std::vector<FriendEntry> out;
               // Filled by position, so a change to the order of FriendEntry's fields must be made
               // here too.
               for (const auto& f : v) out.push_back({f.playerId, f.displayName, f.socialId, f.viaSocial});
               return out;
           });
}
void LocalBackend::addFriend(const std::string& playerId, Done ok, Fail fail) {
    if (refuse(fail)) return;
    doneOrFail(engine_, services_.backend().addFriend(session_, playerId), std::move(ok), std::move(fail));
}
void LocalBackend::removeFriend(const std::string& playerId, Done ok, Fail fail) {
    if (refuse(fail)) return;
    doneOrFail(engine_, services_.backend().removeFriend(session_, playerId), std::move(ok), std::move(fail));
}
void LocalBackend::blockPlayer(const std::string& playerId, Done ok, Fail fail) {
    if (refuse(fail)) return;
    doneOrFail(engine_, services_.backend().blockPlayer(session_, playerId), std::move(ok), std::move(fail));
}
void LocalBackend::unblockPlayer(const std::string& playerId, Done ok, Fail fail) {
    if (refuse(fail)) return;
    doneOrFail(engine_, services_.backend().unblockPlayer(session_, playerId), std::move(ok),
               std::move(fail));
}
void LocalBackend::getBlocks(Ok<std::vector<std::string>> ok, Fail fail) {
    if (refuse(fail)) return;
    answer(services_.backend().getBlocks(session_), std::move(ok), std::move(fail),
           [](const std::vector<std::string>& v) { return v; });
}
void LocalBackend::reportPlayer(const std::string& playerId, const std::string& reason, std::int64_t matchId,
                                const std::string& room, Done ok, Fail fail) {
    if (refuse(fail)) return;
    auto r = services_.backend().reportPlayer(session_, playerId, reason, matchId, room);
    // doneOrFail needs a status with ok() and error(), so the result is reduced to one. The value
    // that reportPlayer returns on success is dropped.
    server::Status s = r ? server::Status(server::Ok{}) : server::Status(r.error());
    doneOrFail(engine_, s, std::move(ok), std::move(fail));
}
// The service's result alone decides between ok and fail. A function that describes a problem
// inside its JSON answer still arrives at ok.
void LocalBackend::callFunction(const std::string& name, const json& params, Ok<json> ok, Fail fail) {
    if (refuse(fail)) return;
    answer(services_.backend().callFunction(session_, name, params), std::move(ok), std::move(fail),
           [](const json& j) { return j; });
}

// --- real-time

LocalRealtime::LocalRealtime(Engine& engine, LocalServices& services)
    : engine_(engine), services_(services) {}
// Queued tasks hold a weak pointer to alive_ and do nothing once it is false or gone, so tasks
// left in the queue never touch a destroyed client.
LocalRealtime::~LocalRealtime() {
    *alive_ = false;
    // The hub holds a reference to this client from connect on, so it has to let go before the
    // object disappears.
    if (conn_) services_.realtime().disconnect(conn_, false);
}

// Ignored while a connection is open; call disconnect first to change the user or the settings.
void LocalRealtime::connect(const RealtimeSettings& settings) {
    if (conn_) return;
    // A missing token is passed on as an empty one, so checkRealtimeToken decides on both in the
    // same way.
    auto token = auth_.parameters.count("Token") ? auth_.parameters.at("Token") : std::string();
    auto owner = services_.backend().checkRealtimeToken(token);
    std::weak_ptr<bool> alive = alive_;
    // The token must exist and belong to this very user id; a good token of another player is
    // refused. conn_ stays 0, so connect can be tried again.
    if (!owner || *owner != auth_.userId) {
        engine_.post([this, alive] {
            if (alive.lock() && *alive.lock()) lost(DisconnectCause::AuthenticationFailed);
        });
        return;
    }
    conn_ = services_.realtime().connect(*this, auth_.userId, settings.appId, settings.gameVersion);
    // The block list reaches the hub before OnConnectedToMaster is queued, so it is in place
    // before the listener can react by joining a room.
    auto blocks = services_.backend().readBlocks(auth_.userId);
    services_.realtime().setBlocks(auth_.userId, std::move(blocks.blocked), blocks.version);
    engine_.post([this, alive] {
        auto a = alive.lock();
        // conn_ is tested again because a disconnect or kick may have come after the task was
        // queued.
        if (a && *a && conn_ && listener_) listener_->OnConnectedToMaster();
    });
}

// conn_ is cleared at once, so further calls stop here, but the room and lobby state stays
// readable until the queued lost runs.
void LocalRealtime::disconnect() {
    if (!conn_) return;
    services_.realtime().disconnect(conn_, false);
    conn_ = 0;
    postLost(DisconnectCause::ClientDisconnect);
}

// Differs from disconnect in the flag given to the hub and in the cause, so the listener sees a
// lost link and not a chosen exit.
void LocalRealtime::dropConnection() {
    if (!conn_) return;
    services_.realtime().disconnect(conn_, true);
    conn_ = 0;
    postLost(DisconnectCause::ConnectionLost);
}

void LocalRealtime::postLost(DisconnectCause cause) {
    std::weak_ptr<bool> alive = alive_;
    engine_.post([this, alive, cause] {
        auto a = alive.lock();
        if (a && *a) lost(cause);
    });
}

// Clears everything before the listener is told, so OnDisconnected sees no leftover room. auth_
// and listener_ are kept, which lets the listener connect again from inside the callback.
void LocalRealtime::lost(DisconnectCause cause) {
    inLobby_ = false;
    room_.reset();
    players_.clear();
    rooms_.clear();
    actor_ = masterActor_ = 0;
    if (listener_) listener_->OnDisconnected(cause);
}

void LocalRealtime::kick(const server::Error&) {
    // Another connection of the same player took over; the hub has already let go of this one.
    conn_ = 0;
    // Called by the hub, so the listener is told from a queued task and not in the middle of the
    // hub's own work.
    postLost(DisconnectCause::ServerError);
}

// Like the room calls below, this does nothing without a connection, and no failure callback
// follows. With one, the outcome arrives later as a message in handle.
void LocalRealtime::joinLobby() {
    if (conn_) services_.realtime().joinLobby(conn_);
}
void LocalRealtime::joinRandomRoom(const RoomProps& expected, int maxPlayers) {
    if (conn_) services_.realtime().joinRandomRoom(conn_, toServer(expected), maxPlayers);
}
// Success brings OnCreatedRoom and then OnJoinedRoom; a refusal brings OnCreateRoomFailed.
void LocalRealtime::createRoom(const std::string& name, const RoomOptions& o) {
    if (!conn_) return;
    server::CreateRoomOptions so;
    so.name = name;
    so.maxPlayers = o.maxPlayers;
    so.isOpen = o.isOpen;
    so.isVisible = o.isVisible;
    so.props = toServer(o.props);
    so.lobbyKeys = o.lobbyKeys;
    services_.realtime().createRoom(conn_, so);
}
void LocalRealtime::joinRoom(const std::string& name) {
    if (conn_) services_.realtime().joinRoom(conn_, name);
}
void LocalRealtime::leaveRoom() {
    if (conn_) services_.realtime().leaveRoom(conn_);
}
// room_ is not touched here. It changes when a RoomChanged message arrives, so reading it straight
// after this call shows the old values.
void LocalRealtime::setRoomProperties(const RoomProps& changes, std::optional<bool> isOpen,
                                      std::optional<bool> isVisible) {
    if (conn_) services_.realtime().setRoomProperties(conn_, toServer(changes), isOpen, isVisible);
}
void LocalRealtime::setPlayerProperties(const RoomProps& changes) {
    if (conn_) services_.realtime().setPlayerProperties(conn_, toServer(changes));
}
void LocalRealtime::raiseEvent(std::uint8_t code, const EventContent& content) {
    if (!conn_) return;
    // The game and the server have separate content types, so the value is carried over by hand.
    // Content that is neither an integer nor a string goes out as a default-constructed server
    // value.
    server::EventContent c;
    if (auto* i = std::get_if<std::int32_t>(&content))
        c = *i;
    else if (auto* s = std::get_if<std::string>(&content))
        c = *s;
    services_.realtime().raiseEvent(conn_, code, std::move(c));
}

// The message is copied because the reference may not outlive the call. handle relies on tasks
// running in the order queued: a PlayerJoined handled before its JoinedRoom would be wiped when
// the player list is rebuilt.
void LocalRealtime::deliver(const server::RealtimeMessage& message) {
    std::weak_ptr<bool> alive = alive_;
    engine_.post([this, alive, message] {
        auto a = alive.lock();
        if (a && *a) handle(message);
    });
}

// In each branch the stored state is updated first and the listener called after, so callbacks
// read current values. Without a listener the state is still kept up to date.
void LocalRealtime::handle(const server::RealtimeMessage& m) {
    auto playerInfo = [](const server::RoomPlayer& p) { return RoomPlayerInfo{p.actor, p.playerId}; };
    if (std::holds_alternative<server::rt::JoinedLobby>(m)) {
        inLobby_ = true;
        if (listener_) listener_->OnJoinedLobby();
    } else if (std::holds_alternative<server::rt::LeftLobby>(m)) {
        inLobby_ = false;
        if (listener_) listener_->OnLeftLobby();
    } else if (auto* l = std::get_if<server::rt::RoomList>(&m)) {
        // A full list replaces the old one; otherwise the message holds only changes. With A and B
        // known, an update with a new A and a removed B leaves just the new A.
        if (l->full) rooms_.clear();
        for (const auto& r : l->rooms) {
            // Erased first in both cases, so a changed room is not listed twice and a removed one
            // simply stays out.
            std::erase_if(rooms_, [&](const RoomInfo& x) { return x.name == r.name; });
            if (!r.removed)
                rooms_.push_back({r.name, r.playerCount, r.maxPlayers, r.isOpen, true, fromServer(r.props)});
        }
        if (listener_) listener_->OnRoomListUpdate();
    } else if (auto* j = std::get_if<server::rt::JoinedRoom>(&m)) {
        // Entering a room ends the lobby stay here, without waiting for a LeftLobby message.
        inLobby_ = false;
        room_ = RoomInfo{j->room.name,       static_cast<int>(j->room.players.size()),
                         j->room.maxPlayers, j->room.isOpen,
                         j->room.isVisible,  fromServer(j->room.props)};
        players_.clear();
        for (const auto& p : j->room.players) players_.push_back(playerInfo(p));
        actor_ = j->actor;
        masterActor_ = j->room.masterActor;
        // Only the creator gets this callback, ahead of OnJoinedRoom. Room, players and actor
        // numbers are already set for both.
        if (j->created && listener_) listener_->OnCreatedRoom();
        if (listener_) listener_->OnJoinedRoom();
    } else if (std::holds_alternative<server::rt::LeftRoom>(m)) {
        // OnConnectedToMaster follows OnLeftRoom only while conn_ is still set, so a listener that
        // disconnects inside OnLeftRoom does not get it.
        room_.reset();
        players_.clear();
        actor_ = masterActor_ = 0;
        if (listener_) listener_->OnLeftRoom();
        // As on the service: leaving a room returns the client to the master server.
        if (conn_ && listener_) listener_->OnConnectedToMaster();
    } else if (auto* f = std::get_if<server::rt::OpFailed>(&m)) {
        if (!listener_) return;
        // The operation names must match the hub's spelling; a failure under any other name is
        // ignored. Only a refused event passes on the error code along with the message.
        if (f->op == "raiseEvent")
            listener_->OnEventRefused(server::errorCodeName(f->error.code), f->error.message);
        else if (f->op == "createRoom")
            listener_->OnCreateRoomFailed(f->error.message);
        else if (f->op == "joinRandomRoom")
            listener_->OnJoinRandomFailed(f->error.message);
        else if (f->op == "joinRoom")
            listener_->OnJoinRoomFailed(f->error.message);
    } else if (auto* pj = std::get_if<server::rt::PlayerJoined>(&m)) {
        players_.push_back(playerInfo(pj->player));
        // Taken from the list's size and not counted up, so the count cannot drift away from
        // players_.
        if (room_) room_->playerCount = static_cast<int>(players_.size());
        if (listener_) listener_->OnPlayerEnteredRoom(playerInfo(pj->player));
    } else if (auto* pl = std::get_if<server::rt::PlayerLeft>(&m)) {
        // Matched by actor number, the key that also marks the master and this client.
        std::erase_if(players_, [&](const RoomPlayerInfo& p) { return p.actor == pl->actor; });
        if (room_) room_->playerCount = static_cast<int>(players_.size());
        if (listener_) listener_->OnPlayerLeftRoom({pl->actor, pl->playerId});
    } else if (auto* mc = std::get_if<server::rt::MasterChanged>(&m)) {
        masterActor_ = mc->actor;
        // If the new master is not in players_, the listener still gets the actor number, with an
        // empty player id.
        RoomPlayerInfo who{mc->actor, {}};
        for (const auto& p : players_)
            if (p.actor == mc->actor) who = p;
        if (listener_) listener_->OnMasterClientSwitched(who);
    } else if (auto* rc = std::get_if<server::rt::RoomChanged>(&m)) {
        auto changes = fromServer(rc->props);
        if (room_) {
            // A null in the raw properties means the key was removed. For {"a": null, "b": 2} the
            // room loses a and gets b = 2, while the listener's changes hold only b; to notice the
            // removal it must look at the room's properties.
            for (const auto& [k, v] : rc->props) {
                if (v.is_null()) room_->props.erase(k);
            }
            for (const auto& [k, v] : changes) room_->props[k] = v;
            if (rc->isOpen) room_->isOpen = *rc->isOpen;
            if (rc->isVisible) room_->isVisible = *rc->isVisible;
        }
        if (listener_) listener_->OnRoomPropertiesUpdate(changes);
    } else if (auto* ev = std::get_if<server::rt::Event>(&m)) {
        EventContent c;
        if (auto* i = std::get_if<std::int32_t>(&ev->content))
            c = *i;
        else if (auto* s = std::get_if<std::string>(&ev->content))
            c = *s;
        // Events go out through onEvent and not through listener_, so they are delivered even when
        // no listener is set.
        onEvent.emit(ev->code, c, ev->sender);
    }
}

// --- chat

LocalChat::LocalChat(Engine& engine, LocalServices& services) : engine_(engine), services_(services) {}
// Works as in LocalRealtime: queued tasks are switched off first, then the hub drops its
// reference.
LocalChat::~LocalChat() {
    *alive_ = false;
    if (conn_) services_.chat().disconnect(conn_);
}

// Follows the same token rule as LocalRealtime::connect, and the second argument is ignored. On a
// refusal state_ changes at once, while the listener hears of it from a queued task.
void LocalChat::connect(const std::string& appId, const std::string&, const RealtimeAuth& auth) {
    if (conn_) return;
    auto token = auth.parameters.count("Token") ? auth.parameters.at("Token") : std::string();
    auto owner = services_.backend().checkRealtimeToken(token);
    std::weak_ptr<bool> alive = alive_;
    if (!owner || *owner != auth.userId) {
        state_ = ChatState::Disconnected;
        engine_.post([this, alive] {
            auto a = alive.lock();
            if (a && *a && listener_) listener_->OnChatDisconnected();
        });
        return;
    }
    // Stays Connecting until the queued task runs, but conn_ is set below right away, so calls
    // such as subscribe already reach the hub in between.
    state_ = ChatState::Connecting;
    conn_ = services_.chat().connect(*this, auth.userId, appId);
    auto blocks = services_.backend().readBlocks(auth.userId);
    services_.chat().setBlocks(auth.userId, std::move(blocks.blocked), blocks.version);
    engine_.post([this, alive] {
        auto a = alive.lock();
        // A disconnect or kick after queuing has set conn_ to 0; without this test the state would
        // jump back to Connected.
        if (!a || !*a || !conn_) return;
        state_ = ChatState::Connected;
        if (listener_) listener_->OnChatConnected();
    });
}

// Unlike LocalRealtime::disconnect this does not call the listener; the caller sees the change in
// state_.
void LocalChat::disconnect() {
    if (!conn_) return;
    services_.chat().disconnect(conn_);
    conn_ = 0;
    state_ = ChatState::Disconnected;
}

// As with the other calls below, a request made without a connection is dropped and not kept for
// later.
void LocalChat::subscribe(const std::vector<std::string>& channels) {
    if (conn_) services_.chat().subscribe(conn_, channels);
}
void LocalChat::setOnlineStatus(int status) {
    if (conn_) services_.chat().setStatus(conn_, status, "");
}
void LocalChat::sendPrivateMessage(const std::string& to, const std::string& message) {
    if (conn_) services_.chat().sendPrivate(conn_, to, message);
}
void LocalChat::addFriends(const std::vector<std::string>& users) {
    if (conn_) services_.chat().addFriends(conn_, users);
}
void LocalChat::removeFriends(const std::vector<std::string>& users) {
    if (conn_) services_.chat().removeFriends(conn_, users);
}

void LocalChat::deliver(const server::ChatMessage& message) {
    std::weak_ptr<bool> alive = alive_;
    engine_.post([this, alive, message] {
        auto a = alive.lock();
        // The listener is looked up when the task runs, so one that was replaced or removed
        // meanwhile gets nothing.
        if (!a || !*a || !listener_) return;
        if (auto* s = std::get_if<server::chat::Subscribed>(&message))
            listener_->OnSubscribed(s->channels);
        else if (auto* p = std::get_if<server::chat::PrivateMessage>(&message))
            listener_->OnPrivateMessage(p->sender, p->message);
        else if (auto* st = std::get_if<server::chat::StatusUpdate>(&message))
            listener_->OnStatusUpdate(st->user, st->status);
    });
}

// Clears conn_ without calling disconnect, so the destructor will not disconnect it a second time.
void LocalChat::kick(const server::Error&) {
    conn_ = 0;
    state_ = ChatState::Disconnected;
    std::weak_ptr<bool> alive = alive_;
    engine_.post([this, alive] {
        auto a = alive.lock();
        if (a && *a && listener_) listener_->OnChatDisconnected();
    });
}

// --- social network

void LocalSocial::init(std::function<void(bool)> onReady, std::function<void(bool)> onHide) {
    onHide_ = std::move(onHide);
    // initialized_ turns true only when the task runs, just before onReady, which is always given
    // true.
    engine_.post([this, onReady = std::move(onReady)] {
        initialized_ = true;
        if (onReady) onReady(true);
    });
}

// Returns nothing on success and the error text on failure. token_ is replaced only on success, so
// a failed attempt keeps the earlier login.
std::optional<std::string> LocalSocial::signIn(const std::string& user, const std::string& password,
                                               const std::vector<std::string>& permissions) {
    auto r = services_.social().login(user, password, permissions);
    if (!r.ok()) return r.error().message;
    token_ = accessTokenFromLogin(r.value());
    return std::nullopt;
}

void LocalSocial::logInWithReadPermissions(const std::vector<std::string>& permissions,
                                           std::function<void(const SocialLoginResult&)> done) {
    // A preset account is used without asking. With none, an interactive kit opens the dialog, and
    // one that is not interactive reports a cancelled login.
    if (loginUser_.empty() && interactive_) {
        loginWithDialog(permissions, std::move(done));
        return;
    }
    SocialLoginResult result;
    if (loginUser_.empty()) {
        result.cancelled = true;
    } else if (auto error = signIn(loginUser_, loginPassword_, permissions)) {
        result.error = *error;
    } else {
        result.loggedIn = true;
    }
    engine_.post([done = std::move(done), result] {
        if (done) done(result);
    });
}

void LocalSocial::loginWithDialog(std::vector<std::string> permissions,
                                  std::function<void(const SocialLoginResult&)> done) {
    // The screen is drawn inside the game, over a shade that takes every tap, so the game need not
    // pause for it (a network's own app would report hiding the game through onHide).
    auto finish = std::make_shared<std::function<void(const SocialLoginResult&)>>(std::move(done));
    // The callback needs the dialog, which exists only once open has returned. Both share this
    // holder, which is filled after the call.
    auto dialog = std::make_shared<Ref<SocialLoginDialog>>();
    // May run several times: a failed try shows its error and returns with the dialog still open.
    // Only a cancel or a successful login goes on to close it and report to done.
    auto& d = SocialLoginDialog::open(engine_, [this, permissions, finish, dialog](const SocialDialogChoice& c) {
        SocialLoginResult result;
        if (c.kind == SocialDialogChoice::Kind::Cancel) {
            result.cancelled = true;
        } else {
            if (c.kind == SocialDialogChoice::Kind::Create) {
                // Creating an account does not log in; on success the code goes on to the same
                // signIn as for an existing account.
                auto made = services_.social().createUser(c.user, c.user, "", c.password);
                if (!made.ok()) {
                    if (auto* open = dialog->get()) open->showError(made.error().message);
                    return;
                }
            }
            if (auto error = signIn(c.user, c.password, permissions)) {
                if (auto* open = dialog->get()) open->showError("That account name and password do not match");
                return;
            }
            result.loggedIn = true;
        }
        if (auto* open = dialog->get()) open->close();
        engine_.post([finish, result] {
            if (*finish) (*finish)(result);
        });
    });
    *dialog = refOf(d);
}

// Asks now, with the token held at this moment, and reports later. Without a login an empty token
// is sent and the service decides. done gets one GraphResult for success and failure alike, with
// either result or error filled in.
void LocalSocial::graph(const std::string& query, std::function<void(const GraphResult&)> done) {
    GraphResult g;
    auto r = services_.social().graph(token_ ? token_->tokenString : "", query);
    if (r.ok())
        g.result = r.value();
    else
        g.error = r.error().message;
    engine_.post([done = std::move(done), g] {
        if (done) done(g);
    });
}

void LocalSocial::appRequest(const std::string& message, const std::vector<std::string>& to,
                             std::function<void(const GraphResult&)> done) {
    GraphResult g;
    // The service takes the recipients before the message, the reverse of this method's own order.
    auto r = services_.social().appRequest(token_ ? token_->tokenString : "", to, message);
    if (r.ok())
        g.result = r.value();
    else
        g.error = r.error().message;
    engine_.post([done = std::move(done), g] {
        if (done) done(g);
    });
}

void LocalSocial::shareLink(const std::string& link, std::function<void(const GraphResult&)> done) {
    GraphResult g;
    auto r = services_.social().shareLink(token_ ? token_->tokenString : "", link);
    if (r.ok())
        g.result = r.value();
    else
        g.error = r.error().message;
    engine_.post([done = std::move(done), g] {
        if (done) done(g);
    });
}

// --- downloads

void LocalDownloads::downloadPicture(const std::string& url, double,
                                     std::function<void(const DownloadResult&)> done) {
    // While held, a request is stored without looking up its url, and its callback waits for
    // release.
    if (hold_) {
        held_.emplace_back(url, std::move(done));
        return;
    }
    DownloadResult r;
    // Only urls entered in pictures_ succeed; nothing is fetched, and the timeout-like second
    // argument has no effect.
    if (auto it = pictures_.find(url); it != pictures_.end())
        r.picture = it->second;
    else
        r.error = "not found";
    engine_.post([done = std::move(done), r] {
        if (done) done(r);
    });
}

// Answers the stored requests in the order they came. hold_ is left as it is, so later downloads
// are still held if it is on.
void LocalDownloads::release() {
    auto held = std::move(held_);
    // A moved-from container may hold anything, so it is emptied explicitly.
    held_.clear();
    for (auto& [url, done] : held) {
        DownloadResult r;
        // Looked up now and not at the time of the request, so a picture added while the request
        // was held is found.
        if (auto it = pictures_.find(url); it != pictures_.end())
            r.picture = it->second;
        else
            r.error = "not found";
        engine_.post([done = std::move(done), r] {
            if (done) done(r);
        });
    }
}

}  // namespace zelvo
