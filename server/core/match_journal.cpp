#include "server/core/match_journal.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "config/game_types.h"

namespace zelvo::server {

void StoredMatchJournal::started(const std::string& room, const std::vector<std::string>& seats, int firstSeat) {
    // The entry fee is still taken by the devices, so the record carries none yet.
    std::lock_guard lock(mu_);
    running_[room] = log_.started(room, seats, firstSeat, 0, clock_.now());
}

void StoredMatchJournal::event(const std::string& room, int seat, std::uint8_t code, const std::string& content,
                               bool byServer) {
    std::lock_guard lock(mu_);
    auto it = running_.find(room);
    if (it == running_.end()) return;
    // {"byServer":...,"content":"..."}, put together by hand: this runs on the hub thread for
    // every step of every refereed match.
    std::string payload = byServer ? R"({"byServer":true,"content":)" : R"({"byServer":false,"content":)";
    // A move, a throw or a seat is digits and semicolons: quoted as it is, with no JSON value made.
    const auto plain = [](char ch) { return (ch >= '0' && ch <= '9') || ch == ';' || ch == '-'; };
    if (std::all_of(content.begin(), content.end(), plain)) {
        payload += '"';
        payload += content;
        payload += '"';
    } else {
        payload += nlohmann::json(content).dump();
    }
    payload += '}';
    log_.event(it->second, seat, kindOf(code), std::move(payload), clock_.now());
}

void StoredMatchJournal::ended(const std::string& room, const std::vector<std::string>& places) {
    std::lock_guard lock(mu_);
    auto it = running_.find(room);
    if (it == running_.end()) return;
    // Prizes are still paid by the devices; the record keeps the places the server decided.
    log_.ended(it->second, places, {}, clock_.now());
    running_.erase(it);
}

std::string StoredMatchJournal::kindOf(std::uint8_t c) {
    if (c == code(EnumGame::DiceRoll)) return "throw";
    if (c == code(EnumGame::PawnMove)) return "move";
    if (c == code(EnumNetwork::NextPlayerTurn)) return "endTurn";
    if (c == code(EnumNetwork::FinishedGame)) return "finish";
    return "event" + std::to_string(c);
}

}  // namespace zelvo::server
