// The fixed tables: lengths, the values other parts index by, Arabic texts byte for byte,
// and the deployment settings with their forms.
#include <gtest/gtest.h>

#include <fstream>

#include "config/deployment.h"
#include "config/game_types.h"
#include "config/static_strings.h"
#include "engine/app.h"
#include "test_support/temp_dir.h"

namespace zelvo {
namespace {

using S = StaticStrings;

// The fixed tables are checked partly at compile time, where a wrong length stops the build, and
// partly at run time, where single entries are compared with literal values. The deployment tests
// write a small JSON file into a temporary directory, load it into a fresh DeploymentSettings, and
// then look at three things: the result of loadFile, the values, and how often a text occurs in
// the LogSink. The event codes are checked by converting every byte value to an event and back.
TEST(StaticStrings, TableLengthsMatch) {
    static_assert(S::bidValues.size() == 8 && S::bidValuesStrings.size() == 8);
    static_assert(S::chatMessages.size() == 18 && S::chatMessagesAR.size() == 18);
    static_assert(S::chatNames.size() == 6 && S::chatPrices.size() == 6);
    static_assert(S::chatMessagesExtended.size() == 6 && S::chatMessagesExtendedAR.size() == 6);
    static_assert(S::emojisPrices.size() == 5);
    for (std::size_t i = 0; i < 6; ++i) {
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_FALSE(S::chatMessagesExtended[i][j].empty()) << i << "," << j;
            EXPECT_FALSE(S::chatMessagesExtendedAR[i][j].empty()) << i << "," << j;
        }
    }
}

TEST(StaticStrings, ValuesOtherPartsRelyOn) {
    // Numbers and labels are separate tables joined by index alone, so slot 5 must hold 1000000 in
    // one and "1M" in the other. An entry inserted in just one of them would show a wrong bid.
    EXPECT_EQ(S::bidValues[5], 1000000);
    EXPECT_EQ(S::bidValuesStrings[5], "1M");
    EXPECT_EQ(S::bidValues[0], 500);
    EXPECT_EQ(S::bidValuesStrings[2], "10k");
    EXPECT_EQ(S::bidValues[7], 5000000);
    // Bids must rise strictly; the loop starts at 1 because each value is compared with the one
    // before it.
    for (std::size_t i = 1; i < S::bidValues.size(); ++i) EXPECT_LT(S::bidValues[i - 1], S::bidValues[i]);
    EXPECT_EQ(S::initCoinsCountGuest, 5000);
    EXPECT_EQ(S::initCoinsCountFacebook, 20000);
    EXPECT_EQ(S::CoinsForLinkToFacebook, 15000);
    EXPECT_EQ(S::WaitTimeUntilStartWithBots, 30.f);
    EXPECT_EQ(S::networkDisconnectTimeoutLong, 300.f);
    EXPECT_EQ(S::SoundsKey, "EnableSounds");
    EXPECT_EQ(S::PrivateRoomKey, "EnablePrivateRoomRequestes");
    EXPECT_EQ(S::chatNames[1], "Emoticons");
    EXPECT_EQ(S::chatPrices[5], 250000);
    EXPECT_EQ(S::chatMessagesExtended[1][3], ";D") << "a phrase may itself contain the field separator";
    EXPECT_EQ(S::chatMessagesExtendedAR[1], S::chatMessagesExtended[1]) << "emoticons are the same in Arabic";
    EXPECT_EQ(S::chatMessagesExtended[3][3], "O'RLY?!");
    EXPECT_EQ(S::emojisPrices[4], 100000);
    EXPECT_EQ(S::chatMessages[0], "Please don't kill");
    EXPECT_EQ(S::chatMessages[17], "Nice move");
}

TEST(StaticStrings, ArabicTextsAreStoredShapedInDisplayOrder) {
    // Byte for byte: presentation forms (U+FExx) for joined letters, plain letters where isolated.
    EXPECT_EQ(S::chatMessagesAR[8], "\xD8\xA7\xEF\xBA\xAE\xEF\xBB\x9C\xEF\xBA\xB7");  // "Thanks"
    EXPECT_EQ(S::chatMessagesAR[0],
              "\xD8\xA7\xD8\xA1\xEF\xBA\x8E\xEF\xBA\x9F\xD8\xB1 \xEF\xBB\x9E\xEF\xBA\x98\xEF\xBB\x98\xEF\xBA\x97 "
              "\xEF\xBB\xBB");
    EXPECT_EQ(S::chatMessagesExtendedAR[5][1], "\xEF\xBB\xBB");  // "No": the lam-alef ligature alone
    EXPECT_EQ(S::chatMessagesExtendedAR[3][4], "\xD8\x9F\xD8\x9F\xEF\xBA\x96\xEF\xBB\xA4\xEF\xBB\xA7 "
                                                "\xEF\xBB\xAE\xEF\xBA\xB7");
}

TEST(DeploymentSettings, DefaultsHaveTheFormsTheServicesExpect) {
    DeploymentSettings d;
    // The built-in values have to pass the same checks as values from a file, because they are
    // what remains when a file's value is refused.
    EXPECT_TRUE(isValidPackageName(d.AndroidPackageName));
    EXPECT_TRUE(isValidTitleId(d.BackendTitleID));
    EXPECT_TRUE(isValidRealtimeAppId(d.RealtimeAppID));
    EXPECT_TRUE(isValidChatAppId(d.ChatAppID));
    EXPECT_EQ(d.addCoinsHackString, "quilt7morn");
    EXPECT_EQ(d.adminHackString, "TallowKeepers");
    App app;
    App::Scope scope(app);
    // These accessors take their values from the App in scope, so the scope above has to be
    // entered first.
    EXPECT_EQ(S::adminHackString(), "TallowKeepers");
    EXPECT_EQ(S::BackendTitleID(), d.BackendTitleID);
}

TEST(DeploymentSettings, AFileReplacesValuesAndWrongFormsKeepTheDefault) {
    test::TempDir dir;
    auto file = dir.path() / "deployment.json";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before loadFile opens it. A named stream would have to be closed first.
    std::ofstream(file) << R"({"BackendTitleID": "AB12C", "ChatAppID": "not-a-uuid",
                              "AndroidPackageName": "com.Example.game", "adminHackString": "x"})";
    LogSink log;
    DeploymentSettings d;
    // A refused value does not fail the load. Of the four settings here two are taken, and the
    // other two keep their defaults and are logged, which makes the count of 2 below.
    EXPECT_TRUE(d.loadFile(file, log));
    EXPECT_EQ(d.BackendTitleID, "AB12C");
    EXPECT_EQ(d.ChatAppID, DeploymentSettings{}.ChatAppID);
    EXPECT_EQ(d.AndroidPackageName, DeploymentSettings{}.AndroidPackageName) << "upper case is refused";
    EXPECT_EQ(d.adminHackString, "x");
    EXPECT_EQ(log.count("wrong form"), 2u);

    // Opening the stream again truncates the file, so the broken text replaces the earlier one
    // entirely. Text that is not valid JSON makes loadFile return false and leaves the defaults in
    // place.
    std::ofstream(file) << "[1, 2";
    DeploymentSettings broken;
    EXPECT_FALSE(broken.loadFile(file, log));
    EXPECT_EQ(broken.BackendTitleID, DeploymentSettings{}.BackendTitleID);
    // An absent file counts as success, since a deployment may run on the defaults alone.
    EXPECT_TRUE(DeploymentSettings{}.loadFile(dir.path() / "missing.json", log));
}

TEST(DeploymentSettings, IdFormsTable) {
    struct Case {
        bool (*check)(const std::string&);
        const char* value;
        bool ok;
    };
    // Each refused value misses the form in one way: a package name with three parts or an empty
    // one, a title id of four characters or with a hyphen, a realtime id of 11 letters where 12
    // pass, a chat id one digit short. The last chat id keeps the full length of 36 but has its
    // first hyphen moved to the end, so a check of length alone would take it.
    const Case cases[] = {
        {isValidPackageName, "com.zelvo.online.game", true},  {isValidPackageName, "com.zelvo.game", false},
        {isValidPackageName, "com..online.game", false},      {isValidTitleId, "A1B2C", true},
        {isValidTitleId, "A1B2", false},                      {isValidTitleId, "A1-2C", false},
        {isValidRealtimeAppId, "abcdefghijkl", true},         {isValidRealtimeAppId, "abcdefghijk", false},
        {isValidChatAppId, "5f1c2a9e-7d43-4b8a-9e21-3c6d0b7a4f18", true},
        {isValidChatAppId, "5f1c2a9e-7d43-4b8a-9e21-3c6d0b7a4f1", false},
        {isValidChatAppId, "5f1c2a9e7d43-4b8a-9e21-3c6d0b7a4f18-", false},
    };
    for (auto& c : cases) EXPECT_EQ(c.check(c.value), c.ok) << c.value;
}

TEST(GameTypes, CodesAndValues) {
    EXPECT_EQ(static_cast<int>(MyGameMode::Quick), 2);
    EXPECT_EQ(static_cast<int>(MyGameType::Offline), 3);
    EXPECT_EQ(code(EnumNetwork::SpeackerOn), 160);
    EXPECT_EQ(code(EnumNetwork::AddVoice), 170);
    EXPECT_EQ(code(EnumNetwork::ReadyToPlay), 179);
    EXPECT_EQ(code(EnumGame::PawnRemove), 52);
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int c = 0; c < 256; ++c) {
        auto n = networkEventFromCode(static_cast<std::uint8_t>(c));
        auto g = gameEventFromCode(static_cast<std::uint8_t>(c));
        // Network and game events must not share a code, or a received byte could mean two things.
        EXPECT_FALSE(n && g);
        if (n) {
            EXPECT_EQ(code(*n), c);
        }
        if (g) {
            EXPECT_EQ(code(*g), c);
        }
    }
    EXPECT_FALSE(networkEventFromCode(198)) << "198 and 199 have no receiver";
    EXPECT_FALSE(networkEventFromCode(165));
    EXPECT_EQ(nameOf(EnumNetwork::StartWithBots), "StartWithBots");
}

TEST(DeploymentSettings, HiddenNameCodesAreOffUnlessTheOperatorTurnsThemOn) {
    EXPECT_FALSE(DeploymentSettings{}.hiddenNameCodesEnabled);
    test::TempDir dir;
    auto file = dir.path() / "deployment.json";
    LogSink log;
    // The text "yes" is not taken for true: the switch accepts a JSON boolean, and anything
    // refused leaves it off with one log line.
    std::ofstream(file) << R"({"hiddenNameCodesEnabled": "yes"})";
    DeploymentSettings wrong;
    EXPECT_TRUE(wrong.loadFile(file, log));
    EXPECT_FALSE(wrong.hiddenNameCodesEnabled);
    EXPECT_EQ(log.count("hiddenNameCodesEnabled has the wrong form"), 1u);
    std::ofstream(file) << R"({"hiddenNameCodesEnabled": true})";
    DeploymentSettings on;
    EXPECT_TRUE(on.loadFile(file, log));
    EXPECT_TRUE(on.hiddenNameCodesEnabled);
}

// Every match is refereed now: a deployment file that still turns refereeing on or off loads as
// before, its other settings read, and nothing is said of the old key.
TEST(DeploymentSettings, AFileThatStillNamesRefereedMatchesLoadsItsOtherSettings) {
    test::TempDir dir;
    auto file = dir.path() / "deployment.json";
    LogSink log;
    // The old key is tried as a boolean and as a number, so neither form may stop the load or be
    // reported.
    for (const char* text : {R"({"refereedMatches": false, "hiddenNameCodesEnabled": true})",
                             R"({"refereedMatches": 1, "hiddenNameCodesEnabled": true})"}) {
        std::ofstream(file) << text;
        // Fresh settings in each round make sure the switch was turned on by this file and not by
        // the round before.
        DeploymentSettings s;
        EXPECT_TRUE(s.loadFile(file, log)) << text;
        EXPECT_TRUE(s.hiddenNameCodesEnabled) << text;
    }
    // The log is shared by both rounds, so this one count covers them both.
    EXPECT_EQ(log.count("refereedMatches"), 0u);
}

}  // namespace
}  // namespace zelvo
