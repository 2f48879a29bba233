// The player record's operations that need the device: the initial record of a new account, the
// own record made from a backend answer (which also sets the game state's own name and picture),
// seats and their records, tick time, and the built-in avatar list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/player_record.h"
#include "platform/backend.h"

namespace zelvo {

class Random;

// The local date and time as 100-nanosecond ticks since midnight, 1 January of year 1.
long long currentTickTime();

// The map a new account receives: the social-network form (`fb`) or the guest form.
std::map<std::string, std::string> InitialUserData(bool fb);

// The record of a backend answer; with `myData` it also sets the game state's own picture and
// name from it (`nameMy`, `avatarMy`).
MyPlayerData makePlayerData(const DataEntries& entries, bool myData);

// The built-in avatar pictures, index 0 first.
const std::vector<PictureRef>& builtInAvatars();
// Entry `index` of `list`; the first picture for an index outside it.
PictureRef avatarAt(const std::vector<PictureRef>& list, int index);
// The avatar choice text ("fb" or a decimal index) as an index; -1 when it is not one.
int parseAvatarIndex(const std::string& choice);

// A seat: a human's record is read from the backend (absent until it answers); a bot's ("_BOT"
// in the id) is made up from `random` and never reaches the backend.
std::shared_ptr<PlayerObject> makePlayerObject(const std::string& name, const std::string& id,
                                               PictureRef avatar);

// A bot's made-up record.
MyPlayerData makeBotRecord(Random& random);

}  // namespace zelvo
