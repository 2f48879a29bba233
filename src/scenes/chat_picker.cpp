// The board's chat button and picker (phrases in a two-column grid, emoji in a row) and the
// player card with its statistics.
#include <string>

#include "config/static_strings.h"
#include "engine/app.h"
#include "match/chat_window.h"
#include "match/game_gui_controller.h"
#include "online/player_card_safety.h"
#include "online/player_record_ops.h"
#include "platform/localized_text.h"
#include "scenes/social_screens.h"
#include "scenes/ui_kit.h"

namespace zelvo {

namespace {

// Six drawn emoji per pack: the free pack and one for each pack the shop sells.
constexpr int kEmojiPerPack = 6;
// One free pack plus one for each price, so a new price in StaticStrings also needs six more emoji
// pictures.
constexpr int kEmojiPacks = 1 + static_cast<int>(StaticStrings::emojisPrices.size());

}  // namespace

// The table is filled on the first call and the same vector is returned afterwards. Pictures are
// numbered straight through the packs, six to each, so the pack at index 2 covers emoji/12 to
// emoji/17.
const std::vector<PictureRef>& chatEmojiTable() {
    struct Table {
        std::vector<PictureRef> pictures;
    };
    auto& t = App::current().single<Table>();
    if (t.pictures.empty())
        for (int i = 0; i < kEmojiPacks * kEmojiPerPack; ++i)
            t.pictures.push_back(makePicture("emoji/" + std::to_string(i)));
    return t.pictures;
}

namespace {

using namespace ui;

// The place comes from the number of children already in the grid, so the grid may hold nothing
// but phrase buttons, and the count must be read before the new one is added.
Button& phraseButton(SceneObject& grid, const std::string& phrase) {
    const int i = static_cast<int>(grid.children().size());
    // Row by row in reading order: from the right on Arabic screens.
    const float first = showsArabic() ? 215.f : -215.f;
    // Index 3 on a left-to-right screen is column 1, row 1: x = -215 + 430 = 215 and y = -330 + 64
    // = -266. On Arabic screens `first` changes sign and the columns swap.
    const Vec2 at{first - 2 * first * static_cast<float>(i % 2), -330.f + 64.f * static_cast<float>(i / 2)};
    auto& img = picture(grid, "ChatPhrase" + std::to_string(i), at, {410, 58}, "ui/button");
    auto& b = img.object().addComponent<Button>();
    b.size = {410, 58};
    label(img.object(), "ChatPhraseText" + std::to_string(i), {0, 0}, {390, 54}, phrase, 28, kCream, false);
    return b;
}

Button& emojiButton(SceneObject& row, const PictureRef& emoji) {
    const int i = static_cast<int>(row.children().size());
    // Nine to a row, in reading order like the phrases: from the right on Arabic screens.
    const float first = showsArabic() ? 400.f : -400.f;
    // Eight gaps of 100 spread nine buttons from -400 to 400. Index 10 is the second of the second
    // row: x = -400 + 100 = -300, y = 100.
    const Vec2 at{first - 2 * first * static_cast<float>(i % 9) / 8.f, 100.f * static_cast<float>(i / 9)};
    auto& img = picture(row, "ChatEmoji" + std::to_string(i), at, {90, 90}, "");
    img.picture = emoji;
    auto& b = img.object().addComponent<Button>();
    b.size = {90, 90};
    return b;
}

// Adds a caption and an empty value and returns the value's text for the card to fill. The
// optional out pointer hands back the caption's object, for a row whose caption the card must
// reach too.
Text& statRow(SceneObject& panel, const std::string& name, const std::string& caption, float y,
              SceneObject** captionObject = nullptr) {
    // Arabic reads from the right: the caption stands at the right edge and its number to its left.
    const float side = showsArabic() ? -1.f : 1.f;
    auto& c = label(panel, name + "Text", {-170 * side, y}, {420, 60}, caption, 38, kInk);
    c.align = side > 0 ? TextAlign::Left : TextAlign::Right;
    if (captionObject) *captionObject = &c.object();
    auto& v = label(panel, name + "Value", {250 * side, y}, {300, 60}, "", 40, kInk, false);
    v.bold = true;
    return v;
}

}  // namespace

void buildChatPicker(SceneObject& root, GameGUIController& gui) {
    const auto& table = chatEmojiTable();
    gui.emojiSprites = table;
    auto& holder = object(&root, root.engine(), "ChatWindowController", {0, 0});
    auto& chat = holder.addComponent<ChatWindowController>();
    auto& window = picture(root, "ChatWindow", {540, 1000}, {960, 1100}, "ui/panel", kCream);
    auto& grid = object(&window.object(), root.engine(), "ChatGrid", {0, -80});
    auto& emojiRow = object(&window.object(), root.engine(), "ChatEmojiRow", {0, 300});
    auto& chatButton = button(root, "ChatButton", {975, 1700}, {140, 90}, "ui/button_green", "", 34);
    label(chatButton.object(), "ChatButtonText", {0, 0}, {130, 80}, "social.chat", 34, kCream).bold = true;
    Ref<GameGUIController> g = refOf(gui);
    // The handler keeps a Ref and tests it on each click, so a click does nothing once the
    // controller is gone.
    chatButton.onClick.connectForever([g] {
        if (g) g->ShowHideChatWindow();
    });
    window.object().setActive(false);

    chat.gridView = grid.ref();
    chat.horizontalEmojiView = emojiRow.ref();
    // The chat gets the builder functions themselves. The grid and the emoji row are left empty
    // here, so the first button made in each takes index 0.
    chat.ChatMessageButtonTemplate = phraseButton;
    chat.ChatEmojiButtonTemplate = emojiButton;
    chat.ChatButton = chatButton.object().ref();
    chat.chatWindow = window.object().ref();
    // Entry 0 of the three bubble lists is used as the player's own, so the lists must be filled
    // before the picker is built.
    chat.myChatBubble = gui.PlayersChatBubbles[0];
    chat.myChatBubbleText = gui.PlayersChatBubblesText[0];
    chat.myChatBubbleImage = gui.PlayersChatBubblesImage[0];
    chat.emojiSprites = table;
    // These two numbers describe the layout of the table passed above; their product is its
    // length.
    chat.emojiPerPack = kEmojiPerPack;
    chat.packsCount = kEmojiPacks;
    gui.ChatWindow = window.object().ref();
    gui.ChatButton = chatButton.object().ref();
}

void buildPlayerCard(SceneObject& root, GameGUIController& gui) {
    auto& panel = modalPanel(root, "PlayerInfoWindow", {900, 1100});
    // The controllers sit on the panel's parent, and showing or hiding the card switches that
    // parent, so the panel and all its buttons go with it.
    SceneObject* shade = panel.parent();
    auto& card = shade->addComponent<PlayerInfoController>();
    auto& pic = picture(panel, "PlayerInfoAvatar", {0, -400}, {200, 200}, "avatars/0");
    auto& name = label(panel, "PlayerInfoName", {0, -250}, {800, 80}, "", 52, kInk, false);
    name.bold = true;
    card.TotalEarningsValue = refOf(statRow(panel, "TotalEarnings", "card.total_earnings", -150));
    card.CurrentMoneyValue = refOf(statRow(panel, "CurrentMoney", "card.coins", -80));
    card.GamesPlayedValue = refOf(statRow(panel, "GamesPlayed", "card.games_played", -10));
    card.GamesWonValue = refOf(statRow(panel, "GamesWon", "card.games_won", 60));
    card.WinRateValue = refOf(statRow(panel, "WinRate", "card.win_rate", 130));
    card.TwoPlayerWinsValue = refOf(statRow(panel, "TwoPlayerWins", "card.two_player_wins", 200));
    SceneObject* fourCaption = nullptr;
    card.FourPlayerWinsValue =
        refOf(statRow(panel, "FourPlayerWins", "card.four_player_wins", 270, &fourCaption));
    // statRow has set fourCaption by now; without the pointer passed in the call it would still be
    // null here.
    card.FourPlayerWinsText = fourCaption->ref();
    auto& add =
        button(panel, "AddFriendButton", {-200, 420}, {340, 110}, "ui/button_green", "social.add_friend", 40);
    // Edit takes the same place as Add friend, so only one of the two may show at a time. The card
    // starts with Add friend.
    auto& edit = button(panel, "EditProfileButton", {-200, 420}, {340, 110}, "ui/button", "social.edit", 40);
    edit.object().setActive(false);
    auto& close = button(panel, "ClosePlayerInfoButton", {200, 420}, {340, 110}, "ui/button", "social.close", 40);
    readsInDirection(panel, {&add.object(), &edit.object(), &close.object()});
    close.onClick.connectForever([shade] { shade->setActive(false); });
    backPresses(*shade, close);
    Ref<GameGUIController> g = refOf(gui);
    // The card is hidden first, whether or not the controller still exists; only the friend
    // request itself depends on it.
    add.onClick.connectForever([g, shade] {
        shade->setActive(false);
        if (g) g->AddFriendButtonClick();
    });
    // Block and Report sit in the card's top corners, beside the picture.
    auto& safety = shade->addComponent<PlayerCardSafety>();
    auto& actions = object(&panel, root.engine(), "PlayerSafetyActions", {0, 0});
    auto& block =
        button(actions, "BlockPlayerButton", {-320, -470}, {200, 70}, "ui/button", "social.block", 32);
    auto& report =
        button(actions, "ReportPlayerButton", {320, -470}, {200, 70}, "ui/button", "social.report", 32);
    // Both notices share one position and start hidden, so showing the two together would print
    // one over the other.
    auto& blocked = label(panel, "PlayerBlockedText", {0, 320}, {860, 50}, "social.blocked", 30, kInk);
    auto& reported = label(panel, "PlayerReportedText", {0, 320}, {860, 50}, "social.reported", 30, kInk);
    blocked.object().setActive(false);
    reported.object().setActive(false);
    Ref<PlayerCardSafety> sr = refOf(safety);
    block.onClick.connectForever([sr] {
        if (sr) sr->Block();
    });
    report.onClick.connectForever([sr] {
        if (sr) sr->Report();
    });
    safety.shownWith = add.object().ref();
    safety.actions = actions.ref();
    safety.blockedNotice = blocked.object().ref();
    safety.reportedNotice = reported.object().ref();
    // The id is fetched through a function because the card is built once, while the current
    // player changes. Without a controller it yields an empty string.
    safety.playerId = [g] { return g ? g->CurrentPlayerID : std::string(); };
    card.window = shade->ref();
    card.avatar = refOf(pic);
    // The picture set at building is kept as the fallback, so it must be read before another
    // avatar replaces it.
    card.defaultAvatar = pic.picture;
    card.playername = refOf(name);
    card.addFriendButton = add.object().ref();
    // The same Edit button is stored in two fields of the card, so a change through either one
    // shows in both.
    card.editProfileButton = edit.object().ref();
    card.EditButton = edit.object().ref();
    gui.PlayerInfoWindow = shade->ref();
    // The card starts hidden, and hiding the parent is enough to cover everything built under it.
    shade->setActive(false);
}

}  // namespace zelvo
