/*
 * Drives the waiting screen before an online match and the dialog for joining by code. reset()
 * lays out the seats and buttons for the game type, then refreshStatus() derives the status line
 * and buttons from status(), and runs again whenever a player joins or leaves. PlayerJoined()
 * fills a seat and, on the master, either waits for more players or starts the game. GameManager
 * holds the state both screens share: JoinedByID tells guest from host and must be set before
 * reset(). WaitingDots animates the status line.
 */
#include "online/control_avatars.h"

#include <algorithm>
#include <limits>

#include "config/deployment.h"
#include "config/game_manager.h"
#include "config/room_keys.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "engine/engine.h"
#include "online/online_manager.h"
#include "online/player_record_ops.h"
#include "platform/localized_text.h"
#include "platform/realtime.h"
#include "platform/share.h"

namespace zelvo {

namespace {

// Characters, not bytes: a code typed with other digits still counts one per character.
std::size_t characters(const std::string& s) {
    // In UTF-8 every byte after a character's first has the form 10xxxxxx, so skipping those
    // counts characters. Eight Arabic-Indic digits take 16 bytes but count as 8.
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool creatingPrivateRoom() {
    auto& gm = GameManager::Instance();
    return gm.type == MyGameType::Private && !gm.JoinedByID;
}

}  // namespace

// --- WaitingDots

void WaitingDots::set(const std::string& words, bool moving) {
    // refreshStatus() calls this with the same words again and again; returning here keeps the
    // dots from starting over each time.
    if (words == words_ && moving == moving_) return;
    words_ = words;
    moving_ = moving;
    elapsed_ = 0;
    dots_ = -1;
    draw(moving ? 0 : -1);
}

void WaitingDots::update() {
    if (!moving_) return;
    elapsed_ += deltaTime();
    // One more dot every half second, then back to none: at 1.7 s int(3.4) % 4 gives three dots,
    // at 2.0 s 4 % 4 gives none.
    const int dots = static_cast<int>(elapsed_ * 2) % 4;
    if (dots != dots_) draw(dots);
}

// Tells how many ticks of length dt can pass before the dots change, at most limit, without
// changing any state. From elapsed 0 with dt 0.25, the first tick still shows no dots and the
// second reaches 0.5 s and one dot, so the result is 1. A still line never changes and gives
// limit; a dt that is zero, negative or NaN gives 0.
long long WaitingDots::quietTicks(double dt, long long limit) {
    if (!moving_) return limit;
    if (!(dt > 0)) return 0;
    double elapsed = elapsed_;
    for (long long k = 0; k < limit; ++k) {
        elapsed += dt;
        if (static_cast<int>(elapsed * 2) % 4 != dots_) return k;
    }
    return limit;
}

void WaitingDots::skipTicks(long long n, double dt) {
    if (!moving_) return;
    // Adds tick by tick as update() does, because n * dt could round differently and shift a dot
    // change. Nothing is drawn here, so n should stay within quietTicks() for the shown text to
    // remain right.
    for (long long k = 0; k < n; ++k) elapsed_ += dt;
}

void WaitingDots::draw(int dots) {
    dots_ = dots;
    if (auto* t = text.get()) showWords(*t, words_ + std::string(static_cast<std::size_t>(std::max(dots, 0)), '.'));
}

// --- ControlAvatars

void ControlAvatars::awake() {
    auto& gm = GameManager::Instance();
    gm.controlAvatars = refOf(*this);
    if (gm.onlineManager)
        joinedConnection_ = gm.onlineManager->playerJoined.connect(
            [this](int index, const std::string& id) { PlayerJoined(index, id); });
}

void ControlAvatars::onDestroy() {
    // The handler captures `this`, so it must not stay connected after the component is gone.
    joinedConnection_.disconnect();
}

bool ControlAvatars::shown() const {
    return matchPlayersCanvas && matchPlayersCanvas->activeInHierarchy();
}

void ControlAvatars::reset() {
    auto& gm = GameManager::Instance();
    const bool creating = creatingPrivateRoom();
    // The scene's positions are taken once, before the code below mirrors or centres them. Reading
    // them again on a later reset() would take the moved positions for the originals, and in
    // Arabic mirror them back.
    if (!placesTaken_) {
        placesTaken_ = true;
        for (std::size_t i = 0; i < 3; ++i)
            if (auto* o = OppoAvatar[i].get()) seatX_[i] = o->transform.position.x;
        if (auto* c = CancelButton.get()) cancelX_ = c->object().transform.position.x;
        if (auto* b = startButtonPrivate.get()) startX_ = b->object().transform.position.x;
        if (auto* row = RoomIDObject.get())
            for (auto& part : row->children()) codeRowX_.push_back(part->transform.position.x);
    }
    // Arabic reads from the right: the first seat to fill, and the code before its share button.
    const float side = showsArabic() ? -1.f : 1.f;
    if (auto* row = RoomIDObject.get())
        for (std::size_t i = 0; i < row->children().size() && i < codeRowX_.size(); ++i)
            row->children()[i]->transform.position.x = side * codeRowX_[i];
    if (startButtonPrivate) startButtonPrivate->interactable = false;
    if (auto& om = gm.onlineManager) {
        if (creating) {
            om->setBackgroundTimeout(StaticStrings::networkDisconnectTimeoutLong);
        } else {
            log().write("Timeout 0.2s");
            om->setBackgroundTimeout(StaticStrings::networkDisconnectTimeout + 1);
        }
    }
    GameSceneLoaded = false;
    if (gm.type == MyGameType::TwoPlayer)
        gm.requiredPlayers = 2;
    else
        gm.requiredPlayers = StaticStrings::isFourPlayerModeEnabled ? 4 : 2;
    show(RoomIDObject, creating);
    if (creating && RoomIDText) showWords(*RoomIDText, localizedWords("waiting.fetching", "Fetching..."));
    show(CancelButton, false);
    seatShown_ = {};
    for (std::size_t i = 0; i < 3; ++i) {
        bool seatExists = StaticStrings::isFourPlayerModeEnabled || i == 0;
        show(InviteToJoinButtons[i], creating && seatExists);
        show(OppoAvatar[i], false);
        show(OppoProgressBar[i], gm.requiredPlayers > 2 || i == 0);
        if (OppoAvatarImage[i]) OppoAvatarImage[i]->picture = nullptr;
        // With a single seat to fill, that one empty seat stands in the middle.
        const float x = gm.requiredPlayers > 2 ? side * seatX_[i] : 0.f;
        // The progress bar, avatar and invite button of a seat share one place and must move
        // together.
        for (auto* o : {OppoProgressBar[i].get(), OppoAvatar[i].get(), InviteToJoinButtons[i].get()})
            if (o) o->transform.position.x = x;
    }
    show(failedToJoinWindow, false);
    show(cantPlayNowOppo, false);
    show(matchPlayersCanvas, true);
    // Comes last because it replaces the button states set above with those that fit the current
    // status.
    refreshStatus();
}

// Only a private game gets past the first test, and only its host past the second. The host's own
// place is in playerCount, so 1 means still sharing the code and 2 means a friend is in. Without a
// connection or a room the host also stays at ShareCode.
WaitingStatus ControlAvatars::status() const {
    auto& gm = GameManager::Instance();
    if (gm.type != MyGameType::Private) return WaitingStatus::Searching;
    if (!creatingPrivateRoom()) return WaitingStatus::WaitForHost;
    auto* rt = app().findSingle<Realtime>();
    const bool friendIn = rt && rt->currentRoom() && rt->currentRoom()->playerCount >= 2;
    return friendIn ? WaitingStatus::PressStart : WaitingStatus::ShareCode;
}

void ControlAvatars::refreshStatus() {
    const WaitingStatus st = status();
    const bool host = st == WaitingStatus::ShareCode || st == WaitingStatus::PressStart;
    // Only the host of a private room starts it; nobody else sees a start button at all.
    show(startButtonPrivate, host);
    if (auto* b = startButtonPrivate.get()) b->interactable = st == WaitingStatus::PressStart;
    // One cancel button: the private room's, or the search's.
    const bool isPrivate = st != WaitingStatus::Searching;
    show(CancelButton, isPrivate);
    show(cancelGameButton, !isPrivate);
    // Side by side they read in the screen's direction: Start first, at the right in Arabic.
    const float side = showsArabic() ? -1.f : 1.f;
    // The host's cancel button stands beside Start; a guest has no Start button, so there it moves
    // to the middle.
    if (auto* c = CancelButton.get()) c->object().transform.position.x = host ? side * cancelX_ : 0.f;
    if (auto* b = startButtonPrivate.get()) b->object().transform.position.x = side * startX_;
    auto* line = statusLine.get();
    // The buttons are already set by now, so a screen without a status line still works.
    if (!line) return;
    switch (st) {
        case WaitingStatus::Searching:
            line->set(localizedWords("waiting.searching", "Searching for players"), true);
            break;
        case WaitingStatus::ShareCode:
            line->set(localizedWords("waiting.share_hint", "Share the code with a friend"), false);
            break;
        case WaitingStatus::PressStart:
            line->set(localizedWords("waiting.press_start", "Your friend is here: press Start"), false);
            break;
        case WaitingStatus::WaitForHost:
            line->set(localizedWords("waiting.for_host", "Waiting for the host to start"), true);
            break;
    }
}

void ControlAvatars::showMyData() {
    if (!myAvatarImage) return;
    auto& gm = GameManager::Instance();
    // Until the record's picture is known, the player's chosen built-in face stands in for it.
    myAvatarImage->picture =
        gm.avatarMy ? gm.avatarMy
                    : avatarAt(builtInAvatars(), parseAvatarIndex(gm.myPlayerData.GetAvatarIndex()));
}

void ControlAvatars::setCancelButton() {
    refreshStatus();
}

void ControlAvatars::updateRoomID(const std::string& id) {
    GameManager::Instance().privateRoomID = id;
    if (RoomIDText) showWords(*RoomIDText, id);
}

void ControlAvatars::PlayerJoined(int index, const std::string& id) {
    if (index < 0 || index > 2) return;
    auto& gm = GameManager::Instance();
    auto i = static_cast<std::size_t>(index);
    gm.currentPlayersCount += 1;
    // The id must already be in gm.opponentsIDs; for an unknown one no seat is shown, and the
    // master neither waits nor starts.
    if (std::find(gm.opponentsIDs.begin(), gm.opponentsIDs.end(), id) == gm.opponentsIDs.end()) return;
    seatShown_[i] = true;
    if (joinSound) joinSound->play();
    show(InviteToJoinButtons[i], false);
    show(OppoAvatar[i], true);
    if (OppoAvatarImage[i] && gm.opponentsAvatars[i]) OppoAvatarImage[i]->picture = gm.opponentsAvatars[i];
    refreshStatus();
    auto& om = gm.onlineManager;
    // Only the master decides for the room. With requiredPlayers at 4, a count of 3 waits for
    // another player and a count of 4 starts the game.
    if (!om || !om->isMaster()) return;
    if (gm.currentPlayersCount < gm.requiredPlayers)
        om->WaitForNewPlayer();
    else
        om->StartGame();
}

void ControlAvatars::PlayerDisconnected(int index) {
    if (index < 0 || index > 2) return;
    auto& gm = GameManager::Instance();
    auto i = static_cast<std::size_t>(index);
    if (leaveSound) leaveSound->play();
    // Only a seat that was shown lowers the count, so a second report for the same seat does not
    // subtract twice.
    if (seatShown_[i]) gm.currentPlayersCount -= 1;
    seatShown_[i] = false;
    // The entry is emptied, not erased, so the other opponents keep their seat index.
    gm.opponentsIDs[i].clear();
    gm.opponentsNames[i].clear();
    gm.opponentsAvatars[i] = nullptr;
    if (OppoAvatarImage[i]) OppoAvatarImage[i]->picture = nullptr;
    show(InviteToJoinButtons[i], creatingPrivateRoom() && gm.roomOwner);
    show(OppoAvatar[i], false);
    refreshStatus();
}

void ControlAvatars::ShowJoinFailed(const std::string& error) {
    log().write("Could not join: " + error);
    show(failedToJoinWindow, true);
}

void ControlAvatars::ShareCode() {
    auto* share = app().findSingle<Share>();
    if (!share) {
        log().write("Sharing is not available here");
        return;
    }
    std::string text = std::string(StaticStrings::SharePrivateLinkMessage) + " " +
                       GameManager::Instance().privateRoomID + "\n\n" +
                       std::string(StaticStrings::SharePrivateLinkMessage2) + " " + storePageAddress();
    share->shareText("Share via", text);
}

void ControlAvatars::StartGamePrivate() {
    auto& gm = GameManager::Instance();
    auto* rt = app().findSingle<Realtime>();
    // The room is checked again on the press, since the friend may have left after the button was
    // enabled. Two players are enough here, even when requiredPlayers is 4.
    if (!gm.onlineManager || !rt || !rt->currentRoom() || rt->currentRoom()->playerCount < 2) return;
    gm.onlineManager->StartGame();
}

void ControlAvatars::cancelMatching() {
    show(cancelGameButton, false);
    // Passing the line its own words with moving off stops the dots and keeps the text.
    if (auto* line = statusLine.get()) line->set(line->words(), false);
    // Drops a pending cancel first, so repeated presses leave one call, three seconds after the
    // last press.
    cancelInvoke("cancelGameInvoke");
    invoke("cancelGameInvoke", 3, [this] { cancelGameInvoke(); });
}

void ControlAvatars::cancelGameInvoke() {
    auto& gm = GameManager::Instance();
    auto* rt = app().findSingle<Realtime>();
    bool inRoom = rt && rt->currentRoom();
    int others = inRoom ? static_cast<int>(rt->players().size()) - 1 : 0;
    log().write("Length: " + std::to_string(others));
    // The player's own entry is subtracted above, so two players in the room give 1. Someone who
    // arrived during the delay thus calls off the cancel, and the room and the screen stay.
    if (others > 0) return;
    if (gm.onlineManager) gm.onlineManager->stopSearching();
    if (inRoom) rt->leaveRoom();
    show(matchPlayersCanvas, false);
    if (gm.onlineManager) gm.onlineManager->setBackgroundTimeout(StaticStrings::networkDisconnectTimeoutLong);
    log().write("Timeout 2");
    if (gm.onlineManager) gm.onlineManager->imReady = false;
}

// Ends the search and leaves the room but keeps the canvas open, while cancelGame() closes the
// windows and leaves search and room alone.
void ControlAvatars::CancelWaitingForPlayer() {
    auto* rt = app().findSingle<Realtime>();
    if (auto& om = GameManager::Instance().onlineManager) om->stopSearching();
    if (rt && rt->currentRoom()) rt->leaveRoom();
}

void ControlAvatars::cancelGame() {
    show(cantPlayNowOppo, false);
    show(matchPlayersCanvas, false);
    if (auto& om = GameManager::Instance().onlineManager)
        om->setBackgroundTimeout(StaticStrings::networkDisconnectTimeoutLong);
}

void ControlAvatars::OnApplicationPause(bool paused) {
    // Sends queued commands at once, as a paused app may be suspended before they would go out.
    // The same call runs on resume.
    if (auto* rt = app().findSingle<Realtime>()) rt->sendOutgoingCommands();
    log().write(paused ? "Application pause" : "Application resume");
}

// --- EnterPrivateCodeDialogController

void EnterPrivateCodeDialogController::awake() {
    if (codeInput)
        inputConnection_ =
            codeInput->onValueChanged.connect([this](const std::string&) { onValueChanged(); });
}

void EnterPrivateCodeDialogController::onEnable() {
    // The text is cleared before the hint is hidden: if clearing fires onValueChanged(), that
    // shows the hint for the empty code and the next line hides it again.
    if (codeInput) codeInput->setText("");
    show(confirmationText, false);
    if (joinButton) joinButton->interactable = false;
}

void EnterPrivateCodeDialogController::onValueChanged() {
    // Seven characters keep the hint up and the join button off; eight or more do the opposite.
    bool complete = codeInput && characters(codeInput->text()) >= 8;
    show(confirmationText, !complete);
    if (joinButton) joinButton->interactable = complete;
}

void EnterPrivateCodeDialogController::JoinByRoomID() {
    auto& gm = GameManager::Instance();
    auto* rt = app().findSingle<Realtime>();
    // Tested before any GameManager field changes, so a refused join leaves the running search or
    // room as it was.
    if (gm.onlineManager && gm.onlineManager->isMatchmaking()) {
        log().write("Already in a room or looking for one: no join by code");
        return;
    }
    gm.JoinedByID = true;
    gm.payoutCoins = 0;
    // The conditional yields a temporary that the reference keeps alive, so the loop walks a copy
    // that stays valid while the join below runs.
    const auto& rooms = rt ? rt->roomList() : std::vector<RoomInfo>{};
    log().write("Rooms count: " + std::to_string(rooms.size()));
    if (rooms.empty()) {
        log().write("no rooms!");
        show(failedDialog, true);
        return;
    }
    std::string code = codeInput ? codeInput->text() : std::string();
    for (const auto& room : rooms) {
        if (room.name != code) continue;
        // A fee the table cannot have (none, negative, beyond the counter) is one nobody can pay.
        auto fee = integerProp(room.props, room_keys::PrivateFee);
        gm.payoutCoins = fee && *fee >= 0 && *fee <= std::numeric_limits<int>::max()
                             ? static_cast<int>(*fee)
                             : std::numeric_limits<int>::max();
        // A fee of 500 is checked as 500, while a missing one or -5 arrives here as the largest
        // int. On refusal the method returns with the dialog still open and no join started.
        if (!gm.onlineManager || !gm.onlineManager->canPayEntryFee(gm.payoutCoins)) return;
        gm.onlineManager->joinRoomByCode(room.name);
        startJoinedTable();
        return;
    }
    show(failedDialog, true);
}

void EnterPrivateCodeDialogController::startJoinedTable() {
    auto& gm = GameManager::Instance();
    log().write("Joined by id!");
    show(GameConfiguration, false);
    if (gm.controlAvatars) {
        // JoinedByID is already true here, so reset() lays the screen out for a guest, without the
        // code row and the invite buttons.
        gm.controlAvatars->reset();
        gm.controlAvatars->showMyData();
    }
    object().setActive(false);
}

}  // namespace zelvo
