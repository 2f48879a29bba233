// In-match chat and player cards on real devices in one room: the picker's phrases and emoji for
// the player's language and packs, bubbles on the other device, the card's statistics, and the
// friend request from the card to the other seat's dialog.
#include <gtest/gtest.h>

#include "config/static_strings.h"
#include "engine/paths.h"
#include "match/chat_window.h"
#include "match/match_events.h"
#include "match_fixture.h"
#include "online/invitations.h"
#include "platform/localization.h"
#include "scenes/social_screens.h"

namespace zelvo::test {
namespace {

// Chat and player cards are exercised between devices that share one server core and are ticked
// together. A test signs devices in with players(), changes their records or language, then calls
// seat() and open(), so the game scene is built from the changed state. From there it clicks
// objects by name and reads texts and visibility back. What a click does on its own device can be
// read at once; what should reach the other device needs runAll() first. Direct changes to a
// device's game state are made inside that device's App::Scope.
class SocialMatch : public MatchTest {
  protected:
    // The social screens are registered on each device's engine before open() loads the game
    // scene. The devices are still in the menu when they are returned; seating them is left to the
    // test, so that it can change records first.
    std::vector<Device*> players(int count) {
        auto devices = signedIn(count);
        for (auto* d : devices) {
            App::Scope s(*d->app);
            registerSocialScreens(d->engine());
        }
        return devices;
    }
    // The tests read the picker's contents straight after open(), before the chat window has been
    // opened by its button, so this lookup must work with the window closed.
    static ChatWindowController& picker(Device& d) {
        return *d.engine().findComponent<ChatWindowController>(true);
    }
    static SceneObject& child(Device& d, const std::string& name) {
        auto* o = d.find(name);
        EXPECT_TRUE(o) << name;
        return *o;
    }
    // Runs the button's handler directly instead of tapping the screen, and inside the device's
    // scope, because several devices live in one process and GameManager::Instance() has to mean
    // this one's.
    static void click(Device& d, const std::string& name) {
        App::Scope s(*d.app);
        d.find(name)->getComponent<Button>()->click();
    }
    static std::string textOf(Device& d, const std::string& name) {
        return d.find(name)->getComponent<Text>()->text();
    }
    // An empty argument leaves its key out altogether, so the record looks like that of a player
    // who has no such entry, not one with a blank value. Owned packs are written as a semicolon
    // and the quoted pack number.
    static MyPlayerData record(const std::string& chats, const std::string& emoji) {
        std::map<std::string, BackendEntry> data;
        if (!chats.empty()) data[MyPlayerData::ChatsKey].value = chats;
        if (!emoji.empty()) data[MyPlayerData::EmojiKey].value = emoji;
        return MyPlayerData(data);
    }
};

// Phrases contain punctuation of their own, such as ";D", and travel together with the sender's
// id. Running through the free phrases and the extended packs in both languages catches a phrase
// that cannot be told apart from the rest of the message.
TEST(ChatCodec, EveryPhraseOfEveryPackRoundTrips) {
    std::vector<std::string_view> all;
    for (auto p : StaticStrings::chatMessages) all.push_back(p);
    for (auto p : StaticStrings::chatMessagesAR) all.push_back(p);
    for (const auto& pack : StaticStrings::chatMessagesExtended)
        for (auto p : pack) all.push_back(p);
    for (const auto& pack : StaticStrings::chatMessagesExtendedAR)
        for (auto p : pack) all.push_back(p);
    for (auto phrase : all) {
        auto read = match::readChat(match::chatContent(std::string(phrase), "player-1"));
        ASSERT_TRUE(read) << phrase;
        EXPECT_EQ(read->phrase, phrase);
        EXPECT_EQ(read->seatId, "player-1");
    }
}

// 3 of 7 is 42.86 and shows as 43%, and 1 of 8 is exactly 12.5 and goes up to 13%. No games played
// gives 0% instead of a division by zero.
TEST(WinRate, NearestWholePercent) {
    struct Case {
        int won, played;
        const char* shown;
    };
    for (const Case& c : {Case{3, 7, "43%"}, Case{0, 0, "0%"}, Case{0, 5, "0%"}, Case{2, 3, "67%"},
                          Case{1, 3, "33%"}, Case{1, 8, "13%"}, Case{5, 5, "100%"}})
        EXPECT_EQ(winRateText(c.won, c.played), c.shown) << c.won << "/" << c.played;
}

// Owned packs follow the free items, so phrase pack 1 fills indices 18 to 23 and its fourth phrase
// is 18 + 3 = 21. Emoji numbers are shifted by one: the shop's pack 0 is the picker's pack 1,
// items 6 to 11, because the picker's pack 0 is the free one.
TEST_F(SocialMatch, PickerHoldsTheFreeItemsAndOwnedPacksOnly) {
    // No packs: the 18 free phrases and emoji pack 0.
    auto none = record("", "");
    auto phrases = pickerPhrases(false, none);
    ASSERT_EQ(phrases.size(), 18u);
    EXPECT_EQ(phrases[0], "Please don't kill");
    EXPECT_EQ(pickerPhrases(true, none)[0], StaticStrings::chatMessagesAR[0]);
    EXPECT_EQ(pickerEmoji(none, 6, 6), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Phrase pack 1 and the shop's first emoji pack (picker pack 1).
    auto some = record(";'1'", ";'0'");
    phrases = pickerPhrases(false, some);
    ASSERT_EQ(phrases.size(), 24u);
    EXPECT_EQ(phrases[18], ":)");
    EXPECT_EQ(phrases[21], ";D");
    auto emoji = pickerEmoji(some, 6, 6);
    ASSERT_EQ(emoji.size(), 12u);
    EXPECT_EQ(emoji[6], 6);
    EXPECT_EQ(emoji[11], 11);

    // The scene's picker follows the record of the device.
    auto devices = players(2);
    {
        // The record has to change before open(), as the grid is counted right after the scene
        // loads. Only phrases are added, so this device shows 24 phrases but still 6 emoji, and
        // the other device keeps the free 18.
        App::Scope s(*devices[0]->app);
        devices[0]->gm().myPlayerData.UpdateUserData({{MyPlayerData::ChatsKey, ";'1'"}});
    }
    seat(devices);
    open(devices);
    EXPECT_EQ(picker(*devices[0]).gridView->children().size(), 24u);
    EXPECT_EQ(picker(*devices[0]).horizontalEmojiView->children().size(), 6u);
    EXPECT_EQ(picker(*devices[1]).gridView->children().size(), 18u);
}

TEST_F(SocialMatch, APickedPhraseShowsInTheSendersBubbleOnEveryDevice) {
    auto devices = players(2);
    {
        App::Scope s(*devices[0]->app);
        devices[0]->gm().Ar_Lang = true;
        devices[0]->gm().myPlayerData.UpdateUserData({{MyPlayerData::ChatsKey, ";'1'"}});
    }
    seat(devices);
    open(devices);
    Device& a = *devices[0];
    Device& b = *devices[1];
    click(a, "ChatButton");
    EXPECT_TRUE(child(a, "ChatWindow").activeSelf());
    EXPECT_EQ(textOf(a, "ChatButtonText"), "X");

    // An Arabic phrase with ";" in it (pack 1 ";D" is at 18 + 3 on the grid).
    click(a, "ChatPhrase21");
    EXPECT_FALSE(child(a, "ChatWindow").activeSelf());
    EXPECT_EQ(textOf(a, "ChatButtonText"), "CHAT");
    // The sender's bubble is checked before runAll(), so it has to appear without waiting for the
    // message to come back. A device shows its own player in slot 0.
    EXPECT_EQ(textOf(a, "ChatBubbleText0"), ";D");
    runAll(devices, 0.2);
    // Slots are relative to the device that draws the board, so A's slot has to be asked of B's
    // controller. It must be above 0, since 0 is B's own place.
    const int slotOfA = gui(b).slotOfSeat(gui(b).seatOfId(idOf(a)));
    ASSERT_GT(slotOfA, 0);
    auto& bubble = child(b, "ChatBubble" + std::to_string(slotOfA));
    EXPECT_TRUE(bubble.activeSelf());
    EXPECT_EQ(textOf(b, "ChatBubbleText" + std::to_string(slotOfA)), ";D");

    // The first free Arabic phrase reaches an English device as sent.
    click(a, "ChatButton");
    click(a, "ChatPhrase0");
    runAll(devices, 0.2);
    EXPECT_EQ(textOf(b, "ChatBubbleText" + std::to_string(slotOfA)),
              std::string(StaticStrings::chatMessagesAR[0]));

    // An emoji: picture part shown, text part hidden.
    click(a, "ChatButton");
    click(a, "ChatEmoji3");
    runAll(devices, 0.2);
    EXPECT_TRUE(child(b, "ChatBubbleImage" + std::to_string(slotOfA)).activeSelf());
    EXPECT_FALSE(child(b, "ChatBubbleText" + std::to_string(slotOfA)).activeSelf());
    // The picture is compared with entry 3 of B's own sprite list: the emoji's index must mean the
    // same picture on both devices.
    EXPECT_EQ(child(b, "ChatBubbleImage" + std::to_string(slotOfA)).getComponent<Image>()->picture,
              picker(b).emojiSprites[3]);
    EXPECT_TRUE(child(a, "ChatBubbleImage0").activeSelf());
}

// A bubble is read for a few seconds, fades and goes; the next message brings it back in full.
TEST_F(SocialMatch, ABubbleFadesAfterAFewSecondsAndTheNextMessageShowsItAgainInFull) {
    auto devices = players(2);
    seat(devices);
    open(devices);
    Device& a = *devices[0];
    Device& b = *devices[1];
    const int slotOfA = gui(b).slotOfSeat(gui(b).seatOfId(idOf(a)));
    ASSERT_GT(slotOfA, 0);
    const std::string n = std::to_string(slotOfA);
    // The reference is kept through hiding and showing, so the bubble has to be one scene object
    // that is switched on and off. Destroying and recreating it would leave this reference and the
    // fade pointer dangling.
    auto& bubble = child(b, "ChatBubble" + n);
    auto* fade = bubble.getComponent<ChatBubbleFade>();
    ASSERT_NE(fade, nullptr);
    auto inkAlpha = [&] { return child(b, "ChatBubbleText" + n).getComponent<Text>()->color.a; };

    click(a, "ChatButton");
    click(a, "ChatPhrase0");
    runAll(devices, 3);
    EXPECT_TRUE(bubble.activeSelf());
    EXPECT_EQ(fade->opacity(), 1.f) << "still being read";
    runAll(devices, 1.5);
    EXPECT_TRUE(bubble.activeSelf());
    EXPECT_LT(fade->opacity(), 1.f);
    EXPECT_GT(fade->opacity(), 0.f);
    EXPECT_LT(inkAlpha(), 1.f) << "the words fade with the bubble";
    runAll(devices, 1);
    EXPECT_FALSE(bubble.activeSelf()) << "gone after the fade";
    EXPECT_FALSE(child(a, "ChatBubble0").activeSelf()) << "the sender's own bubble too";

    // A message during the fade shows the bubble in full again, and it waits its whole time anew.
    click(a, "ChatButton");
    click(a, "ChatEmoji1");
    // 4.3 seconds lands inside the fade. The ASSERT matters: if the bubble were already gone, the
    // next message would test a fresh showing and not the interruption of a fade.
    runAll(devices, 4.3);
    ASSERT_TRUE(bubble.activeSelf());
    EXPECT_LT(fade->opacity(), 1.f);
    click(a, "ChatButton");
    click(a, "ChatPhrase1");
    runAll(devices, 0.2);
    EXPECT_TRUE(bubble.activeSelf());
    EXPECT_EQ(fade->opacity(), 1.f);
    EXPECT_EQ(inkAlpha(), 1.f);
    // The bubble is now about 3.7 seconds past the second message but 8 past the first. Had the
    // first message's clock gone on running, the bubble would have vanished by now.
    runAll(devices, 3.5);
    EXPECT_TRUE(bubble.activeSelf());
}

TEST_F(SocialMatch, TheCardShowsTheSeatsRecordAndItsFriendRequestReachesTheOtherSeat) {
    auto devices = players(2);
    Device& a = *devices[0];
    Device& b = *devices[1];
    {
        App::Scope s(*b.app);
        // Games won is the sum of both kinds, 2 + 1 = 3, and 3 of 7 played gives the 43% on the
        // card. The values are set on B and read on A, so time is run before seating and again
        // after opening to let them get across.
        b.gm().myPlayerData.UpdateUserData({{MyPlayerData::TwoPlayerWinsKey, "2"},
                                            {MyPlayerData::FourPlayerWinsKey, "1"},
                                            {MyPlayerData::GamesPlayedKey, "7"}});
    }
    runAll(devices, 0.3);
    seat(devices);
    open(devices);
    runAll(devices, 0.5);
    auto& g = gui(a);
    const int slotOfB = g.slotOfSeat(g.seatOfId(idOf(b)));
    ASSERT_GT(slotOfB, 0);
    click(a, "PlayerFrame" + std::to_string(slotOfB));
    // Clicking the frame stores whose card is open, and the friend button acts on that id. The
    // card of another player offers the friend request and hides profile editing.
    EXPECT_EQ(g.CurrentPlayerID, idOf(b));
    ASSERT_TRUE(child(a, "PlayerInfoWindow").activeSelf());
    EXPECT_EQ(textOf(a, "GamesWonValue"), "3");
    EXPECT_EQ(textOf(a, "GamesPlayedValue"), "7");
    EXPECT_EQ(textOf(a, "WinRateValue"), "43%");
    EXPECT_TRUE(child(a, "AddFriendButton").activeSelf());
    EXPECT_FALSE(child(a, "EditProfileButton").activeSelf());

    click(a, "AddFriendButton");
    runAll(devices, 0.3);
    EXPECT_TRUE(child(a, "AddedFriendWindow").activeSelf());
    // The store's lists are one-sided: B is in A's list as soon as the request is sent, before B
    // has answered. A is looked for in B's list after B accepts.
    EXPECT_EQ(services_.store().listFriends(idOf(a)), std::vector<std::string>{idOf(b)});
    auto& request = *b.engine().findComponent<InvitationListener2>(true);
    ASSERT_TRUE(request.shown());
    EXPECT_EQ(request.friendID, idOf(a));
    EXPECT_EQ(textOf(b, "FriendRequestText"), a.gm().nameMy + " want to add you to Friends");
    click(b, "AcceptFriendButton");
    runAll(devices, 0.3);
    EXPECT_FALSE(request.shown());
    EXPECT_TRUE(child(b, "AddedFriendWindow").activeSelf());
    EXPECT_EQ(services_.store().listFriends(idOf(b)), std::vector<std::string>{idOf(a)});
}

// The bot's id is set directly, in place of opening its card. The player still gets the
// confirmation window, just as for a real opponent, so the difference can be seen only in the
// store, where the friend list stays empty.
TEST_F(SocialMatch, AFriendRequestToABotSendsNothing) {
    auto devices = players(1);
    seat(devices, {"_BOT1"});
    open(devices);
    Device& a = *devices[0];
    {
        App::Scope s(*a.app);
        gui(a).CurrentPlayerID = "_BOT1";
        gui(a).AddFriendButtonClick();
    }
    EXPECT_TRUE(child(a, "AddedFriendWindow").activeSelf());
    runAll(devices, 0.2);
    EXPECT_TRUE(services_.store().listFriends(idOf(a)).empty());
}

// The two listeners are checked differently: InvitationListener2 is present in the game scene and
// must not be showing, while InvitationListener must not be found there at all.
TEST_F(SocialMatch, InvitationsAreIgnoredDuringAMatch) {
    auto devices = players(2);
    seat(devices);
    open(devices);
    {
        App::Scope s(*devices[0]->app);
        devices[0]->gm().chatClient->sendPrivateMessage(idOf(*devices[1]),
                                                        "INVITE_TO_PLAY_PRIVATE;A;500;12345678");
    }
    runAll(devices, 0.2);
    EXPECT_FALSE(devices[1]->engine().findComponent<InvitationListener2>(true)->shown());
    EXPECT_FALSE(devices[1]->engine().findComponent<InvitationListener>(true));
}

TEST_F(SocialMatch, AnArabicPlayerReadsTheChatButtonTheCardAndTheFriendRequestInArabic) {
    auto devices = players(2);
    for (auto* d : devices) {
        App::Scope s(*d->app);
        // The language is held in two places, the Localization that supplies the words and the
        // Ar_Lang flag. Both are switched on both devices before open(), so the scene is built in
        // Arabic from the start.
        d->app->provide<Localization>(std::make_unique<Localization>(
            defaultAssetsDir() / "text", d->app->prefs(), d->app->log(), kLanguageArabic));
        d->gm().Ar_Lang = true;
    }
    seat(devices);
    open(devices);
    runAll(devices, 0.5);
    Device& a = *devices[0];
    Device& b = *devices[1];
    EXPECT_EQ(textOf(a, "ChatButtonText"), "دردشة");
    // Opening and closing the picker leaves the button in the player's language.
    click(a, "ChatButton");
    EXPECT_EQ(textOf(a, "ChatButtonText"), "X");
    click(a, "ChatButton");
    EXPECT_EQ(textOf(a, "ChatButtonText"), "دردشة");
    EXPECT_TRUE(a.find("ChatButtonText")->getComponent<Text>()->arabicShaping);
    // The emoji rows fill from the right edge, as the phrases read.
    const float x0 = child(a, "ChatEmoji0").transform.position.x, x1 = child(a, "ChatEmoji1").transform.position.x;
    EXPECT_GT(x0, 0.f);
    EXPECT_LT(x1, x0);

    auto& g = gui(a);
    const int slotOfB = g.slotOfSeat(g.seatOfId(idOf(b)));
    ASSERT_GT(slotOfB, 0);
    click(a, "PlayerFrame" + std::to_string(slotOfB));
    ASSERT_TRUE(child(a, "PlayerInfoWindow").activeSelf());
    // These names are the card's captions, ending in Text; the numbers beside them are separate
    // objects ending in Value, as the card test above reads them.
    const std::pair<const char*, const char*> captions[] = {
        {"TotalEarningsText", "مجموع الأرباح"},
        {"CurrentMoneyText", "العملات"},
        {"GamesPlayedText", "عدد الألعاب"},
        {"GamesWonText", "مرات الفوز"},
        {"WinRateText", "نسبة الفوز"},
        {"TwoPlayerWinsText", "الفوز في مباريات ثنائية"},
        {"FourPlayerWinsText", "الفوز في مباريات رباعية"},
    };
    for (const auto& [name, words] : captions) EXPECT_EQ(textOf(a, name), words) << name;

    click(a, "AddFriendButton");
    runAll(devices, 0.3);
    ASSERT_TRUE(b.engine().findComponent<InvitationListener2>(true)->shown());
    // The sentence is put together on the receiving device with the sender's name in front, so it
    // is B's language that decides the words.
    EXPECT_EQ(textOf(b, "FriendRequestText"), a.gm().nameMy + " يريد إضافتك إلى أصدقائه");
    EXPECT_TRUE(b.find("FriendRequestText")->getComponent<Text>()->arabicShaping);
}

}  // namespace
}  // namespace zelvo::test
