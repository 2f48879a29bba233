// The player record as the backend keeps it, and one seat of an online match.
//
// `MyPlayerData` holds the backend's per-player key/value entries exactly as they were read;
// a record with no map stands for one not loaded yet (so updates made before the first load are
// still sent). `PlayerObject` is a seat: who sits there and the screen objects of the seat.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ref.h"
#include "engine/scene_object.h"
#include "engine/widgets.h"

namespace zelvo {

// One value of the backend's per-player data.
struct BackendEntry {
    std::string value;
    long long lastUpdated = 0;  // milliseconds since 1970, as the backend stamps it
    std::string permission = "public";
};

class MyPlayerData {
public:
    // Key texts of the record.
    static constexpr const char* TitleFirstLoginKey = "TitleFirstLogin";
    static constexpr const char* TotalEarningsKey = "TotalEarnings";
    static constexpr const char* GamesPlayedKey = "GamesPlayed";
    static constexpr const char* TwoPlayerWinsKey = "TwoPlayerWins";
    static constexpr const char* FourPlayerWinsKey = "FourPlayerWins";
    static constexpr const char* PlayerName = "PlayerName";
    static constexpr const char* CoinsKey = "Coins";
    static constexpr const char* GemsKey = "Gems";
    static constexpr const char* ChatsKey = "Chats";
    static constexpr const char* EmojiKey = "Emoji";
    static constexpr const char* AvatarIndexKey = "AvatarIndex";
    static constexpr const char* FortuneWheelLastFreeKey = "FortuneWheelLastFreeTime";

    MyPlayerData() = default;
    explicit MyPlayerData(std::map<std::string, BackendEntry> entries) : data(std::move(entries)) {}
    // Absent until the record has been read from the backend.
    std::optional<std::map<std::string, BackendEntry>> data;
    // A record made up on this device (a bot's): changes stay here and never reach the backend.
    bool localOnly = false;
    bool loaded() const { return data.has_value(); }

    // Typed reads of the local copy; none of them calls the backend. A missing key reads as the
    // default (0 where there is none); a present value that is not a number (the empty "Gems" of a
    // new record) reads as 0, since the key says the player has none yet.
    int GetCoins() const { return number(CoinsKey, 500); }
    int GetGems() const { return number(GemsKey, 1); }
    int GetTotalEarnings() const { return number(TotalEarningsKey, 1000); }
    int GetTwoPlayerWins() const { return number(TwoPlayerWinsKey, 0); }
    int GetFourPlayerWins() const { return number(FourPlayerWinsKey, 0); }
    int GetPlayedGamesCount() const { return number(GamesPlayedKey, 0); }
    std::string GetAvatarIndex() const { return text(AvatarIndexKey, ""); }
    std::string GetChats() const { return text(ChatsKey, ""); }
    std::string GetEmoji() const { return text(EmojiKey, "error"); }
    std::string GetPlayerName() const { return text(PlayerName, "Error"); }
    // The last free fortune-wheel time, as tick text; writes the current time when the record has
    // none or the game is in offline mode; "error" when the record is not loaded.
    std::string GetLastFortuneTime();
    bool has(const std::string& key) const { return data && data->count(key) != 0; }
    // Whether pack `index` is in an owned list ("Chats", "Emoji").
    static bool owns(const std::string& list, int index) {
        return list.find("'" + std::to_string(index) + "'") != std::string::npos;
    }

    // Merges `changes` into the local copy (adding keys it lacks) and sends them to the backend as
    // one public write; `confirmed(ok)` runs when the backend has answered. Defined in online/ (it
    // needs the backend kit of the current device).
    void UpdateUserData(const std::map<std::string, std::string>& changes,
                        std::function<void(bool)> confirmed = {});

private:
    // Menus and the board read the coins at every frame: one look-up, and the plain digits read
    // without the general conversion (which also takes what the quick read does not).
    int number(const char* key, int dflt) const {
        if (!data) return dflt;
        const auto found = data->find(key);
        if (found == data->end()) return dflt;
        const std::string& v = found->second.value;
        long long quick = 0;
        if (const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), quick);
            ec == std::errc() && end == v.data() + v.size() && !v.empty() && v.front() != '-')
            return quick < INT32_MIN || quick > INT32_MAX ? 0 : static_cast<int>(quick);
        try {
            std::size_t used = 0;
            long long n = std::stoll(v, &used);
            if (used != v.size() || n < INT32_MIN || n > INT32_MAX) return 0;
            return static_cast<int>(n);
        } catch (const std::exception&) {
            return 0;
        }
    }
    std::string text(const char* key, const char* dflt) const { return has(key) ? data->at(key).value : dflt; }
};

// One seat of an online match; the match fills the screen objects, matchmaking the rest.
struct PlayerObject {
    Ref<SceneObject> dice;
    std::vector<Ref<SceneObject>> pawns;
    std::vector<Ref<SceneObject>> homeLockObjects;
    bool canEnterHome = false;
    std::string name;
    PictureRef avatar;
    std::string id;  // backend player id, or a bot id containing "_BOT"
    Ref<SceneObject> timer;
    bool isActive = false;
    Ref<SceneObject> AvatarObject;
    Ref<SceneObject> ChatBubble;
    Ref<SceneObject> ChatBubbleText;
    Ref<SceneObject> ChatbubbleImage;
    MyPlayerData data;
    bool isBot = false;
    int finishedPawns = 0;
};

// Any seat id that contains "_BOT" is a bot.
inline bool isBotId(const std::string& id) { return id.find("_BOT") != std::string::npos; }

}  // namespace zelvo
