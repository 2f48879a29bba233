// The quick-chat picker, the own bubble, the player card and the friend request of a match.
#include "match/chat_window.h"

#include <cmath>

#include "config/game_manager.h"
#include "config/game_types.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "match/game_gui_controller.h"
#include "match/match_events.h"
#include "online/login_controllers.h"
#include "platform/backend.h"
#include "platform/localized_text.h"
#include "platform/realtime.h"

namespace zelvo {

namespace {

// Labels are optional: an unset one is skipped, so callers can fill a whole card without testing
// each field.
void setText(const Ref<Text>& t, const std::string& s) {
    if (t) t->setText(s);
}
void setButtonText(const Ref<SceneObject>& button, const std::string& s) {
    if (!button) return;
    if (auto* t = button->getComponentInChildren<Text>(true)) showWords(*t, s);
}
// The closed picker's button says "CHAT" in the player's language.
std::string chatWord() {
    return localizedWords("social.chat", "CHAT");
}
// Animator::play restarts the clip from zero, so a message sent while the last bubble is still
// moving gets its full run.
void playBubble(const Ref<SceneObject>& bubble) {
    if (!bubble) return;
    bubble->setActive(true);
    if (auto* anim = bubble->getComponent<Animator>()) anim->play("MessageBubbleAnimation");
}

}  // namespace

// The free phrases come first and the owned packs follow in pack order. SetLangueg splits the list
// by position, so this order has to stay.
std::vector<std::string> pickerPhrases(bool arabic, const MyPlayerData& record) {
    std::vector<std::string> out;
    for (auto p : arabic ? StaticStrings::chatMessagesAR : StaticStrings::chatMessages) out.emplace_back(p);
    const auto& packs = arabic ? StaticStrings::chatMessagesExtendedAR : StaticStrings::chatMessagesExtended;
    const std::string owned = record.GetChats();
    for (std::size_t i = 0; i < packs.size(); ++i)
        if (MyPlayerData::owns(owned, static_cast<int>(i)))
            for (auto p : packs[i]) out.emplace_back(p);
    return out;
}

// Pack 0 is free, and pack k is owned through entry k - 1 of the record. Numbers do not close up
// over packs that are not owned: with 12 emoji per pack, pack 2 is always 24 to 35, so a number
// means the same picture whatever the player has bought.
std::vector<int> pickerEmoji(const MyPlayerData& record, int packsCount, int emojiPerPack) {
    std::vector<int> out;
    const std::string owned = record.GetEmoji();
    for (int pack = 0; pack < packsCount; ++pack) {
        if (pack > 0 && !MyPlayerData::owns(owned, pack - 1)) continue;
        for (int j = 0; j < emojiPerPack; ++j) out.push_back(j + pack * emojiPerPack);
    }
    return out;
}

std::string winRateText(int won, int played) {
    // Also keeps the division below away from zero games. Otherwise the share is rounded to the
    // nearest whole: 7 of 9 is 77.8 and shows "78%".
    if (won == 0 || played == 0) return "0%";
    return std::to_string(std::lround(static_cast<double>(won) / played * 100.0)) + "%";
}

// --- picker

void ChatWindowController::start() {
    SetLangueg();
}

// Builds the buttons from the language and record as they are at this moment. It only adds and
// removes nothing, so a second call would put another set beside the first.
void ChatWindowController::SetLangueg() {
    auto& gm = GameManager::Instance();
    const bool arabic = gm.Ar_Lang;
    // The click handlers can outlive this controller, so they hold a Ref and test it before
    // calling. Phrase and number are captured by value because the loop variables are gone by the
    // time of a click.
    Ref<ChatWindowController> self = refOf(*this);
    auto addPhrase = [&](const std::string& phrase) {
        if (!gridView || !ChatMessageButtonTemplate) return;
        Button& b = ChatMessageButtonTemplate(*gridView, phrase);
        b.object().transform.scale = {1, 1, 1};
        b.onClick.connectForever([self, phrase] {
            if (self) self->SendMessageEvent(phrase);
        });
    };
    const std::size_t freeCount = StaticStrings::chatMessages.size();
    const auto phrases = pickerPhrases(arabic, gm.myPlayerData);
    // This loop and the last one together go through the phrase list once, in order: positions
    // below freeCount here, the rest after the emoji.
    for (std::size_t i = 0; i < freeCount && i < phrases.size(); ++i) addPhrase(phrases[i]);
    if (horizontalEmojiView && ChatEmojiButtonTemplate)
        for (int e : pickerEmoji(gm.myPlayerData, packsCount, emojiPerPack)) {
            // The numbers come from packsCount and emojiPerPack, not from the sprites actually
            // set, so one without a sprite gets no button instead of reading past the end.
            if (e < 0 || e >= static_cast<int>(emojiSprites.size())) continue;
            Button& b =
                ChatEmojiButtonTemplate(*horizontalEmojiView, emojiSprites[static_cast<std::size_t>(e)]);
            b.object().transform.scale = {1, 1, 1};
            b.onClick.connectForever([self, e] {
                if (self) self->SendMessageEventEmoji(e);
            });
        }
    for (std::size_t i = freeCount; i < phrases.size(); ++i) addPhrase(phrases[i]);
}

// Both send paths close through here, so hiding the window and giving the button back its closed
// word stay one step.
void ChatWindowController::closePicker() {
    show(chatWindow, false);
    setButtonText(ChatButton, chatWord());
}

// Despite its name, `index` is the phrase itself, and that text is what gets sent. The own bubble
// is filled locally and does not wait for the network, so it also appears offline or without a
// Realtime.
void ChatWindowController::SendMessageEvent(const std::string& index) {
    log().write("Button Clicked " + index);
    auto* rt = app().findSingle<Realtime>();
    if (!GameManager::Instance().offlineMode && rt)
        rt->raiseEvent(static_cast<std::uint8_t>(EnumNetwork::SendChatMessage),
                       match::chatContent(index, rt->playerName()));
    closePicker();
    show(myChatBubbleImage, false);
    show(myChatBubbleText, true);
    setText(myChatBubbleText, index);
    playBubble(myChatBubble);
}

// Sends the emoji's number rather than its picture. The bubble shows either text or picture, so
// each send method switches one on and the other off; otherwise the previous message would show
// through.
void ChatWindowController::SendMessageEventEmoji(int index) {
    log().write("Button Clicked " + std::to_string(index));
    auto* rt = app().findSingle<Realtime>();
    if (!GameManager::Instance().offlineMode && rt)
        rt->raiseEvent(static_cast<std::uint8_t>(EnumNetwork::SendChatEmojiMessage),
                       match::emojiContent(index, rt->playerName()));
    closePicker();
    show(myChatBubbleImage, true);
    show(myChatBubbleText, false);
    // A number outside the sprite list is still sent, but leaves the bubble's picture as it was.
    if (myChatBubbleImage && index >= 0 && index < static_cast<int>(emojiSprites.size()))
        myChatBubbleImage->picture = emojiSprites[static_cast<std::size_t>(index)];
    playBubble(myChatBubble);
}

// --- player card

void PlayerInfoController::start() {
    // Remembers the scene's own picture as the fallback unless one was assigned. This has to
    // happen before FillData first replaces the picture, or some player's avatar would become the
    // default.
    if (avatar && !defaultAvatar) defaultAvatar = avatar->picture;
    if (!StaticStrings::isFourPlayerModeEnabled) {
        show(FourPlayerWinsValue, false);
        show(FourPlayerWinsText, false);
    }
}

// Offers the friend button whoever the data belongs to; the own-profile case exists only in the
// overload that takes a seat.
void PlayerInfoController::ShowPlayerInfo(const PictureRef& avatarSprite, const std::string& name,
                                          const MyPlayerData& data) {
    show(editProfileButton, false);
    show(addFriendButton, true);
    show(window, true);
    FillData(avatarSprite, name, data);
}

void PlayerInfoController::ShowPlayerInfo(int seatIndex) {
    index = seatIndex;
    show(window, true);
    auto& gm = GameManager::Instance();
    // Seat 0 is the local player: the data comes from GameManager's own fields, not from
    // playerObjects, and editing replaces the friend request.
    if (seatIndex == 0) {
        show(addFriendButton, false);
        show(editProfileButton, true);
        FillData(gm.avatarMy, gm.nameMy, gm.myPlayerData);
        return;
    }
    show(addFriendButton, true);
    show(editProfileButton, false);
    log().write("Player info " + std::to_string(seatIndex));
    // A seat out of range, or an empty entry below, skips FillData, so the labels keep their
    // earlier values.
    if (seatIndex < 0 || seatIndex >= static_cast<int>(gm.playerObjects.size())) return;
    const auto& seat = gm.playerObjects[static_cast<std::size_t>(seatIndex)];
    if (seat) FillData(seat->avatar, seat->name, seat->data);
}

// Games won is the sum of both modes, and the rate sets it against all games played: 5 and 2 wins
// in 9 games show "7", "9" and "78%". A null avatar falls back to the default, so the last
// player's face does not stay on the card.
void PlayerInfoController::FillData(const PictureRef& avatarSprite, const std::string& name,
                                    const MyPlayerData& data) {
    if (avatar) avatar->picture = avatarSprite ? avatarSprite : defaultAvatar;
    setText(playername, name);
    const int won = data.GetTwoPlayerWins() + data.GetFourPlayerWins();
    const int played = data.GetPlayedGamesCount();
    setText(TotalEarningsValue, formatAmount(data.GetTotalEarnings()));
    setText(GamesPlayedValue, std::to_string(played));
    setText(CurrentMoneyValue, formatAmount(data.GetCoins()));
    setText(GamesWonValue, std::to_string(won));
    setText(TwoPlayerWinsValue, std::to_string(data.GetTwoPlayerWins()));
    setText(FourPlayerWinsValue, std::to_string(data.GetFourPlayerWins()));
    setText(WinRateValue, winRateText(won, played));
}

// --- the match controller's chat and card buttons

void GameGUIController::ShowHideChatWindow() {
    auto* window = ChatWindow.get();
    if (!window) return;
    // The window's own active flag is the only state, so a picker closed elsewhere opens again on
    // the next press.
    const bool open = !window->activeSelf();
    window->setActive(open);
    setButtonText(ChatButton, open ? std::string("X") : chatWord());
}

void GameGUIController::ButtonClick(const std::string& id) {
    int seat = seatOfId(id);
    // An id that belongs to no seat is treated as seat 0.
    if (seat < 0) seat = 0;
    // Stored for later: AddFriendButtonClick reads it to know whom the request is for.
    CurrentPlayerID = id;
    auto* panel = panelOf(seat);
    // A seat whose panel is missing or not Active opens no card.
    if (!panel || !panel->Active) return;
    if (seat >= static_cast<int>(playerObjects.size())) return;
    auto* card =
        PlayerInfoWindow ? PlayerInfoWindow->getComponentInChildren<PlayerInfoController>(true) : nullptr;
    if (!card) return;
    const auto& s = *playerObjects[static_cast<std::size_t>(seat)];
    card->ShowPlayerInfo(s.avatar, s.name, s.data);
}

void GameGUIController::AddFriendButtonClick() {
    // Copied now because the reply comes through a callback, and by then another card may have
    // changed CurrentPlayerID.
    const std::string id = CurrentPlayerID;
    Ref<SceneObject> added = addedFriendWindow;
    // Bots get no backend request; the confirmation simply shows at once.
    if (isBotId(id)) {
        show(added, true);
        return;
    }
    auto* b = app().findSingle<Backend>();
    if (!b) return;
    Ref<GameGUIController> self = refOf(*this);
    b->addFriend(
        id,
        [self, id, added] {
            // The room event needs the controller to be alive and a Realtime to be present. The
            // window has its own Ref in the capture, so it can be shown without either.
            if (self)
                if (auto* rt = self->realtime())
                    rt->raiseEvent(
                        static_cast<std::uint8_t>(EnumNetwork::AddFriend),
                        match::addFriendContent(rt->playerName(), GameManager::Instance().nameMy, id));
            show(added, true);
        },
        [added](const BackendError&) { show(added, true); });
}

}  // namespace zelvo
