// BlockSets: the players each connected player has blocked, as a hub holds them to decide what
// not to deliver. Belongs to its hub's thread; the store is read elsewhere and the result handed in.
// Each set carries the version it was read at, so a set read before a change never replaces one
// read after it, whichever reaches the hub first.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

namespace zelvo::server {

class BlockSets {
  public:
    // Keeps `blocked` for `player` unless a set of a later version is already here.
    void set(const std::string& player, std::set<std::string> blocked, std::uint64_t version) {
        auto& e = sets_[player];
        if (e.version > version) return;
        e.version = version;
        e.blocked = std::move(blocked);
    }
    // Forgets the player (its last connection ended).
    void forget(const std::string& player) { sets_.erase(player); }
    // Whether `receiver` has blocked `sender`.
    bool blocks(const std::string& receiver, const std::string& sender) const {
        auto it = sets_.find(receiver);
        return it != sets_.end() && it->second.blocked.count(sender) != 0;
    }
    std::size_t size() const { return sets_.size(); }

  private:
    struct Entry {
        std::uint64_t version = 0;
        std::set<std::string> blocked;
    };
    std::unordered_map<std::string, Entry> sets_;
};

}  // namespace zelvo::server
