/*
 * Builds player records and seats from key/value entries and writes record changes back. Backend
 * entries go through makePlayerData, which for the player's own record also sets the shared game
 * state's name and picture. makePlayerObject gives a bot seat its invented record at once, while a
 * human seat is returned first and filled when the backend answers. UpdateUserData changes the
 * local copy before it sends anything, so getters see a new value without waiting for the server.
 */
#include "online/player_record_ops.h"

#include <chrono>
#include <ctime>

#include "config/game_manager.h"
#include "config/static_strings.h"
#include "engine/app.h"

namespace zelvo {

// One second is 10,000,000 ticks. At 1970-01-01 00:00:00 UTC on a device two hours east of UTC,
// the result is (7200 + 62135596800) * 10,000,000.
long long currentTickTime() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // Seconds from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
    constexpr long long kEpochSeconds = 62135596800LL;
    // tm_gmtoff is the zone's offset east of UTC in seconds, summer time included, so the result
    // follows the wall clock and jumps when the zone or summer time changes.
    long long localSeconds = static_cast<long long>(t) + local.tm_gmtoff;
    // Only the part below one second is kept, because whole seconds are already in localSeconds:
    // 0.25 s is 250,000,000 ns, which gives 2,500,000 ticks.
    long long subTicks = (duration_cast<nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000LL) / 100;
    return (localSeconds + kEpochSeconds) * 10'000'000LL + subTicks;
}

std::map<std::string, std::string> InitialUserData(bool fb) {
    return {
        {MyPlayerData::TotalEarningsKey, "0"},
        {MyPlayerData::AvatarIndexKey, fb ? "fb" : "0"},
        {MyPlayerData::GamesPlayedKey, "0"},
        {MyPlayerData::TwoPlayerWinsKey, "0"},
        {MyPlayerData::FourPlayerWinsKey, "0"},
        {MyPlayerData::TitleFirstLoginKey, "1"},
        {MyPlayerData::FortuneWheelLastFreeKey, std::to_string(currentTickTime())},
    };
}

const std::vector<PictureRef>& builtInAvatars() {
    struct List {
        std::vector<PictureRef> pictures;
    };
    auto& l = App::current().single<List>();
    // Filling only an empty list keeps later calls from appending the eight pictures again.
    if (l.pictures.empty())
        for (int i = 0; i < 8; ++i) l.pictures.push_back(makePicture("avatars/" + std::to_string(i)));
    return l.pictures;
}

// The result is null only for an empty list. With eight pictures, both -1 from parseAvatarIndex
// and 8 give picture 0.
PictureRef avatarAt(const std::vector<PictureRef>& list, int index) {
    if (list.empty()) return nullptr;
    if (index < 0 || index >= static_cast<int>(list.size())) return list.front();
    return list[static_cast<std::size_t>(index)];
}

// The length limit keeps the value at 999999 or below and the digit check leaves stoi nothing to
// reject, so it cannot throw here. "007" gives 7, while "-1" and "fb" give -1.
int parseAvatarIndex(const std::string& choice) {
    if (choice.empty() || choice.size() > 6) return -1;
    for (char c : choice)
        if (c < '0' || c > '9') return -1;
    return std::stoi(choice);
}

MyPlayerData makePlayerData(const DataEntries& entries, bool myData) {
    std::map<std::string, BackendEntry> data;
    for (const auto& [k, e] : entries) data[k] = BackendEntry{e.value, e.lastUpdated, e.permission};
    MyPlayerData record(std::move(data));
    // Another player's record stops here, so reading an opponent never touches the player's own
    // name and picture.
    if (!myData) return record;
    auto& gm = GameManager::Instance();
    // "fb" has to be tested before parsing: parseAvatarIndex would turn it into -1 and avatarAt
    // would then pick the first built-in picture.
    if (record.GetAvatarIndex() == "fb")
        gm.avatarMy = gm.facebookAvatar;
    else
        gm.avatarMy = avatarAt(builtInAvatars(), parseAvatarIndex(record.GetAvatarIndex()));
    gm.nameMy = record.GetPlayerName();
    return record;
}

MyPlayerData makeBotRecord(Random& random) {
    std::map<std::string, BackendEntry> data;
    auto put = [&](const char* key, long long v) {
        data[key] = BackendEntry{std::to_string(v), 0, "public"};
    };
    // At least 500 games against at most 250 wins of each kind keeps the wins from exceeding the
    // games played.
    put(MyPlayerData::GamesPlayedKey, random.range(500, 1000));
    put(MyPlayerData::TwoPlayerWinsKey, random.range(1, 250));
    put(MyPlayerData::FourPlayerWinsKey, random.range(1, 250));
    put(MyPlayerData::TotalEarningsKey, 100LL * random.range(10000, 50000));
    put(MyPlayerData::CoinsKey, 100LL * random.range(1, 10000));
    MyPlayerData record(std::move(data));
    // Makes UpdateUserData stop after the local copy, so a bot's values are not sent as the
    // signed-in player's.
    record.localOnly = true;
    return record;
}

std::shared_ptr<PlayerObject> makePlayerObject(const std::string& name, const std::string& id,
                                               PictureRef avatar) {
    auto seat = std::make_shared<PlayerObject>();
    seat->isActive = true;
    seat->avatar = std::move(avatar);
    seat->id = id;
    seat->name = name;
    App& app = App::current();
    if (isBotId(id)) {
        seat->isBot = true;
        seat->data = makeBotRecord(app.random());
        return seat;
    }
    seat->isBot = false;
    auto* backend = app.findSingle<Backend>();
    // Without a backend the human seat is still usable, but its record stays unset.
    if (!backend) return seat;
    // The pending request holds the seat only weakly: a seat dropped before the answer is freed,
    // and the answer is then ignored.
    std::weak_ptr<PlayerObject> weak = seat;
    LogSink* log = &app.log();
    backend->getPlayerData(
        id,
        [weak](const DataEntries& entries) {
            if (auto s = weak.lock()) s->data = makePlayerData(entries, false);
        },
        [log](const BackendError& e) { log->write("Data updated error " + e.message); });
    return seat;
}

// --- MyPlayerData operations that need the device

void MyPlayerData::UpdateUserData(const std::map<std::string, std::string>& changes,
                                  std::function<void(bool)> confirmed) {
    // The local write is not undone when the server refuses it; `confirmed(false)` means only that
    // the backend did not take the change. `confirmed` may be empty.
    App& app = App::current();
    if (data) {
        for (const auto& [key, value] : changes) {
            app.log().write("SAVE: " + key);
            // A key the local copy lacks is added too: the local copy is the working copy of the
            // run, and a getter must see what was just written.
            (*data)[key].value = value;
        }
    }
    // A local-only record has nothing to wait for, so `confirmed` runs inside this call, before
    // UpdateUserData returns.
    if (localOnly) {
        if (confirmed) confirmed(true);
        return;
    }
    auto* backend = app.findSingle<Backend>();
    if (!backend) {
        app.log().write("Data updated error no backend");
        if (confirmed) confirmed(false);
        return;
    }
    LogSink* log = &app.log();
    // Sends only the changed keys, not the whole record, and marks them public so that other
    // players' reads include them.
    backend->updatePlayerData(
        changes, true,
        [confirmed] {
            if (confirmed) confirmed(true);
        },
        [log, confirmed](const BackendError& e) {
            log->write("Data updated error " + e.message);
            if (confirmed) confirmed(false);
        });
}

std::string MyPlayerData::GetLastFortuneTime() {
    // "error" is not a number, so callers must check for it before parsing the ticks.
    if (!data) return "error";
    if (has(FortuneWheelLastFreeKey) && !GameManager::Instance().offlineMode)
        return data->at(FortuneWheelLastFreeKey).value;
    // A missing key or offline mode makes this getter write: the current time is stored as the
    // last free spin and returned, so in offline mode each call moves it forward.
    std::string now = std::to_string(currentTickTime());
    UpdateUserData({{FortuneWheelLastFreeKey, now}});
    return now;
}

}  // namespace zelvo
