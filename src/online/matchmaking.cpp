// Matchmaking, rooms and bots of `OnlineManager`: finding or creating the room, filling the
// opponent slots as players sit down, the master's wait for players and its start of the game,
// and the bots that take the seats nobody came for.
#include <algorithm>
#include <charconv>
#include <limits>

#include "config/deployment.h"
#include "config/game_manager.h"
#include "config/player_record.h"
#include "config/room_keys.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "online/login_controllers.h"
#include "online/control_avatars.h"
#include "online/login_controllers.h"
#include "online/online_manager.h"
#include "online/presence.h"
#include "online/room_notices.h"

namespace zelvo {

namespace {

// A delayed call is cancelled by the name it was started under, so starting and cancelling must
// share these constants.
constexpr const char* kBotWait = "StartGameWithBots";
constexpr const char* kStartScene = "startGameScene";
constexpr const char* kAddBots = "AddBots";
// Creations tried in a row before the player is told that no room could be made.
constexpr int kCreateAttempts = 4;

// Empty text gives no parts, but empty pieces inside a text are kept: "3,,5" gives "3", "" and
// "5", and "3," ends with an empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    if (text.empty()) return parts;
    std::size_t from = 0;
    while (true) {
        auto to = text.find(at, from);
        parts.push_back(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
        if (to == std::string_view::npos) return parts;
        from = to + 1;
    }
}

}  // namespace

// Two players can meet only when this text is the same on both devices, so the search and the
// room's creation both build it here. A fee of 500 ends the key in "500"; any other mode, type or
// fee gives a room of its own kind.
std::string matchKeyOf(MyGameMode mode, MyGameType type, int fee) {
    return std::string(nameOf(mode)) + std::string(nameOf(type)) + std::to_string(fee);
}

// The upper bound of range is exclusive, so each of the eight characters is '0' to '9'. The code
// stays text, which keeps leading zeros. It is not checked against existing rooms; if the creation
// is refused, OnCreateRoomFailed draws a new one.
std::string makeRoomCode(Random& random) {
    std::string code;
    for (int i = 0; i < 8; ++i) code += static_cast<char>('0' + random.range(0, 10));
    return code;
}

std::string decimalText(float value) {
    // to_chars never looks at the locale, so every device writes (and reads) the same text.
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same float,
    // so 1.5f becomes "1.5". The fixed format writes no exponent, which parseDecimal would refuse.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// The whole text must be one number: "1.5" is read, while "", "1.5x", " 1.5" and "1e3" give
// nothing, the last because the fixed format stops at the "e".
std::optional<float> parseDecimal(std::string_view text) {
    float v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// As strict as parseDecimal: "12" is read, "12 " and "1.5" are not, and a number too large for
// long long is refused instead of being cut off.
std::optional<long long> parseInteger(std::string_view text) {
    long long v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// A property may hold the number itself or its text, so 3 and "3" both read as 3. A missing key,
// another type or unreadable text gives nothing, and the caller picks the default.
std::optional<long long> integerProp(const RoomProps& props, const std::string& key) {
    auto it = props.find(key);
    if (it == props.end()) return std::nullopt;
    if (auto* i = std::get_if<long long>(&it->second)) return *i;
    if (auto* s = std::get_if<std::string>(&it->second)) return parseInteger(*s);
    return std::nullopt;
}

// --- helpers

bool OnlineManager::isMaster() const {
    auto* rt = realtime();
    return rt && rt->isMasterClient();
}

int OnlineManager::playersInRoom() const {
    auto* rt = realtime();
    return rt && rt->currentRoom() ? rt->currentRoom()->playerCount : 0;
}

// Changes no property and only switches both room flags off. It runs when the seats are full,
// before the start delay and before bots are added, and calling it again does no harm.
void OnlineManager::closeRoom() {
    if (auto* rt = realtime()) rt->setRoomProperties({}, false, false);
}

bool OnlineManager::takeSlot(int slot, const std::string& id) {
    auto& gm = GameManager::Instance();
    auto& held = gm.opponentsIDs[static_cast<std::size_t>(slot)];
    if (!held.empty()) {
        // GetFirstFreeSlot answers 0 for a full room; writing there would unseat that player.
        log().write("No free seat for " + id + ": the room is full");
        // Callers must not load an opponent after this answer, since the slot still belongs to the
        // player already in it.
        return false;
    }
    held = id;
    return true;
}

// Only compares and takes no coins; having exactly the fee is enough. A refusal opens the shortage
// dialog here, so callers just return.
bool OnlineManager::canPayEntryFee(long long fee) {
    auto& gm = GameManager::Instance();
    if (gm.myPlayerData.GetCoins() >= fee) return true;
    log().write("Not enough coins for the entry fee " + std::to_string(fee));
    if (gm.dialog) gm.dialog->setActive(true);
    return false;
}

// Ends only a sequence that still waits for the lobby. A request already sent is not withdrawn,
// and `roomRequestPending_` stays up until its answer comes.
void OnlineManager::stopSearching() {
    if (searchSequence_) stopSequence(searchSequence_);
    searchSequence_ = 0;
}

// Covers the three stages of a search without a gap: the sequence waiting for the lobby, the
// request sent but unanswered, and the seat in a room. The sequence ends as soon as it has sent
// its request, which is why the pending flag is needed as well.
bool OnlineManager::isMatchmaking() const {
    auto* rt = realtime();
    return (rt && rt->currentRoom()) || roomRequestPending_ ||
           (searchSequence_ && engine().sequences().running(searchSequence_));
}

// --- finding or making the room

void OnlineManager::JoinRoomAndStartGame() {
    auto& gm = GameManager::Instance();
    if (isMatchmaking()) {
        log().write("Already in a room or looking for one: no new search");
        return;
    }
    // A search started by the player gets its full number of creation attempts; the retries in
    // OnCreateRoomFailed do not pass through here, so they keep counting.
    createFailures_ = 0;
    stopSearching();
    searchSequence_ = startSequence(
        TryToJoinRandomRoom({{room_keys::MatchKey, matchKeyOf(gm.mode, gm.type, gm.payoutCoins)}}));
}

Sequence OnlineManager::TryToJoinRandomRoom(RoomProps expected) {
    co_await until([this] { return readyForRooms(); }, kLobbyPoll);
    if (auto* rt = realtime()) {
        // Raised before the call, so that an answer, however soon it comes, is what lowers it
        // last.
        roomRequestPending_ = true;
        rt->joinRandomRoom(expected, 0);
    }
}

// The bots' throws and delays are drawn once, by the room's creator, and travel as a room
// property, so every device plays them from the same lists. The first player drawn here is
// provisional: startGameScene draws again over the seats really filled.
RoomOptions OnlineManager::quickRoomOptions() {
    auto& gm = GameManager::Instance();
    RoomOptions o;
    o.maxPlayers = gm.requiredPlayers;
    o.lobbyKeys = {room_keys::MatchKey, room_keys::Version};
    o.props = {{room_keys::MatchKey, matchKeyOf(gm.mode, gm.type, gm.payoutCoins)},
               {room_keys::BotMoves, generateBotMoves()},
               {room_keys::FirstPlayer, static_cast<long long>(random().range(0, gm.requiredPlayers))}};
    return o;
}

// Finding no fitting room is an ordinary outcome: the player then opens one under the same match
// key, where the next searcher can find them.
void OnlineManager::OnRandomJoinFailed(const std::string& message) {
    log().write("Random join failed: " + message);
    roomRequestPending_ = false;
    stopSearching();
    searchSequence_ = startSequence(TryToCreateGameAfterFailedToJoinRandom(quickRoomOptions()));
}

Sequence OnlineManager::TryToCreateGameAfterFailedToJoinRandom(RoomOptions options) {
    co_await until([this] { return readyForRooms(); }, kLobbyPoll);
    // Remembered for OnCreateRoomFailed, which has to know whether to try again with a quick room
    // or a private one.
    creatingQuickRoom_ = true;
    if (auto* rt = realtime()) {
        roomRequestPending_ = true;
        rt->createRoom({}, options);
    }
}

// Both parameters are by value, because the sequence may wait for the lobby long after the caller
// returned. It leaves `creatingQuickRoom_` as the caller had it, so a quick room retried under a
// code still counts as a quick room.
Sequence OnlineManager::TryToCreateRoom(std::string name, RoomOptions options) {
    co_await until([this] { return readyForRooms(); }, kLobbyPoll);
    if (auto* rt = realtime()) {
        roomRequestPending_ = true;
        rt->createRoom(name, options);
    }
}

void OnlineManager::CreatePrivateRoom() {
    auto& gm = GameManager::Instance();
    if (isMatchmaking()) {
        log().write("Already in a room or looking for one: no new room");
        return;
    }
    if (!canPayEntryFee(gm.payoutCoins)) {
        // The waiting screen may already be up for this room; with no room to come it is closed
        // again.
        if (gm.controlAvatars && gm.controlAvatars->shown()) gm.controlAvatars->cancelGame();
        return;
    }
    createFailures_ = 0;
    createCodedRoom();
}

// Separate from CreatePrivateRoom so that OnCreateRoomFailed can call it again without resetting
// the failure count; with a reset the attempts would never run out.
void OnlineManager::createCodedRoom() {
    auto& gm = GameManager::Instance();
    gm.JoinedByID = false;
    RoomOptions o;
    o.maxPlayers = 4;
    // The fee is named as a lobby key so that it can be read from the room list before joining, as
    // the invitation dialog does.
    o.lobbyKeys = {room_keys::PrivateFee};
    o.props = {{room_keys::PrivateFee, static_cast<long long>(gm.payoutCoins)}};
    creatingQuickRoom_ = false;
    stopSearching();
    searchSequence_ = startSequence(TryToCreateRoom(makeRoomCode(random()), o));
}

// Sends the request at once, without waiting for the lobby as the search sequences do. The answer
// comes to OnJoinedRoom or OnJoinRoomFailed.
void OnlineManager::joinRoomByCode(const std::string& name) {
    auto* rt = realtime();
    if (!rt) return;
    roomRequestPending_ = true;
    rt->joinRoom(name);
}

// With four attempts, failures one to three each start another creation and the fourth tells the
// player. A player already seated stops the retries without being told of a failure, and without
// the count going up.
void OnlineManager::OnCreateRoomFailed(const std::string& message) {
    log().write("Create room failed: " + message);
    roomRequestPending_ = false;
    auto& gm = GameManager::Instance();
    auto* rt = realtime();
    // Already seated (a request that crossed another), or refused again and again: asking once
    // more would only be refused the same way, as fast as the answers come.
    if ((rt && rt->currentRoom()) || ++createFailures_ >= kCreateAttempts) {
        log().write("No room could be made");
        if (!(rt && rt->currentRoom()) && gm.controlAvatars) gm.controlAvatars->ShowJoinFailed(message);
        return;
    }
    if (!creatingQuickRoom_) {
        createCodedRoom();
        return;
    }
    // Still a quick or table room under a code: it keeps its match key, so others can find it,
    // and its bot moves, so the seats nobody takes get bots with the room's lists.
    gm.JoinedByID = false;
    stopSearching();
    searchSequence_ = startSequence(TryToCreateRoom(makeRoomCode(random()), quickRoomOptions()));
}

void OnlineManager::OnCreatedRoom() {
    auto* rt = realtime();
    auto& gm = GameManager::Instance();
    // OnJoinedRoom reads this flag to skip the part meant for guests, so for a room made here it
    // has to be set before the join is reported.
    roomOwner = true;
    gm.roomOwner = true;
    gm.currentPlayersCount = 1;
    std::string name = rt && rt->currentRoom() ? rt->currentRoom()->name : std::string();
    gm.privateRoomID = name;
    if (gm.controlAvatars) gm.controlAvatars->updateRoomID(name);
}

void OnlineManager::OnJoinedRoom() {
    auto* rt = realtime();
    if (!rt || !rt->currentRoom()) return;
    // Returns before anything of the match is touched: the seats, the fee and the bots' lists all
    // stay as they were before the drop.
    if (rejoining_) {
        // The seat taken back after a drop: the match goes on where the server's replay leaves it.
        rejoining_ = false;
        log().write("Seat taken back in room " + rt->currentRoom()->name);
        reconnected();
        return;
    }
    seatedRoom_ = rt->currentRoom()->name;
    {
        std::string name = rt->currentRoom()->name;
        app().single<RoomNotices>().joined.emit(name);
    }
    searchSequence_ = 0;
    roomRequestPending_ = false;
    createFailures_ = 0;
    const RoomInfo& room = *rt->currentRoom();
    auto& gm = GameManager::Instance();
    // Lists of an earlier room must never play this room's bots.
    gm.botDiceValues.clear();
    gm.botDelays.clear();
    gm.botMovesText.clear();
    // A private room carries no such property, so its lists stay empty and AddBots will add none.
    if (auto it = room.props.find(room_keys::BotMoves); it != room.props.end())
        if (auto* text = std::get_if<std::string>(&it->second)) extractBotMoves(*text);
    gm.firstPlayerInGame = static_cast<int>(integerProp(room.props, room_keys::FirstPlayer).value_or(0));
    gm.avatarOpponent = nullptr;
    log().write("Players in room " + std::to_string(room.playerCount));
    gm.currentPlayersCount = 1;
    if (gm.controlAvatars) gm.controlAvatars->setCancelButton();
    // Alone in the room, this player becomes its owner and starts the wait for others. Whoever
    // takes the last seat closes the room instead, so that nobody else is matched into it.
    if (room.playerCount == 1) {
        gm.roomOwner = true;
        WaitForNewPlayer();
    } else if (room.playerCount >= gm.requiredPlayers) {
        closeRoom();
    }
    // The creator has no opponents to seat yet and has had the fee checked already; the rest is
    // for those who join a room made by someone else.
    if (roomOwner) return;
    if (gm.type == MyGameType::Private && gm.JoinedByID) {
        // Every seat charges the fee the room carries, whatever the code or invitation said.
        gm.payoutCoins = privateRoomFee(room.props);
        if (!canPayEntryFee(gm.payoutCoins)) {
            // Left before any opponent is seated, so nothing has to be undone on the screen but
            // the waiting panel itself.
            rt->leaveRoom();
            if (gm.controlAvatars && gm.controlAvatars->shown()) gm.controlAvatars->cancelGame();
            return;
        }
    }
    if (gm.backButtonMatchPlayers) gm.backButtonMatchPlayers->setActive(false);
    for (const auto& p : rt->players()) {
        // The room's player list includes this device, which must not take one of its own opponent
        // slots.
        if (p.actor == rt->localActor()) continue;
        int slot = GetFirstFreeSlot();
        if (takeSlot(slot, p.name)) loadOpponent(slot, p.name);
    }
}

void OnlineManager::OnLeftRoom() {
    // Sent before anything is cleared, so listeners still find the match's data in the game state.
    app().single<RoomNotices>().left.emit();
    seatedRoom_.clear();
    auto& gm = GameManager::Instance();
    roomRequestPending_ = false;
    roomOwner = false;
    gm.roomOwner = false;
    // The timers and bot sequences outlive the room unless stopped here; a leftover one could load
    // the board or seat a bot after the player has left.
    cancelInvoke(kBotWait);
    cancelInvoke(kStartScene);
    cancelInvoke(kAddBots);
    for (auto id : botSequences_) stopSequence(id);
    botSequences_.clear();
    // This also clears the match type and the mark of an invited join, which is why
    // InvitationListener::update sets both again before it joins the next room.
    gm.resetAllData();
}

void OnlineManager::OnEventRefused(const std::string& code, const std::string& message) {
    // Other refusals are ignored here.
    if (code != "NotEnoughCoins") return;
    log().write("The server refused the start: " + message);
    if (auto& gm = GameManager::Instance(); gm.dialog) gm.dialog->setActive(true);
    // The coins known on this device were enough for canPayEntryFee but not for the server, so the
    // wallet is fetched again.
    refreshWallet();
}

void OnlineManager::OnJoinRoomFailed(const std::string& message) {
    log().write("Join room failed: " + message);
    // Must be lowered before the new search below; isMatchmaking would otherwise report a request
    // under way and the search would be refused.
    roomRequestPending_ = false;
    if (rejoining_) {
        // The grace ran out, or the server started afresh and its rooms are gone.
        rejoining_ = false;
        seatedRoom_.clear();
        reconnected();
        if (auto* rt = realtime()) rt->joinLobby();
        if (auto& lost = GameManager::Instance().connectionLost) lost->showMatchEnded();
        return;
    }
    auto& gm = GameManager::Instance();
    // A failed quick or table join simply searches again, preferably through startRandomGame,
    // which also checks the fee and resets the seats on screen. A private room cannot be replaced
    // by another, so there the player is told.
    if (gm.type != MyGameType::Private) {
        if (gm.facebookManager)
            gm.facebookManager->startRandomGame();
        else
            JoinRoomAndStartGame();
    } else if (gm.controlAvatars) {
        gm.controlAvatars->ShowJoinFailed(message);
    }
}

// The answer 0 has two meanings, the first slot free or no slot free, so it must go through
// takeSlot before use. With slots "a", "", "" it answers 1.
int OnlineManager::GetFirstFreeSlot() {
    auto& ids = GameManager::Instance().opponentsIDs;
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i].empty()) return static_cast<int>(i);
    return 0;
}

void OnlineManager::OnPlayerJoinedRoom(const RoomPlayerInfo& player) {
    auto& gm = GameManager::Instance();
    // Somebody came, so the bots are put off. If seats are still missing when the start is tried,
    // startGameScene has the master begin the wait anew.
    cancelInvoke(kBotWait);
    if (playersInRoom() >= gm.requiredPlayers) closeRoom();
    if (gm.controlAvatars) gm.controlAvatars->refreshStatus();
    int slot = GetFirstFreeSlot();
    if (takeSlot(slot, player.name)) loadOpponent(slot, player.name);
}

void OnlineManager::OnPlayerLeftRoom(const RoomPlayerInfo& player) {
    auto& gm = GameManager::Instance();
    gm.opponentDisconnected = true;
    gm.invitationID.clear();
    auto& screen = gm.controlAvatars;
    if (!screen) return;
    screen->refreshStatus();
    auto it = std::find(gm.opponentsIDs.begin(), gm.opponentsIDs.end(), player.name);
    // Free slots hold an empty id, so a player without a name would match one of them and the
    // wrong seat would be shown as disconnected.
    if (it != gm.opponentsIDs.end() && !player.name.empty())
        screen->PlayerDisconnected(static_cast<int>(it - gm.opponentsIDs.begin()));
}

void OnlineManager::OnMasterClientSwitched(const RoomPlayerInfo& newMaster) {
    auto& gm = GameManager::Instance();
    auto* rt = realtime();
    // While the waiting screen exists, a private room does not survive the loss of its master:
    // everyone left in it leaves and is told so.
    if (gm.controlAvatars && gm.type == MyGameType::Private) {
        if (rt) rt->leaveRoom();
        gm.controlAvatars->ShowJoinFailed("Room closed");
        return;
    }
    // The wait for bots runs on the master's device alone and went away with it, so the new master
    // has to start its own.
    if (rt && newMaster.actor == rt->localActor()) WaitForNewPlayer();
}

// --- waiting and starting

void OnlineManager::WaitForNewPlayer() {
    auto& gm = GameManager::Instance();
    // One device alone runs this timer, or several would bring in bots. Private rooms never fill
    // up by themselves, so they have no wait at all.
    if (!isMaster() || gm.type == MyGameType::Private) return;
    // Calling this again restarts the full waiting time instead of adding a second timer.
    cancelInvoke(kBotWait);
    invoke(kBotWait, StaticStrings::WaitTimeUntilStartWithBots, [this] { StartGameWithBots(); });
}

void OnlineManager::StartGame() {
    // Closed before the delay, so that nobody joins between the decision to start and the start
    // itself. The cancel below makes repeated calls end in a single start.
    closeRoom();
    cancelInvoke(kBotWait);
    cancelInvoke(kStartScene);
    invoke(kStartScene, kStartDelay, [this] { startGameScene(); });
}

void OnlineManager::startGameScene() {
    auto& gm = GameManager::Instance();
    auto* rt = realtime();
    bool isPrivate = gm.type == MyGameType::Private;
    // Counted again because a player may have left during the delay. The master then goes back to
    // waiting; a private game starts with the players it has.
    if (gm.currentPlayersCount < gm.requiredPlayers && !isPrivate) {
        if (isMaster()) WaitForNewPlayer();
        return;
    }
    if (rt && isMaster()) {
        // The seat list every device builds comes from here, whatever order the joins and bots
        // reached each device; the same call carries the first seat, so both arrive together and
        // before the start event (same connection, in order).
        std::string roster = rt->playerName();
        // The master comes first, then the taken slots in order. With master "A" and slots "B",
        // "", "C" the roster is "A;B;C" with three seats, so the first player is drawn from 0 to 2
        // and never falls on an empty seat.
        int seats = 1;
        for (const auto& id : gm.opponentsIDs) {
            if (id.empty()) continue;
            roster += ";" + id;
            ++seats;
        }
        // The server referees every match, bot seats included: this device asks for the bots'
        // throws and every device plays their moves.
        rt->setRoomProperties({{room_keys::Roster, roster},
                               {room_keys::FirstPlayer, static_cast<long long>(random().range(0, seats))},
                               {room_keys::Refereed, true},
                               {room_keys::Mode, static_cast<long long>(gm.mode)}},
                              std::nullopt, std::nullopt);
    }
    LoadGameScene();
    if (rt)
        rt->raiseEvent(code(isPrivate ? EnumNetwork::BeginPrivateGame : EnumNetwork::StartGame),
                       std::monostate{});
}

void OnlineManager::LoadGameScene() {
    auto& gm = GameManager::Instance();
    gm.GameScene = kGameSceneName;
    if (gm.controlAvatars) gm.controlAvatars->GameSceneLoaded = true;
    // The scene can be asked for twice, by this device's own start and by another's start event;
    // only the first request loads it.
    if (gm.gameSceneStarted) return;
    engine().loadScene(gm.GameScene);
    gm.gameSceneStarted = true;
}

void OnlineManager::OnEvent(std::uint8_t c, const EventContent& content, int sender) {
    auto& gm = GameManager::Instance();
    auto* rt = realtime();
    switch (c) {
        case code(EnumNetwork::BeginPrivateGame):
        case code(EnumNetwork::StartGame):
            LoadGameScene();
            break;
        case code(EnumNetwork::StartWithBots):
            // The sender is already adding its bots in AddBots. Acting on its own event would lead
            // back there and raise the event again.
            if (!rt || sender != rt->localActor()) LoadBots();
            break;
        case code(EnumNetwork::ReadyToPlay):
            // A ready message counts only with a 32-bit integer as its content. The sender's actor
            // number is then turned into the player's name, the form in which seats are known
            // elsewhere.
            if (!std::holds_alternative<std::int32_t>(content)) break;
            gm.readyPlayersCount += 1;
            if (rt)
                for (const auto& p : rt->players())
                    if (p.actor == sender) gm.readySeatIds.insert(p.name);
            break;
        default:
            break;
    }
}

// --- bots

std::string OnlineManager::generateBotMoves() {
    auto& gm = GameManager::Instance();
    std::string text;
    for (int i = 0; i < kBotMovesCount; ++i) {
        if (i) text += ',';
        text += std::to_string(random().range(1, 7));
    }
    text += ';';
    // Delays follow the turn time: a playerTime of 20 gives 2 to 2.5. The lower bound does not
    // fall under 1.5, which takes over below a turn time of 15.
    const float low = std::max(gm.playerTime / 10, 1.5f);
    const float high = gm.playerTime * 0.125f;
    for (int i = 0; i < kBotMovesCount; ++i) {
        if (i) text += ',';
        text += decimalText(random().range(low, high));
    }
    return text;
}

// Pieces that are not numbers are dropped and counted, and the rest move up: "3,x,5;1.5" gives the
// throws 3 and 5, the delay 1.5 and one refused. Without a semicolon everything is read as throws
// and the delays stay empty, so AddBots adds no bots.
void OnlineManager::extractBotMoves(const std::string& text) {
    auto& gm = GameManager::Instance();
    gm.botDiceValues = {};
    gm.botDelays = {};
    gm.botMovesText = text;
    std::string_view all = text;
    auto semi = all.find(';');
    std::string_view throws = all.substr(0, semi);
    std::string_view delays = semi == std::string_view::npos ? std::string_view() : all.substr(semi + 1);
    int refused = 0;
    for (auto piece : split(throws, ',')) {
        // The range is tested before the cast, so a number beyond int is refused instead of
        // turning into another one.
        if (auto v = parseInteger(piece);
            v && *v >= std::numeric_limits<int>::min() && *v <= std::numeric_limits<int>::max())
            gm.botDiceValues.push_back(static_cast<int>(*v));
        else
            ++refused;
    }
    for (auto piece : split(delays, ',')) {
        if (auto v = parseDecimal(piece))
            gm.botDelays.push_back(*v);
        else
            ++refused;
    }
    if (refused) log().write("Bot moves: " + std::to_string(refused) + " pieces are not numbers");
}

void OnlineManager::StartGameWithBots() {
    // Both conditions are tested when the timer fires, since the master or the number of players
    // may have changed during the wait.
    if (!isMaster()) return;
    if (playersInRoom() < GameManager::Instance().requiredPlayers) LoadBots();
}

void OnlineManager::LoadBots() {
    // Closed first, so that no new player heads for a seat a bot is about to get.
    closeRoom();
    // The master gives its bots the start delay first; the other devices come here on its
    // StartWithBots event, when that delay is already over, and add theirs at once.
    if (isMaster()) {
        cancelInvoke(kAddBots);
        invoke(kAddBots, kStartDelay, [this] { AddBots(); });
    } else {
        AddBots();
    }
}

void OnlineManager::AddBots() {
    auto& gm = GameManager::Instance();
    // The room may have filled while the master's delay ran.
    if (playersInRoom() >= gm.requiredPlayers) return;
    if (gm.botDiceValues.empty() || gm.botDelays.empty()) {
        // A bot plays from these lists by index; without them it could not move.
        log().write("No bot moves in this room: no bots are added");
        return;
    }
    // Raised only after the checks above, so the other devices are not told to add bots when this
    // one adds none.
    if (isMaster())
        if (auto* rt = realtime()) rt->raiseEvent(code(EnumNetwork::StartWithBots), std::monostate{});
    // One slot for each opponent: four required players give slots 0 to 2, two give slot 0 only.
    // Slots held by real players are passed over.
    for (int i = 0; i < gm.requiredPlayers - 1 && i < 3; ++i)
        if (gm.opponentsIDs[static_cast<std::size_t>(i)].empty())
            botSequences_.push_back(startSequence(AddBot(i)));
}

Sequence OnlineManager::AddBot(int i) {
    // The bots sit down one after another: slot 0 within the first 0.9 seconds, slot 1 between 1
    // and 1.9, slot 2 between 2 and 2.9.
    co_await wait(i + random().range(0.0f, 0.9f));
    auto& gm = GameManager::Instance();
    auto slot = static_cast<std::size_t>(i);
    std::string id = kBotIdPrefix + std::to_string(i);
    // The slot was empty when AddBots looked, but a real player may have taken it during the wait,
    // and a player goes before a bot.
    if (!gm.opponentsIDs[slot].empty()) {
        log().write("Seat " + std::to_string(i) + " was taken: no bot for it");
        co_return;
    }
    // Any picture but the last one of the list.
    int pictures = static_cast<int>(avatarSprites.size());
    gm.opponentsAvatars[slot] =
        pictures ? avatarSprites[static_cast<std::size_t>(random().range(0, pictures - 1))] : PictureRef();
    // The id is what marks the slot as taken for GetFirstFreeSlot and takeSlot. It is built from
    // the slot number, so a bot in the same slot has the same id on every device.
    gm.opponentsIDs[slot] = id;
    gm.opponentsNames[slot] = "Guest" + std::to_string(random().range(100000, 999999));
    if (gm.controlAvatars) gm.controlAvatars->PlayerJoined(i, id);
}

}  // namespace zelvo
