// The player record as the backend keeps it, and one seat of an online match.
//
// `MyPlayerData` holds the backend's per-player key/value entries exactly as they were read;
// a record with no map stands for one not loaded yet (so updates made before the first load are
// still sent). `PlayerObject` is a seat: who sits there and the screen objects of the seat.
#pragma once

#include <map>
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
    MyPlayerData() = default;
    explicit MyPlayerData(std::map<std::string, BackendEntry> entries) : data(std::move(entries)) {}
    // Absent until the record has been read from the backend.
    std::optional<std::map<std::string, BackendEntry>> data;
    bool loaded() const { return data.has_value(); }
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
