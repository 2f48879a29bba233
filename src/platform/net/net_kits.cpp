/*
 * Connects the app to one game server: account, friend and social calls go out as JSON posts,
 * while rooms and chat each hold a websocket link. Answers are parsed where they arrive and then
 * posted to the engine's main thread, where kit state changes and listeners are called. Each
 * posted step first checks the kit's alive flag. Room, player and lobby state follows what the
 * server reports, not the requests sent. The room kit can also move to another server node in the
 * middle of a request and repeat it there without the game seeing a disconnect.
 */
#include "platform/net/net_kits.h"

#include "engine/app.h"
#include "engine/engine.h"
#include "platform/json_fields.h"
#include "platform/net/net_kits_impl.h"
#include "platform/net/net_voice.h"
#include "platform/social_login_dialog.h"

namespace zelvo {

bool provideNetKits(App& app, const std::string& url, std::string* error,
                    std::function<net::VoiceDevices()> voiceDevices) {
    net::Endpoint ep;
    // Comes before anything is provided, so a bad address leaves the app without a half-installed
    // set of kits.
    if (!net::parseServerUrl(url, ep, error)) return false;
    auto io = std::make_shared<net::NetIo>(ep);
    Engine& e = app.engine();
    app.provide<Backend>(std::make_unique<net::NetBackend>(e, io));
    auto& realtime = app.provide<Realtime>(std::make_unique<net::NetRealtime>(e, io));
    // Voice borrows the realtime kit by raw pointer for its sign-in, so that kit must be provided
    // first and must still exist whenever voice asks. The cast relies on provide() returning the
    // object just handed over.
    app.provide<Voice>(std::make_unique<net::NetVoice>(
        e, io, [rt = static_cast<net::NetRealtime*>(&realtime)] { return rt->voiceSignIn(); },
        std::move(voiceDevices)));
    app.provide<Chat>(std::make_unique<net::NetChat>(e, io));
    app.provide<Social>(std::make_unique<net::NetSocial>(e, io));
    app.provide<Downloads>(std::make_unique<net::NetDownloads>(e));
    return true;
}

namespace net {

using nlohmann::json;

namespace {

// Runs `fn` on the device's main thread unless the kit has gone meanwhile.
template <class F>
void onMain(Engine& e, const AliveToken& alive, F fn) {
    // Held weakly, so a queued step does not keep the flag alive. The flag is looked at when the
    // step runs, not when it is posted, because the kit may go in between.
    std::weak_ptr<bool> weak = alive;
    e.post([weak, fn = std::move(fn)]() mutable {
        auto a = weak.lock();
        if (a && *a) fn();
    });
}

json propsJson(const RoomProps& p) {
    json j = json::object();
    // Each value is written with its own type, so a number stays a number and a boolean a boolean:
    // a `level` of 3 becomes {"level":3}.
    for (const auto& [k, v] : p) std::visit([&j, key = k](const auto& x) { j[key] = x; }, v);
    return j;
}

// Keeps strings, booleans and integers and drops the rest: {"a":1,"b":null,"c":2.5} gives only
// `a`. A caller that needs to know about nulls must look at the JSON itself.
RoomProps propsOf(const json& j) {
    RoomProps out;
    if (!j.is_object()) return out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it->is_string())
            out[it.key()] = it->get<std::string>();
        else if (it->is_boolean())
            out[it.key()] = it->get<bool>();
        else if (it->is_number_integer())
            out[it.key()] = it->get<long long>();
    }
    return out;
}

RoomPlayerInfo playerOf(const json& p) {
    return {jsonfield::intOr(p, "actor", 0), jsonfield::textOr(p, "playerId")};
}

// Whatever the server answers, a field of the wrong type reads as missing: never an exception.
std::string str(const json& j, const char* k) {
    return jsonfield::textOr(j, k);
}

}  // namespace

// --- backend

void NetBackend::call(const std::string& op, json body, std::function<void(const json&)> ok, Fail fail) {
    Engine* e = &engine_;
    AliveToken alive = alive_;
    // The `replace` handler swaps bytes that are not valid UTF-8 for a replacement character; the
    // default would throw on text a player typed or pasted.
    io_->postJson(
        "/api/" + op, session_, body.dump(-1, ' ', false, json::error_handler_t::replace),
        [e, alive, ok = std::move(ok), fail = std::move(fail)](int status, std::string text) mutable {
            // With exceptions off, text that is not JSON gives a discarded value. That is no
            // object, so it ends in the failure branch below.
            json answer = json::parse(text, nullptr, false);
            onMain(*e, alive,
                   [status, answer = std::move(answer), text = std::move(text), ok = std::move(ok),
                    fail = std::move(fail)] {
                       // Success needs both status 200 and a JSON object. An answer of 200 with a
                       // list is reported as a failure. One of `ok` and `fail` is called, not
                       // both.
                       if (status == 200 && answer.is_object()) {
                           if (ok) ok(answer);
                           return;
                       }
                       // Status 0 means there was no answer to read a number from, and the text
                       // then carries the reason. A 503 with a web page as its body becomes
                       // "Unavailable" with "the server answered 503".
                       BackendError err{"Unavailable",
                                        status == 0 ? text : "the server answered " + std::to_string(status)};
                       // The server's own error object takes the place of both default fields, so
                       // callers can tell causes apart by its code.
                       if (answer.is_object() && answer.contains("error") && answer["error"].is_object()) {
                           err.code = str(answer["error"], "code");
                           err.message = str(answer["error"], "message");
                       }
                       if (fail) fail(err);
                   });
        });
}

// For operations whose answer holds nothing the caller needs: the JSON is dropped and only success
// or failure is passed on.
void NetBackend::done(const std::string& op, json body, Done ok, Fail fail) {
    call(
        op, std::move(body),
        [ok = std::move(ok)](const json&) {
            if (ok) ok();
        },
        std::move(fail));
}

// Shared by the sign-in operations because each must keep the session token, which call() sends
// along with every later request. A new sign-in replaces the token of the one before.
void NetBackend::signIn(const std::string& op, json body, Ok<SignInAnswer> ok, Fail fail) {
    AliveToken alive = alive_;
    call(
        op, std::move(body),
        [this, ok = std::move(ok)](const json& j) {
            // Runs on the main thread while this kit lives (call() checks that).
            session_ = str(j, "sessionToken");
            // Runs after the token is stored, so a request made from inside `ok` already carries
            // the new session.
            if (ok) ok(SignInAnswer{str(j, "playerId"), jsonfield::boolOr(j, "newlyCreated", false)});
        },
        std::move(fail));
}

void NetBackend::loginWithCustomId(const std::string& customId, bool create, Ok<SignInAnswer> ok, Fail fail) {
    signIn("signInWithCustomId", {{"customId", customId}, {"create", create}}, std::move(ok),
           std::move(fail));
}
void NetBackend::loginWithEmail(const std::string& email, const std::string& password, Ok<SignInAnswer> ok,
                                Fail fail) {
    signIn("signInWithEmail", {{"email", email}, {"password", password}}, std::move(ok), std::move(fail));
}
void NetBackend::loginWithSocial(const std::string& accessToken, bool create, Ok<SignInAnswer> ok,
                                 Fail fail) {
    signIn("signInWithSocial", {{"accessToken", accessToken}, {"create", create}}, std::move(ok),
           std::move(fail));
}
void NetBackend::registerUser(const std::string& email, const std::string& password,
                              const std::string& username, Ok<SignInAnswer> ok, Fail fail) {
    json body{{"email", email}, {"password", password}};
    // Without a username the field is left out rather than sent empty.
    if (!username.empty()) body["username"] = username;
    signIn("register", std::move(body), std::move(ok), std::move(fail));
}
void NetBackend::addUsernamePassword(const std::string& username, const std::string& email,
                                     const std::string& password, Done ok, Fail fail) {
    done("addUsernamePassword", {{"username", username}, {"email", email}, {"password", password}},
         std::move(ok), std::move(fail));
}
void NetBackend::linkSocial(const std::string& accessToken, bool force, Done ok, Fail fail) {
    done("linkSocial", {{"accessToken", accessToken}, {"force", force}}, std::move(ok), std::move(fail));
}
void NetBackend::setDisplayName(const std::string& name, Done ok, Fail fail) {
    done("setDisplayName", {{"displayName", name}}, std::move(ok), std::move(fail));
}
void NetBackend::sendRecoveryEmail(const std::string& email, Done ok, Fail fail) {
    done("sendRecoveryEmail", {{"email", email}}, std::move(ok), std::move(fail));
}
void NetBackend::getPlayerData(const std::string& playerId, Ok<DataEntries> ok, Fail fail) {
    call(
        "getPlayerData", {{"playerId", playerId}},
        [ok = std::move(ok)](const json& j) {
            DataEntries out;
            // An answer without a "data" object still counts as success and gives an empty result.
            // Entries that are not objects are skipped, and a missing time reads as 0.
            if (auto it = j.find("data"); it != j.end() && it->is_object())
                for (auto e = it->begin(); e != it->end(); ++e)
                    if (e->is_object())
                        out[e.key()] = DataEntry{str(*e, "value"), jsonfield::int64Or(*e, "lastUpdated", 0),
                                                 str(*e, "permission")};
            if (ok) ok(out);
        },
        std::move(fail));
}
void NetBackend::updatePlayerData(const DataChanges& changes, bool isPublic, Done ok, Fail fail) {
    // One permission goes with the whole batch, so public and private entries need separate calls.
    done("updatePlayerData", {{"data", changes}, {"permission", isPublic ? "public" : "private"}},
         std::move(ok), std::move(fail));
}
void NetBackend::getRealtimeToken(const std::string& appId, Ok<std::string> ok, Fail fail) {
    call(
        "getRealtimeToken", {{"appId", appId}},
        [ok = std::move(ok)](const json& j) {
            if (ok) ok(str(j, "token"));
        },
        std::move(fail));
}
void NetBackend::getFriends(bool includeSocial, Ok<std::vector<FriendEntry>> ok, Fail fail) {
    call(
        "getFriends", {{"includeSocial", includeSocial}},
        [ok = std::move(ok)](const json& j) {
            std::vector<FriendEntry> out;
            // A missing list is taken as no friends: `ok` still runs, with an empty vector.
            if (auto it = j.find("friends"); it != j.end() && it->is_array())
                for (const auto& f : *it)
                    out.push_back({str(f, "playerId"), str(f, "displayName"), str(f, "socialId"),
                                   jsonfield::boolOr(f, "viaSocial", false)});
            if (ok) ok(out);
        },
        std::move(fail));
}
void NetBackend::addFriend(const std::string& playerId, Done ok, Fail fail) {
    done("addFriend", {{"playerId", playerId}}, std::move(ok), std::move(fail));
}
void NetBackend::removeFriend(const std::string& playerId, Done ok, Fail fail) {
    done("removeFriend", {{"playerId", playerId}}, std::move(ok), std::move(fail));
}
void NetBackend::blockPlayer(const std::string& playerId, Done ok, Fail fail) {
    done("blockPlayer", {{"playerId", playerId}}, std::move(ok), std::move(fail));
}
void NetBackend::unblockPlayer(const std::string& playerId, Done ok, Fail fail) {
    done("unblockPlayer", {{"playerId", playerId}}, std::move(ok), std::move(fail));
}
void NetBackend::getBlocks(Ok<std::vector<std::string>> ok, Fail fail) {
    call(
        "getBlocks", json::object(),
        [ok = std::move(ok)](const json& j) {
            std::vector<std::string> out;
            if (auto it = j.find("blocked"); it != j.end() && it->is_array())
                for (const auto& id : *it)
                    if (id.is_string()) out.push_back(id.get<std::string>());
            if (ok) ok(out);
        },
        std::move(fail));
}
void NetBackend::reportPlayer(const std::string& playerId, const std::string& reason, std::int64_t matchId,
                              const std::string& room, Done ok, Fail fail) {
    json body{{"playerId", playerId}, {"reason", reason}};
    // Zero or less stands for no match and an empty string for no room; such fields are left out
    // of the report.
    if (matchId > 0) body["matchId"] = matchId;
    if (!room.empty()) body["room"] = room;
    done("reportPlayer", body, std::move(ok), std::move(fail));
}
void NetBackend::callFunction(const std::string& name, const json& params, Ok<json> ok, Fail fail) {
    call(
        "callFunction", {{"name", name}, {"params", params}},
        [ok = std::move(ok)](const json& j) {
            // The test is needed because `[]` on a const JSON object must not be used with an
            // absent key. A function without a result hands null to `ok`.
            if (ok) ok(j.contains("result") ? j["result"] : json());
        },
        std::move(fail));
}

// --- real-time

NetRealtime::~NetRealtime() {
    *alive_ = false;
    // The flag is already down here, so a close reported from now on is dropped instead of
    // reaching a destroyed kit.
    if (link_) link_->close();
}

void NetRealtime::connect(const RealtimeSettings& settings) {
    // A link that is still closing counts too: after disconnect(), a new connect() does nothing
    // until closed() has emptied link_.
    if (link_) return;
    settings_ = settings;
    // Both flags decide the cause given in closed(); left over from an earlier link, they would
    // name the wrong one.
    authRefused_ = false;
    leaving_ = false;
    openLink();
}

void NetRealtime::openLink() {
    Engine* e = &engine_;
    AliveToken alive = alive_;
    // Each link gets its own number, copied into its handlers. After a move from link 1 to link 2,
    // a late message or close from link 1 still carries 1 and is ignored.
    auto generation = ++linkGeneration_;
    WsHandlers h;
    h.onMessage = [this, e, alive, generation](std::string text) {
        json msg = json::parse(text, nullptr, false);
        // Text that is not JSON is dropped and the link stays open.
        if (msg.is_discarded()) return;
        onMain(*e, alive, [this, generation, msg = std::move(msg)] {
            if (generation != linkGeneration_) return;
            // A busy connection gets several messages in one frame, as an array.
            if (!msg.is_array()) return handle(msg);
            for (const auto& one : msg) {
                // Handling one message can replace the link, as a redirect does. The rest of the
                // frame then belongs to the old link and must not touch the new state.
                if (generation != linkGeneration_ || (!link_ && !connected_)) return;
                handle(one);
            }
        });
    };
    h.onClose = [this, e, alive, generation](std::string reason) {
        onMain(*e, alive, [this, generation, reason = std::move(reason)] {
            if (generation == linkGeneration_) closed(reason);
        });
    };
    // node_ is set by a redirect or by a "connected" message that names a node, so the link goes
    // back to the server that holds the room.
    link_ = io_->openWs(pathToNode("/realtime", node_), std::move(h));
    auto param = [&](const char* k) {
        auto it = auth_.parameters.find(k);
        return it == auth_.parameters.end() ? std::string() : it->second;
    };
    // Sent straight on the link, because send() drops messages until "connected" has arrived. The
    // settings were stored by connect(), so a redirect can sign in again without asking the game.
    link_->send(json{{"op", "auth"},
                     {"appId", settings_.appId},
                     {"gameVersion", settings_.gameVersion},
                     {"userId", auth_.userId},
                     {"token", param("Token")}}
                    .dump());
}

void NetRealtime::disconnect() {
    // Leaving on purpose gives up the seat, the unsent events and the node. After a dropped link
    // closed() keeps all three, so that the game can come back to its room.
    holdsSeat_ = false;
    outbox_.clear();
    node_.clear();
    roomOp_.reset();
    if (!link_) return;
    // Set before the close so that closed() reports ClientDisconnect. link_ itself stays until
    // that report comes.
    leaving_ = true;
    link_->close();
}

void NetRealtime::send(const json& msg) {
    // While a redirect is being followed the text waits in held_; on a signed-in link it goes out
    // at once; otherwise it is dropped without a word to the caller.
    std::string text = msg.dump(-1, ' ', false, json::error_handler_t::replace);
    if (following_)
        held_.push_back(std::move(text));
    else if (link_ && connected_)
        link_->send(std::move(text));
}

void NetRealtime::sendRoomOp(json msg) {
    // One request is followed at a time: one made while the kit follows another waits behind it.
    if (link_ && connected_ && !following_) {
        // Kept so that a redirect can repeat the same request on another node. The count of
        // redirects starts again with each new request.
        roomOp_ = msg;
        redirects_ = 0;
    }
    send(msg);
}

void NetRealtime::roomOpFailed(const std::string& op, const std::string& message) {
    // Only the three requests that enter a room have a failure call; other operations pass through
    // here without effect.
    if (!listener_) return;
    if (op == "createRoom")
        listener_->OnCreateRoomFailed(message);
    else if (op == "joinRandomRoom")
        listener_->OnJoinRandomFailed(message);
    else if (op == "joinRoom")
        listener_->OnJoinRoomFailed(message);
}

void NetRealtime::redirected(const std::string& op, const std::string& node) {
    // A redirect is followed only if it names both a node and the request still being waited for.
    if (!roomOp_ || str(*roomOp_, "op") != op || node.empty()) {
        // Nothing to ask again: the request (if it was one) fails like any refused one.
        engine_.log().write("The server sent a room request elsewhere that cannot be followed: " + op);
        return roomOpFailed(op, "Unavailable: the room's server could not be reached");
    }
    // Stops two nodes from sending the same request back and forth for ever.
    if (redirects_ >= kMaxRedirects) {
        roomOp_.reset();
        engine_.log().write("A room request was sent on " + std::to_string(kMaxRedirects) +
                            " times without an answer");
        // A failed return to a room ends the claim to its seat, just as an "error" answer to
        // joinRoom does.
        if (op == "joinRoom" && !room_) {
            holdsSeat_ = false;
            outbox_.clear();
        }
        return roomOpFailed(op, "Unavailable: the room's server could not be reached");
    }
    // From here the game sees no disconnect: connected_ stays true while the link underneath is
    // exchanged.
    ++redirects_;
    node_ = node;
    // The old link goes quietly: what it still sends, and its close, belong to a link left behind.
    lobbyAgain_ = inLobby_;
    if (link_) link_->close();
    link_.reset();
    // Set before the new link opens, so that its "connected" is taken as part of the move and not
    // announced to the listener, and so that messages sent meanwhile are held.
    following_ = true;
    held_.clear();
    openLink();
}

void NetRealtime::joinRandomRoom(const RoomProps& expected, int maxPlayers) {
    sendRoomOp({{"op", "joinRandomRoom"}, {"expected", propsJson(expected)}, {"maxPlayers", maxPlayers}});
}

void NetRealtime::createRoom(const std::string& name, const RoomOptions& o) {
    json msg{{"op", "createRoom"},       {"maxPlayers", o.maxPlayers},  {"isOpen", o.isOpen},
             {"isVisible", o.isVisible}, {"props", propsJson(o.props)}, {"lobbyKeys", o.lobbyKeys}};
    // An empty name is left out, so the request carries no name at all.
    if (!name.empty()) msg["name"] = name;
    sendRoomOp(std::move(msg));
}

void NetRealtime::setRoomProperties(const RoomProps& changes, std::optional<bool> isOpen,
                                    std::optional<bool> isVisible) {
    // room_ is not changed here; it follows when the server sends "roomChanged". Flags that were
    // not given are left out rather than sent as false.
    json msg{{"op", "setRoomProperties"}, {"props", propsJson(changes)}};
    if (isOpen) msg["isOpen"] = *isOpen;
    if (isVisible) msg["isVisible"] = *isVisible;
    send(msg);
}

void NetRealtime::setPlayerProperties(const RoomProps& changes) {
    send({{"op", "setPlayerProperties"}, {"props", propsJson(changes)}});
}

void NetRealtime::raiseEvent(std::uint8_t code, const EventContent& content) {
    // Number 0 marks an event that is neither counted nor kept for sending again.
    if (!holdsSeat_) return sendEvent({0, code, content});  // the server answers "not in a room"
    // Events are numbered from 1 for each new seat and stay in the outbox even after they are
    // sent, because only a rejoin tells which ones arrived.
    outbox_.push_back({nextEvent_++, code, content});
    // A seat away longer than this many events is given up by the server long before.
    if (outbox_.size() > kOutboxLimit) outbox_.pop_front();
    // With a seat but no room the link has dropped: the event just waits in the outbox, and
    // resendAfter() sends it once the seat is taken back.
    if (room_) sendEvent(outbox_.back());
}

void NetRealtime::sendEvent(const OutEvent& e) {
    json msg{{"op", "raiseEvent"}, {"code", e.code}};
    if (auto* i = std::get_if<std::int32_t>(&e.content))
        msg["content"] = *i;
    else if (auto* s = std::get_if<std::string>(&e.content))
        msg["content"] = *s;
    // The number lets the server say on a rejoin how far it got; an event without one carries no
    // `n` field.
    if (e.n > 0) msg["n"] = e.n;
    send(msg);
}

// Drops what the server already has and sends the rest in order. With events 4, 5 and 6 kept and
// `lastReceived` 5, only 6 goes out again.
void NetRealtime::resendAfter(std::int64_t lastReceived) {
    while (!outbox_.empty() && outbox_.front().n <= lastReceived) outbox_.pop_front();
    if (!outbox_.empty())
        engine_.log().write("Sending again " + std::to_string(outbox_.size()) +
                            " room events the server did not get before the connection dropped");
    // They go out under their old numbers and stay in the outbox, so a second drop can be mended
    // the same way.
    for (const auto& e : outbox_) sendEvent(e);
}

// Clears what belonged to the link, but leaves holdsSeat_, outbox_, nextEvent_ and node_ alone: a
// later rejoin needs them to reach the same node and to send lost events again.
void NetRealtime::closed(const std::string&) {
    link_.reset();
    // A link that closes while it follows a room takes the request with it: the game hears of
    // the lost connection, as for any drop.
    following_ = lobbyAgain_ = false;
    held_.clear();
    roomOp_.reset();
    // Read before it is cleared, since the cause below depends on it.
    bool wasConnected = connected_;
    connected_ = false;
    inLobby_ = false;
    room_.reset();
    players_.clear();
    rooms_.clear();
    actor_ = masterActor_ = 0;
    // The order decides when several hold: the game's own disconnect comes first, then a refused
    // sign-in, then a lost connection. ServerError is left for a link that never got as far as
    // "connected".
    DisconnectCause cause = leaving_       ? DisconnectCause::ClientDisconnect
                            : authRefused_ ? DisconnectCause::AuthenticationFailed
                            : wasConnected ? DisconnectCause::ConnectionLost
                                           : DisconnectCause::ServerError;
    // Comes last, when link_ is empty and the state is cleared, so the listener can call connect()
    // from inside this call.
    if (listener_) listener_->OnDisconnected(cause);
}

// Applies one server message to the kit's state and then tells the listener, so the listener finds
// the new state when it looks. Messages with an unknown "ev" have no effect.
void NetRealtime::handle(const json& m) {
    std::string ev = str(m, "ev");
    if (ev == "connected") {
        connected_ = true;
        // A cluster's node may say who it is: reconnects and voice then come back to it.
        if (std::string node = str(m, "node"); !node.empty()) node_ = node;
        // An ordinary sign-in, not one that belongs to a redirect, so the game is told.
        if (!following_) {
            if (listener_) listener_->OnConnectedToMaster();
            return;
        }
        // Signed in on the room's node: back to where the game was, then the request again, then
        // what the game sent meanwhile.
        following_ = false;
        if (lobbyAgain_) link_->send(json{{"op", "joinLobby"}}.dump());
        // roomOp_ stays set until the answer comes, so this node may send the request on once
        // more.
        if (roomOp_) link_->send(roomOp_->dump(-1, ' ', false, json::error_handler_t::replace));
        for (auto& text : held_) link_->send(std::move(text));
        held_.clear();
    } else if (ev == "redirect") {
        redirected(str(m, "op"), str(m, "node"));
    } else if (ev == "joinedLobby") {
        inLobby_ = true;
        // The game was already in the lobby before the move and has been told so; this second
        // entry stays hidden from it.
        if (lobbyAgain_) {
            lobbyAgain_ = false;
            return;
        }
        if (listener_) listener_->OnJoinedLobby();
    } else if (ev == "leftLobby") {
        inLobby_ = false;
        if (listener_) listener_->OnLeftLobby();
    } else if (ev == "roomList") {
        // A full list replaces the known rooms; any other list holds only changes to them.
        if (jsonfield::boolOr(m, "full", false)) rooms_.clear();
        if (auto it = m.find("rooms"); it != m.end() && it->is_array()) {
            for (const auto& r : *it) {
                std::string name = str(r, "name");
                // The old entry goes first in either case, so an update leaves no duplicate and a
                // removed room is simply not added back. An updated room moves to the end of the
                // list.
                std::erase_if(rooms_, [&](const RoomInfo& x) { return x.name == name; });
                if (!jsonfield::boolOr(r, "removed", false))
                    rooms_.push_back({name, jsonfield::intOr(r, "playerCount", 0),
                                      jsonfield::intOr(r, "maxPlayers", 0), jsonfield::boolOr(r, "isOpen", true),
                                      true, propsOf(jsonfield::objectOr(r, "props"))});
            }
        }
        if (listener_) listener_->OnRoomListUpdate();
    } else if (ev == "joinedRoom") {
        // The request has been answered, so a later redirect for it is no longer followed.
        roomOp_.reset();
        const json& r = jsonfield::objectOr(m, "room");
        inLobby_ = false;
        players_.clear();
        if (auto it = r.find("players"); it != r.end() && it->is_array())
            for (const auto& p : *it) players_.push_back(playerOf(p));
        // The player count is taken from the list just read, so the two agree from the start.
        room_ = RoomInfo{str(r, "name"),
                         static_cast<int>(players_.size()),
                         jsonfield::intOr(r, "maxPlayers", 0),
                         jsonfield::boolOr(r, "isOpen", true),
                         jsonfield::boolOr(r, "isVisible", true),
                         propsOf(jsonfield::objectOr(r, "props"))};
        actor_ = jsonfield::intOr(m, "actor", 0);
        masterActor_ = jsonfield::intOr(r, "masterActor", 0);
        // Events are sent again only if the server says it is the same seat and this side still
        // holds it. A different seat starts with an empty outbox and event number 1.
        if (jsonfield::boolOr(m, "rejoined", false) && holdsSeat_) {
            resendAfter(jsonfield::int64Or(m, "lastEvent", 0));
        } else {
            outbox_.clear();
            nextEvent_ = 1;
        }
        // Set only now, because the test above needs to know whether a seat was held before this
        // message.
        holdsSeat_ = true;
        // The maker of a room gets both calls, first created and then joined.
        if (jsonfield::boolOr(m, "created", false) && listener_) listener_->OnCreatedRoom();
        if (listener_) listener_->OnJoinedRoom();
    } else if (ev == "leftRoom") {
        // A room left on purpose keeps no seat, so its unsent events go too.
        holdsSeat_ = false;
        outbox_.clear();
        room_.reset();
        players_.clear();
        actor_ = masterActor_ = 0;
        if (listener_) listener_->OnLeftRoom();
        // As on the service: leaving a room returns the client to the master server.
        if (listener_) listener_->OnConnectedToMaster();
    } else if (ev == "error") {
        std::string op = str(m, "op"), message = str(m, "message");
        // Only noted here: the listener hears of it when the link closes and closed() picks
        // AuthenticationFailed.
        if (op == "auth") authRefused_ = true;
        // An error for some other operation leaves the remembered request waiting for its own
        // answer.
        if (roomOp_ && str(*roomOp_, "op") == op) roomOp_.reset();
        // The seat could not be taken back: what was kept for it has nowhere to go.
        if (op == "joinRoom" && !room_) {
            holdsSeat_ = false;
            outbox_.clear();
        }
        // A refused room event reaches nobody else: the log keeps the server's reason.
        if (op == "raiseEvent") engine_.log().write("Room event refused: " + message);
        if (!listener_) return;
        if (op == "raiseEvent")
            listener_->OnEventRefused(str(m, "code"), message);
        else
            roomOpFailed(op, message);
    } else if (ev == "playerJoined") {
        auto p = playerOf(jsonfield::objectOr(m, "player"));
        players_.push_back(p);
        // Counted from the list instead of added up, so the number cannot drift away from the
        // players held.
        if (room_) room_->playerCount = static_cast<int>(players_.size());
        if (listener_) listener_->OnPlayerEnteredRoom(p);
    } else if (ev == "playerLeft") {
        RoomPlayerInfo p{jsonfield::intOr(m, "actor", 0), str(m, "playerId")};
        // Matched by actor number, not by player id.
        std::erase_if(players_, [&](const RoomPlayerInfo& x) { return x.actor == p.actor; });
        if (room_) room_->playerCount = static_cast<int>(players_.size());
        if (listener_) listener_->OnPlayerLeftRoom(p);
    } else if (ev == "masterChanged") {
        masterActor_ = jsonfield::intOr(m, "actor", 0);
        // Stands in when the new master is not in the list: the listener then gets the actor
        // number with an empty id.
        RoomPlayerInfo who{masterActor_, {}};
        for (const auto& p : players_)
            if (p.actor == masterActor_) who = p;
        if (listener_) listener_->OnMasterClientSwitched(who);
    } else if (ev == "roomChanged") {
        auto changes = propsOf(jsonfield::objectOr(m, "props"));
        if (room_) {
            // propsOf() has dropped the nulls, so removed keys are looked up in the message
            // itself. {"map":"ice","level":null} sets `map` and erases `level`, and the listener's
            // `changes` holds only `map`.
            if (auto it = m.find("props"); it != m.end() && it->is_object())
                for (auto p = it->begin(); p != it->end(); ++p)
                    if (p->is_null()) room_->props.erase(p.key());
            for (const auto& [k, v] : changes) room_->props[k] = v;
            // A message without the flag keeps the present value.
            room_->isOpen = jsonfield::boolOr(m, "isOpen", room_->isOpen);
            room_->isVisible = jsonfield::boolOr(m, "isVisible", room_->isVisible);
        }
        if (listener_) listener_->OnRoomPropertiesUpdate(changes);
    } else if (ev == "event") {
        // A missing code reads as -1 and is refused with the rest outside 0 to 255; without the
        // check, 256 would turn into 0 in the cast below.
        int code = jsonfield::intOr(m, "code", -1);
        if (code < 0 || code > 255) return;
        EventContent c;
        // Content that is neither text nor a whole number is passed on as an empty EventContent.
        if (const json* v = jsonfield::find(m, "content")) {
            if (v->is_string())
                c = v->get<std::string>();
            else if (v->is_number_integer())
                c = jsonfield::intOr(m, "content", 0);
        }
        onEvent.emit(static_cast<std::uint8_t>(code), c, jsonfield::intOr(m, "sender", 0));
    }
}

// --- chat

NetChat::~NetChat() {
    *alive_ = false;
    // As in the room kit, the flag is down before the close, so the close handler no longer
    // reaches this object.
    if (link_) link_->close();
}

void NetChat::connect(const std::string& appId, const std::string& appVersion, const RealtimeAuth& auth) {
    // A second call while a link exists does nothing, and the arguments it brings are not kept.
    if (link_) return;
    Engine* e = &engine_;
    AliveToken alive = alive_;
    state_ = ChatState::Connecting;
    WsHandlers h;
    h.onMessage = [this, e, alive](std::string text) {
        json frame = json::parse(text, nullptr, false);
        if (frame.is_discarded()) return;
        // A single message is wrapped in an array, so one loop serves both kinds of frame.
        if (!frame.is_array()) frame = json::array({std::move(frame)});
        onMain(*e, alive, [this, frame = std::move(frame)] {
            for (const auto& m : frame) handle(m);
        });
    };
    h.onClose = [this, e, alive](std::string) {
        onMain(*e, alive, [this] {
            // Link and state are reset before the listener is told, so it may connect again from
            // inside that call.
            link_.reset();
            state_ = ChatState::Disconnected;
            if (listener_) listener_->OnChatDisconnected();
        });
    };
    link_ = io_->openWs("/chat", std::move(h));
    auto it = auth.parameters.find("Token");
    // Goes straight to the link, since send() lets nothing through until the state is Connected.
    // Without a "Token" parameter an empty token is sent.
    link_->send(json{{"op", "auth"},
                     {"appId", appId},
                     {"appVersion", appVersion},
                     {"userId", auth.userId},
                     {"token", it == auth.parameters.end() ? std::string() : it->second}}
                    .dump());
}

void NetChat::handle(const json& m) {
    std::string ev = str(m, "ev");
    if (ev == "connected") {
        // Recorded even without a listener, because send() depends on it. The other messages only
        // inform the listener and are skipped when there is none.
        state_ = ChatState::Connected;
        if (listener_) listener_->OnChatConnected();
    } else if (!listener_) {
    } else if (ev == "subscribed") {
        std::vector<std::string> channels;
        if (auto it = m.find("channels"); it != m.end() && it->is_array())
            for (const auto& c : *it)
                if (c.is_string()) channels.push_back(c.get<std::string>());
        listener_->OnSubscribed(channels);
    } else if (ev == "private") {
        listener_->OnPrivateMessage(str(m, "sender"), str(m, "message"));
    } else if (ev == "status") {
        listener_->OnStatusUpdate(str(m, "user"), jsonfield::intOr(m, "status", 0));
    }
}

void NetChat::disconnect() {
    if (!link_) return;
    auto link = std::move(link_);
    link->close();
    state_ = ChatState::Disconnected;
}

void NetChat::send(const json& msg) {
    // Before "connected" the server refuses anything but the authentication.
    if (link_ && state_ == ChatState::Connected)
        link_->send(msg.dump(-1, ' ', false, json::error_handler_t::replace));
}

// --- social network

void NetSocial::init(std::function<void(bool)> onReady, std::function<void(bool)>) {
    // There is nothing to load, so success is posted to the main thread like the answer to any
    // other call.
    onMain(engine_, alive_, [this, onReady = std::move(onReady)] {
        initialized_ = true;
        if (onReady) onReady(true);
    });
}

void NetSocial::call(const std::string& path, const json& body,
                     std::function<void(const GraphResult&)> done) {
    Engine* e = &engine_;
    AliveToken alive = alive_;
    io_->postJson(path, token_ ? token_->tokenString : "", body.dump(),
                  [e, alive, done = std::move(done)](int status, std::string text) mutable {
                      GraphResult g;
                      json j = json::parse(text, nullptr, false);
                      // Fills either the result or the error. An empty error is what the callers
                      // here take as success.
                      if (status == 200 && j.is_object()) {
                          g.result = std::move(j);
                      } else if (j.is_object() && j.contains("error") && j["error"].is_object()) {
                          g.error = str(j["error"], "message");
                      } else {
                          g.error = status == 0 ? text : "the server answered " + std::to_string(status);
                      }
                      onMain(*e, alive, [done = std::move(done), g = std::move(g)] {
                          if (done) done(g);
                      });
                  });
}

void NetSocial::logInWithReadPermissions(const std::vector<std::string>& permissions,
                                         std::function<void(const SocialLoginResult&)> done) {
    // Three ways in: an account set beforehand signs in directly; without one the dialog asks, if
    // the kit is interactive; otherwise the login counts as cancelled.
    if (loginUser_.empty() && interactive_) {
        loginWithDialog(permissions, std::move(done));
        return;
    }
    if (loginUser_.empty()) {
        // Even this immediate answer is posted, so `done` runs from the main thread's queue as it
        // does for a real login.
        onMain(engine_, alive_, [done = std::move(done)] {
            SocialLoginResult r;
            r.cancelled = true;
            if (done) done(r);
        });
        return;
    }
    signIn(loginUser_, loginPassword_, permissions, [done = std::move(done)](const std::string& error) {
        SocialLoginResult r;
        r.loggedIn = error.empty();
        r.error = error;
        if (done) done(r);
    });
}

void NetSocial::signIn(const std::string& user, const std::string& password,
                       const std::vector<std::string>& permissions, std::function<void(const std::string&)> done) {
    call("/social/login", {{"userId", user}, {"password", password}, {"permissions", permissions}},
         [this, done = std::move(done)](const GraphResult& g) {
             // Stored before `done` runs, so a graph call made from there already carries the
             // token. A failed login leaves an earlier token in place.
             if (g.error.empty()) token_ = accessTokenFromLogin(g.result);
             if (done) done(g.error);
         });
}

void NetSocial::loginWithDialog(std::vector<std::string> permissions,
                                std::function<void(const SocialLoginResult&)> done) {
    // Shared because the dialog's handler and the later server answers hold copies of `answer`. It
    // is emptied after use, so `done` is called at most once.
    auto finish = std::make_shared<std::function<void(const SocialLoginResult&)>>(std::move(done));
    // An empty holder, filled at the end of this method: the handlers need the dialog, but must
    // exist before open() can create it.
    auto dialog = std::make_shared<Ref<SocialLoginDialog>>();
    auto answer = [finish, dialog](SocialLoginResult r) {
        // The dialog may be gone by the time an answer comes, so the reference is tested first
        // here and in the error branches below.
        if (auto* open = dialog->get()) open->close();
        if (*finish) (*finish)(r);
        *finish = nullptr;
    };
    auto& d = SocialLoginDialog::open(engine_, [this, permissions, dialog, answer](const SocialDialogChoice& c) {
        if (c.kind == SocialDialogChoice::Kind::Cancel) {
            SocialLoginResult r;
            r.cancelled = true;
            answer(r);
            return;
        }
        // Used both for a plain sign-in and after a new account is made. The choice is copied, as
        // the server answers after the dialog's call has returned.
        auto login = [this, permissions, dialog, answer, c] {
            signIn(c.user, c.password, permissions, [dialog, answer](const std::string& error) {
                // A refused login leaves the dialog open and `done` uncalled, so the player can
                // try again or cancel.
                if (!error.empty()) {
                    if (auto* open = dialog->get()) open->showError("That account name and password do not match");
                    return;
                }
                SocialLoginResult r;
                r.loggedIn = true;
                answer(r);
            });
        };
        if (c.kind == SocialDialogChoice::Kind::SignIn) {
            login();
            return;
        }
        // Makes the account with the typed name as both id and display name; only when that
        // succeeds does the sign-in follow with the same entries.
        call("/social/users", {{"id", c.user}, {"name", c.user}, {"password", c.password}},
             [dialog, login](const GraphResult& g) {
                 if (!g.error.empty()) {
                     if (auto* open = dialog->get()) open->showError(g.error);
                     return;
                 }
                 login();
             });
    });
    *dialog = refOf(d);
}

void NetSocial::graph(const std::string& query, std::function<void(const GraphResult&)> done) {
    // The query travels inside the JSON body; the address posted to stays the same for every
    // query.
    call("/social/graph", {{"path", query}}, std::move(done));
}
void NetSocial::appRequest(const std::string& message, const std::vector<std::string>& to,
                           std::function<void(const GraphResult&)> done) {
    call("/social/appRequests", {{"to", to}, {"message", message}}, std::move(done));
}
void NetSocial::shareLink(const std::string& link, std::function<void(const GraphResult&)> done) {
    call("/social/share", {{"link", link}}, std::move(done));
}

}  // namespace net
}  // namespace zelvo
