// In-match chat and player cards: the quick-chat picker (`ChatWindowController`) with the free
// phrases and emoji and the owned packs in the player's language, sending phrases and emoji as
// room events 175 and 176, and the player card (`PlayerInfoController`) with the seat's
// statistics and its add-friend button. The bubbles of other seats are drawn by the match
// controller when the events arrive. Scene content: src/scenes/chat_picker.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/player_record.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo {

// The phrases of the picker, in order: the free ones, then every owned paid pack.
std::vector<std::string> pickerPhrases(bool arabic, const MyPlayerData& record);
// The emoji indexes of the picker: pack 0, then every owned pack i (shop pack i − 1).
std::vector<int> pickerEmoji(const MyPlayerData& record, int packsCount, int emojiPerPack);
// Games won of games played, to the nearest whole percent (halves away from zero), "0%" for none.
std::string winRateText(int won, int played);

// Makes one picker button in `parent`: a phrase button whose first child shows the text, or an
// emoji button showing the picture.
using PhraseButtonTemplate = std::function<Button&(SceneObject& parent, const std::string& phrase)>;
using EmojiButtonTemplate = std::function<Button&(SceneObject& parent, const PictureRef& emoji)>;

class ChatWindowController : public Component {
  public:
    Ref<SceneObject> gridView;
    Ref<SceneObject> horizontalEmojiView;
    PhraseButtonTemplate ChatMessageButtonTemplate;
    EmojiButtonTemplate ChatEmojiButtonTemplate;
    Ref<SceneObject> ChatButton;
    Ref<SceneObject> chatWindow;
    Ref<SceneObject> myChatBubble;
    Ref<Text> myChatBubbleText;
    Ref<Image> myChatBubbleImage;
    std::vector<PictureRef> emojiSprites;
    int emojiPerPack = 0;
    int packsCount = 1;

    void start() override;

    void SetLangueg();
    void SendMessageEvent(const std::string& index);
    void SendMessageEventEmoji(int index);

  private:
    void closePicker();
};

class PlayerInfoController : public Component {
  public:
    Ref<SceneObject> window;
    Ref<Image> avatar;
    Ref<Text> playername;
    Ref<Text> TotalEarningsValue, CurrentMoneyValue, GamesWonValue, WinRateValue, TwoPlayerWinsValue,
        FourPlayerWinsValue, GamesPlayedValue;
    Ref<SceneObject> FourPlayerWinsText;
    int index = 0;
    PictureRef defaultAvatar;
    Ref<SceneObject> addFriendButton, editProfileButton, EditButton;

    void start() override;

    void ShowPlayerInfo(const PictureRef& avatarSprite, const std::string& name, const MyPlayerData& data);
    void ShowPlayerInfo(int seatIndex);
    void FillData(const PictureRef& avatarSprite, const std::string& name, const MyPlayerData& data);
};

}  // namespace zelvo
