// The referee of an online match: the server keeps the match of every refereed room over the
// shared rules (src/rules) and decides what the devices may only propose.
//
//   drawShells          — six fair shells from a random source (count k with chance C(6, k)/64)
//   SecureShellSource   — the source the server uses (the operating system's CSPRNG)
//   SeededShellSource   — a repeatable source for tests and simulations
//   MatchJournal        — what a match records: its start, every event it let through, its places
//   RefereedMatch       — one room's match: throw requests, moves, ends of turn, leaves, timer
//
// A match starts from the roster and first seat the room's master published (room properties
// "rs" and "fp") when the master starts the board, whatever the room's "rf" says. From then
// on: a throw is asked for (code 180, the seat index) and the server draws it and sends the throw
// event (50) to every member, the thrower included; a throw event a device sends itself is
// refused; a move (51), an end of turn (172) and a finish (178) are checked against the rules and
// the last throw before they are relayed; a seat that does nothing within the turn time plus the
// grace has its turn ended for it, as the device's own timer would. Bot seats are asked for by
// the master's device and moved by the server by the bots' rule, as every device moves them.
//
// Threading: nothing here locks. A RealtimeHub's room keeps its match in a RoomReferee
// (realtime.hpp), whose lock every caller holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/game_types.h"
#include "rules/pawn_rules.h"
#include "rules/turns.h"
#include "server/core/types.hpp"

namespace zelvo::server {

// Random bytes for the shells.
class ShellSource {
  public:
    virtual ~ShellSource() = default;
    virtual std::uint8_t byte() = 0;
};

// libsodium's randombytes: the operating system's CSPRNG.
class SecureShellSource final : public ShellSource {
  public:
    std::uint8_t byte() override;
};

// splitmix64 from a seed: the same seed gives the same shells.
class SeededShellSource final : public ShellSource {
  public:
    explicit SeededShellSource(std::uint64_t seed) : state_(seed) {}
    std::uint8_t byte() override;

  private:
    std::uint64_t state_;
    std::uint64_t bits_ = 0;
    int left_ = 0;
};

// Six shells (1 mouth up) from the six low bits of one byte: every shell is a fair coin.
std::array<int, 6> drawShells(ShellSource& source);

// What a match records, called under the match's RoomReferee lock (from the hub's thread or a
// transport's); the default records nothing.
struct MatchJournal {
    virtual ~MatchJournal() = default;
    // `room` names the room; `seats` are the seat ids in seat order.
    virtual void started(const std::string& room, const std::vector<std::string>& seats, int firstSeat) {
        (void)room, (void)seats, (void)firstSeat;
    }
    // An event the match let through (a drawn throw, a checked move, an end of turn), with the
    // seat it is for; `byServer` when the server made it (a throw, a timed-out turn).
    virtual void event(const std::string& room, int seat, std::uint8_t code, const std::string& content,
                       bool byServer) {
        (void)room, (void)seat, (void)code, (void)content, (void)byServer;
    }
    // The places: seat ids, first place first; seats that left come last.
    virtual void ended(const std::string& room, const std::vector<std::string>& places) {
        (void)room, (void)places;
    }
};

struct RefereeSettings {
    Millis turnTime = 20'000;  // the game's own turn timer
    Millis turnGrace = 3'000;  // on top of it, for the trip to the server and back
};

// An event the server sends in a seat's name to every member of the room.
struct RefereeEvent {
    std::uint8_t code = 0;
    std::variant<std::int32_t, std::string> content;
    int seat = -1;          // the seat it is for
    bool fromSeat = false;  // sent as the seat owner's own (a throw it asked for), else the server's
};

// What the hub does with an event a member raised.
struct RefereeVerdict {
    enum class Kind { Relay, Refuse, Answer };
    Kind kind = Kind::Relay;
    Error error{ErrorCode::Forbidden, {}};  // Refuse: to the sender only; the event reaches nobody
    std::vector<RefereeEvent> answer;       // Answer: instead of the event; more may follow Relay too
};

class RefereedMatch {
  public:
    struct Seat {
        std::string id;
        bool bot = false;
        enum class State { Playing, Finished, Left } state = State::Playing;
    };
    enum class Phase { Throw, Khal, Move, End };

    // Starts from the roster (seat ids; seated in byte order of their ids, as every device seats)
    // and the published first seat. Nothing for a roster of fewer than two seats or more than four.
    static std::optional<RefereedMatch> start(std::string room, const std::vector<std::string>& roster,
                                              long long firstSeat, MyGameMode mode, Millis now,
                                              RefereeSettings settings);

    // An event raised by `senderId` (`senderIsMaster` for the room's master seat). Relay: send it
    // on as it is (and then `answer`, if any); Refuse: an error to the sender; Answer: send only
    // `answer` to every member.
    RefereeVerdict onEvent(const std::string& senderId, bool senderIsMaster, std::uint8_t code,
                           const std::variant<std::monostate, std::int32_t, std::string>& content,
                           ShellSource& shells, MatchJournal& journal, Millis now);
    // A member left the room for good (not a drop still in its reconnect grace).
    std::vector<RefereeEvent> onLeft(const std::string& playerId, MatchJournal& journal, Millis now);
    // Plays the turns that ran out by `now`: ends them, as a device's own timer would.
    std::vector<RefereeEvent> expire(MatchJournal& journal, Millis now);
    std::optional<Millis> deadline() const;

    bool over() const { return over_; }
    const std::vector<std::string>& places() const { return places_; }
    int currentSeat() const { return current_; }
    Phase phase() const { return phase_; }
    int lastSteps() const { return steps_; }
    const std::vector<Seat>& seats() const { return seats_; }
    const rules::BoardModel& board() const { return board_; }
    const std::string& room() const { return room_; }

  private:
    RefereedMatch() = default;
    int seatOf(const std::string& id) const;
    bool owns(const std::string& senderId, bool senderIsMaster, int seat) const;
    RefereeVerdict refuse(std::string message) const;
    void throwFor(int seat, int steps, std::vector<RefereeEvent>& out, MatchJournal& journal, Millis now);
    void afterLanding(const rules::Landing& landing, std::vector<RefereeEvent>& out, MatchJournal& journal,
                      Millis now);
    void botMoves(std::vector<RefereeEvent>& out, MatchJournal& journal, Millis now);
    void passTurn(std::vector<RefereeEvent>& out, MatchJournal& journal, Millis now);
    void checkOver(MatchJournal& journal);
    void restartTimer(Millis now) { deadline_ = now + settings_.turnTime + settings_.turnGrace; }
    std::vector<bool> playing() const;

    std::string room_;
    RefereeSettings settings_;
    std::vector<Seat> seats_;
    std::vector<int> finishedOrder_, leftOrder_;
    rules::BoardModel board_;
    rules::TurnFlags flags_;
    std::vector<rules::PawnId> movable_;
    int current_ = 0;
    Phase phase_ = Phase::Throw;
    int steps_ = 0;
    bool started_ = false;  // a first action was taken: readiness no longer moves the timer
    Millis deadline_ = 0;
    bool over_ = false;
    std::vector<std::string> places_;
};

}  // namespace zelvo::server
