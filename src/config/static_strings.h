// Compiled-in settings of the online game: share texts, start amounts and rewards, table fees,
// the keys of the settings switches, and the quick-chat phrase tables with their prices.
//
// The tables are fixed for the whole run and shared by every device; readers must not change
// them. The Arabic texts here are stored ready for display (joined letter forms, display order),
// so a plain left-to-right text shows them as they are. Deployment values (store and service ids)
// and the two hidden name codes are settings of the deployment (see deployment.h); the accessors
// below read them from the current device.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zelvo {

struct StaticStrings {
    // --- identity, services and notifications (deployment values)
    static const std::string& AndroidPackageName();
    static const std::string& BackendTitleID();
    static const std::string& RealtimeAppID();
    static const std::string& ChatAppID();
    static const std::string& adAppIdAndroid();
    static constexpr std::string_view notificationTitle = "ZelvoOnline";
    static constexpr std::string_view notificationMessage = "Get your FREE fortune spin!";

    // --- share texts
    static constexpr std::string_view facebookShareLinkTitle = "I'm playing ZelvoOnline!. Available on Android and iOS.";
    static constexpr std::string_view SharePrivateLinkMessage = "Join me in ZelvoOnline. My PRIVATE ROOM CODE is:";
    static constexpr std::string_view SharePrivateLinkMessage2 = "Download ZelvoOnline from:";
    static constexpr std::string_view ShareScreenShotText =
        "I finished game in ZelvoOnline. It's my score :-) Join me and download ZelvoOnline:";
    static constexpr std::string_view facebookInviteMessage = "Come play this great game!";

    // --- amounts and switches
    static constexpr int initCoinsCountGuest = 5000;
    static constexpr int initCoinsCountFacebook = 20000;
    static constexpr int CoinsForLinkToFacebook = 15000;
    static constexpr int rewardForVideoAd = 250;
    static constexpr int rewardCoinsForFriendInvite = 250;
    static constexpr int rewardCoinsForShareViaFacebook = 50;
    static constexpr bool hideCoinsTabInShop = false;
    static constexpr bool isFourPlayerModeEnabled = true;
    static constexpr float WaitTimeUntilStartWithBots = 30;
    static constexpr float networkDisconnectTimeout = 0.2f;
    static constexpr float networkDisconnectTimeoutLong = 300;
    static constexpr std::string_view waitingForOpponent = "Waiting for your opponent";

    // --- hidden name codes (deployment settings; these accessors give the configured values)
    static const std::string& addCoinsHackString();
    static const std::string& adminHackString();

    // --- keys of the settings switches in local preferences (1 = off, missing or 0 = on)
    static constexpr std::string_view SoundsKey = "EnableSounds";
    static constexpr std::string_view VibrationsKey = "EnableVibrations";
    static constexpr std::string_view NotificationsKey = "EnableNotifications";
    static constexpr std::string_view FriendsRequestesKey = "EnableFriendsRequestes";
    static constexpr std::string_view PrivateRoomKey = "EnablePrivateRoomRequestes";

    // --- table entry fees, cheapest first
    static constexpr std::array<int, 8> bidValues = {500, 2000, 10000, 50000, 250000, 1000000, 2000000, 5000000};
    static constexpr std::array<std::string_view, 8> bidValuesStrings = {"500", "2000", "10k", "50k",
                                                                         "250k", "1M", "2M", "5M"};

    // --- quick-chat phrases, free to every player; the same index is the same message
    static constexpr std::array<std::string_view, 18> chatMessages = {
        "Please don't kill",
        "Play Fast",
        "I will eat you",
        "You are good",
        "Well played",
        "Today is your day",
        "Hehehe",
        "Unlucky",
        "Thanks",
        "Yeah",
        "Remove Blockade",
        "Good Game",
        "Oops",
        "Today is my day",
        "All the best",
        "Hi",
        "Hello",
        "Nice move",
    };
    static constexpr std::array<std::string_view, 18> chatMessagesAR = {
        "اءﺎﺟر ﻞﺘﻘﺗ ﻻ",
        "ﺔﻋﺮﺴﺑ ﺐﻌﻟإ",
        "ﻚﻠﻛﺃ فﻮﺳ",
        "ﺪﻴﺟ ﺖﻧأ",
        "ﺪﻴﺟ ﺐﻌﻟ",
        "ﻚﻣﻮﻳ مﻮﻴﻟا",
        "ﻪﻬﻬﻬﻬﻬﻬﻬﻫ",
        "ﻆﺣ ﺪﺟﻮﻳ ﻻ",
        "اﺮﻜﺷ",
        "هﻮﻳأ",
        "ﻖﻳﺮﻄﻟا ﺢﺘﻓأ",
        "ةﺪﻴﺟ ﺔﺒﻌﻟ",
        "ﺲﺑوأ",
        "ﻲﻣﻮﻳ مﻮﻴﻟا",
        "ﺪﻴﺟ ﻲﺷ ﻞﻛ",
        "يﺎﻫ",
        "ﺎﺒﺣﺮﻣ",
        "ةﺪﻴﺟ ﺔﻛﺮﺣ",
    };

    // --- phrase packs for sale: name, price in coins, six phrases (English, and Arabic parallel)
    static constexpr std::array<std::string_view, 6> chatNames = {"Motivate", "Emoticons", "Cheers", "Gags", "Laughing", "Talking"};
    static constexpr std::array<int, 6> chatPrices = {1000, 5000, 10000, 50000, 100000, 250000};
    static constexpr std::array<std::array<std::string_view, 6>, 6> chatMessagesExtended = {{
        {"Never give up", "You can do it", "I know you have it in you!", "You play like a pro!", "You can win now!", "You're great!"},
        {":)", ":(", ":o", ";D", ":P", ":|"},
        {"Keep it going", "Go opponents!", "Fabulastic", "You're awesome", "Best shot ever", "That was amazing"},
        {"OMG", "LOL", "ROFL", "O'RLY?!", "CYA", "YOLO"},
        {"Hahaha!!!", "Ho ho ho!!!", "Mwhahahaa", "Jejeje", "Booooo!", "Muuuuuuuhhh!"},
        {"Yes", "No", "I don't know", "Maybe", "Definitely", "Of course"},
    }};
    static constexpr std::array<std::array<std::string_view, 6>, 6> chatMessagesExtendedAR = {{
        {"ﻢﻠﺴﺘﺴﺗ ﻻ", "ﺎﻬﻠﻌﻓ ﻚﻨﻜﻤﻳ", "ﺢﺠﻨﺘﺳ ﻚﻧأ ﺪﻛﺎﺘﻣ ﺎﻧأ", "ﻦﻴﻓﺮﺘﺤﻤﻟا ﻞﺜﻣ ﺐﻌﻠﺗ ﺖﻧأ", "زﻮﻔﻟا ﻚﻨﻜﻤﻳ نﻵا", "زﺎﺘﻤﻣ ﺖﻧأ"},
        {":)", ":(", ":o", ";D", ":P", ":|"},
        {"ﻚﻟاﺬﺑ ﺮﻤﺘﺳأ", "ﺐﻌﻟأ ﻼﻳ", "ﺶﻫﺪﻣ", "ﻊﺋار ﺖﻧأ", "ﺔﻛﺮﺣ ﻞﻀﻓأ", "ﻊﺋار ﻚﻟذ نﺎﻛ"},
        {"ﻲﺠﺣ ﺎﻳ ﺐﻌﻟأ ﻼﻳ", "ﺖﻴﻠﻣ ﺎﻧأ ﻮﻴﺧ", "ﻢﻠﻌﺗو ﺐﻗار", "ﻲﺷﺎﻣ يإ ؟؟ كﺪﺑ ﻚﻴﻫ ﻸﻫ", "؟؟ﺖﻤﻧ ﻮﺷ", "ﻚﻴﺟﺮﻔﺑ ﺎﻧأ ﺔﻄﻴﺴﺑ"},
        {"ﻪﻬﻬﻬﻬﻬﻬﻬﻬﻬﻬﻬﻬﻬﻫ", "ﺎﻫ ﺎﻫ ﺎﻫ ﺎﻫ", "هووﻮﻤﻤﻤﻣ", "ﻲﻫ ﻲﻫ ﻲﻫ ﻲﻫ", "ووووﻮﺑ", "لوووﻮﻟ"},
        {"ﻢﻌﻧ", "ﻻ", "فﺮﻌﺑ ﺎﻣ", "زﻮﺠﺑ", "ﺪﻴﻛأ", "ﺎﻌﻄﻗ"},
    }};

    // --- emoji packs sold in the shop, prices in coins
    static constexpr std::array<int, 5> emojisPrices = {1000, 5000, 10000, 50000, 100000};
};

}  // namespace zelvo
