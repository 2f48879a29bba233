/*
 * Moves one room's match forward from the events its members raise, from players leaving and from
 * the clock. A turn runs through phase_: an accepted throw leads to Move or End, a landing leads
 * to Throw, Khal or End, and passTurn gives the next seat a fresh Throw. A human seat waits for a
 * new event after each step, while a bot's throw runs on through its move and landing in the same
 * call. steps_, movable_ and flags_ carry the last throw's result to the move judged against it.
 * Time comes in as an argument, so a turn runs out only when expire is called.
 */
#include "server/core/referee.hpp"

#include <algorithm>
#include <charconv>

#include <sodium.h>

#include "rules/board_routes.h"
#include "rules/moves.h"
#include "rules/throw_table.h"

namespace zelvo::server {

namespace {

// Named here because onEvent has a parameter called code, which hides the function code() inside
// it, and because its case labels need constants.
constexpr std::uint8_t kDiceRoll = code(EnumGame::DiceRoll);
constexpr std::uint8_t kPawnMove = code(EnumGame::PawnMove);
constexpr std::uint8_t kPawnRemove = code(EnumGame::PawnRemove);
constexpr std::uint8_t kNextPlayerTurn = code(EnumNetwork::NextPlayerTurn);
constexpr std::uint8_t kFinishedGame = code(EnumNetwork::FinishedGame);
constexpr std::uint8_t kReadyToPlay = code(EnumNetwork::ReadyToPlay);

// Takes the whole string or nothing: "12" gives 12, while "", "12a", " 12", "+12" and a value too
// large for int give no number.
std::optional<int> number(std::string_view s) {
    int v = 0;
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Keeps empty fields, so "3;1;6" gives three, "3;" gives "3" and "", and an empty text gives one
// empty field. The results are views into text, which has to outlive them.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t semi = text.find(';', start);
        out.push_back(
            text.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
        if (semi == std::string_view::npos) return out;
        start = semi + 1;
    }
}

// The mark may stand anywhere in the id. start stores the answer in the seat, and owns then lets
// the master act for that seat.
bool isBotId(const std::string& id) {
    return id.find("_BOT") != std::string::npos;
}

}  // namespace

// Read from the operating system a block at a time, not one call per throw: each thread that
// draws keeps the rest of its block, which nothing else reads and no throw uses twice.
std::uint8_t SecureShellSource::byte() {
    // next starts past the last byte, so a thread's first draw fills the block before reading it.
    struct Block {
        std::array<std::uint8_t, 256> bytes{};
        std::size_t next = 256;
    };
    thread_local Block block;
    if (block.next == block.bytes.size()) {
        randombytes_buf(block.bytes.data(), block.bytes.size());
        block.next = 0;
    }
    const std::uint8_t b = block.bytes[block.next];
    // The byte is wiped once copied, so a throw already made cannot be read back from the block.
    block.bytes[block.next++] = 0;
    return b;
}

// One mixed 64-bit value serves eight calls, lowest byte first; left_ starts at 0, so the first
// call mixes a new one. The unsigned arithmetic wraps by definition, which keeps the sequence the
// same on every platform.
std::uint8_t SeededShellSource::byte() {
    if (left_ == 0) {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        bits_ = z ^ (z >> 31);
        left_ = 8;
    }
    const auto b = static_cast<std::uint8_t>(bits_ & 0xff);
    bits_ >>= 8;
    --left_;
    return b;
}

// Bit i becomes shell i and the top two bits are dropped, so each of the 64 patterns comes from
// exactly four byte values. A byte of 0x2D, binary 00101101, gives 1, 0, 1, 1, 0, 1: four shells
// mouth up.
std::array<int, 6> drawShells(ShellSource& source) {
    const std::uint8_t b = source.byte();
    std::array<int, 6> shells{};
    for (int i = 0; i < 6; ++i) shells[static_cast<std::size_t>(i)] = (b >> i) & 1;
    return shells;
}

std::optional<RefereedMatch> RefereedMatch::start(std::string room, const std::vector<std::string>& roster,
                                                  long long firstSeat, MyGameMode mode, Millis now,
                                                  RefereeSettings settings) {
    std::vector<std::string> ids = roster;
    // A seat's index is its place in this sorted list, so the order must not change later.
    // Repeated ids are dropped before the size is checked: "c", "a", "a" makes two seats, with "a"
    // at 0. An empty id refuses the roster.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (ids.size() < 2 || ids.size() > 4 || std::find(ids.begin(), ids.end(), "") != ids.end())
        return std::nullopt;
    RefereedMatch m;
    m.room_ = std::move(room);
    m.settings_ = settings;
    for (auto& id : ids) m.seats_.push_back({id, isBotId(id)});
    const auto n = static_cast<long long>(ids.size());
    // Brings any published number into 0 to n − 1; the second step is needed because % keeps the
    // sign in C++. With four seats, 6 gives 2, and −1 gives −1, then 3.
    m.current_ = static_cast<int>(((firstSeat % n) + n) % n);
    m.board_ = rules::newBoard(static_cast<int>(n), mode, rules::homeLockedUntilFirstHit(mode));
    m.restartTimer(now);
    return m;
}

int RefereedMatch::seatOf(const std::string& id) const {
    for (std::size_t s = 0; s < seats_.size(); ++s)
        if (seats_[s].id == id) return static_cast<int>(s);
    return -1;
}

// A human seat answers to its own id only, so being master gives no right over another human's
// seat. A bot seat answers to the master alone. The range is checked before seats_ is indexed.
bool RefereedMatch::owns(const std::string& senderId, bool senderIsMaster, int seat) const {
    if (seat < 0 || seat >= static_cast<int>(seats_.size())) return false;
    const Seat& s = seats_[static_cast<std::size_t>(seat)];
    return s.bot ? senderIsMaster : s.id == senderId;
}

// One flag per seat in seat order, false for both Finished and Left, so that nextActiveSeat gives
// neither of them a turn.
std::vector<bool> RefereedMatch::playing() const {
    std::vector<bool> out;
    for (const auto& s : seats_) out.push_back(s.state == Seat::State::Playing);
    return out;
}

// Changes nothing itself, and onEvent returns each refusal before it touches the match or the
// journal, so a refused device can send a corrected event in the same phase.
RefereeVerdict RefereedMatch::refuse(std::string message) const {
    RefereeVerdict v;
    v.kind = RefereeVerdict::Kind::Refuse;
    v.error = {ErrorCode::Forbidden, std::move(message)};
    return v;
}

RefereeVerdict RefereedMatch::onEvent(const std::string& senderId, bool senderIsMaster, std::uint8_t code,
                                      const std::variant<std::monostate, std::int32_t, std::string>& content,
                                      ShellSource& shells, MatchJournal& journal, Millis now) {
    // A finish is left out, because devices may still announce it after the move that closed the
    // match.
    const bool turnEvent = code == kDiceRoll || code == kPawnMove || code == kPawnRemove ||
                           code == kNextPlayerTurn || code == kThrowRequest;
    if (over_ && turnEvent) return refuse("the match is over");
    // A content of the wrong type leaves its pointer null, which each case that needs it turns
    // into a refusal.
    const auto* integer = std::get_if<std::int32_t>(&content);
    const auto* text = std::get_if<std::string>(&content);
    switch (code) {
        case kDiceRoll:
            return refuse("throws are drawn by the server: ask for one with event 180");
        case kPawnRemove:
            return refuse("pawns go home only by the rules of a move");
        case kReadyToPlay:
            if (!started_) restartTimer(now);  // the first turn's time runs once the boards are open
            return {};
        case kThrowRequest: {
            if (!integer) return refuse("a throw request carries the seat index");
            const int seat = *integer;
            if (seat != current_) return refuse("not the turn of seat " + std::to_string(seat));
            if (!owns(senderId, senderIsMaster, seat))
                return refuse("seat " + std::to_string(seat) + " is not yours");
            if (phase_ == Phase::Move)
                return refuse("seat " + std::to_string(seat) + " has thrown: it moves now");
            if (phase_ == Phase::End)
                return refuse("seat " + std::to_string(seat) + " has no throw left this turn");
            // Set only once the request has passed its checks, so a refused one does not stop a
            // later ready event from restarting the timer.
            started_ = true;
            RefereeVerdict v;
            v.kind = RefereeVerdict::Kind::Answer;
            if (phase_ == Phase::Khal && !seats_[static_cast<std::size_t>(seat)].bot) {
                // The one-step move needs no shells; a bot throws again instead.
                flags_.khal = false;
                throwFor(seat, rules::kKhalSteps, v.answer, journal, now);
            } else {
                // The extra throw is spent before throwFor, which hands flags_ to the rules and,
                // for a bot, goes on to the landing. Cleared afterwards, it would wipe out
                // whatever that throw had just earned.
                flags_.nextShotPossible = false;
                const int count = rules::shellsUp(drawShells(shells));
                throwFor(seat, rules::throwValuesFor(count)->moveValue, v.answer, journal, now);
            }
            return v;
        }
        case kPawnMove: {
            if (!text) return refuse("a move carries pawn;seat;steps");
            // Fields past the third are ignored here, though the text is journaled as it came.
            const auto f = fields(*text);
            const auto pawn = f.size() >= 3 ? number(f[0]) : std::nullopt;
            const auto seat = f.size() >= 3 ? number(f[1]) : std::nullopt;
            const auto steps = f.size() >= 3 ? number(f[2]) : std::nullopt;
            if (!pawn || !seat || !steps) return refuse("a move carries pawn;seat;steps");
            if (*seat != current_) return refuse("not the turn of seat " + std::to_string(*seat));
            if (!owns(senderId, senderIsMaster, *seat))
                return refuse("seat " + std::to_string(*seat) + " is not yours");
            if (phase_ != Phase::Move)
                return refuse("seat " + std::to_string(*seat) + " has no throw to move with");
            // movable_ was worked out by throwFor for this seat and throw, so a pawn number that
            // does not exist is refused by the same search as a pawn that is blocked.
            const rules::PawnId p{*seat, *pawn};
            if (std::find(movable_.begin(), movable_.end(), p) == movable_.end())
                return refuse("pawn " + std::to_string(*pawn) + " cannot move " + std::to_string(steps_));
            // The device sends the steps as sentSteps counts them for this pawn on this board,
            // which need not be the raw steps_. It has to be asked before applyMove changes the
            // board.
            if (*steps != rules::sentSteps(board_, p, steps_))
                return refuse("the last throw gives " + std::to_string(rules::sentSteps(board_, p, steps_)) +
                              " steps for pawn " + std::to_string(*pawn));
            // Written before the move is applied, because a winning landing calls journal.ended
            // through afterLanding and the record must show the move first.
            journal.event(room_, *seat, code, *text, false);
            const rules::Landing landing = rules::applyMove(board_, p, steps_, flags_);
            // The kind stays at its default, Relay, so the move goes out to the members as the
            // device wrote it.
            RefereeVerdict v;
            afterLanding(landing, v.answer, journal, now);
            return v;
        }
        case kNextPlayerTurn: {
            if (!integer) return refuse("an end of turn carries the seat index");
            const int seat = *integer;
            if (seat != current_) return refuse("not the turn of seat " + std::to_string(seat));
            if (!owns(senderId, senderIsMaster, seat))
                return refuse("seat " + std::to_string(seat) + " is not yours");
            journal.event(room_, seat, code, std::to_string(seat), false);
            RefereeVerdict v;
            passTurn(v.answer, journal, now);
            return v;
        }
        case kFinishedGame: {
            if (!text) return refuse("a finish carries the seat id");
            const int seat = seatOf(*text);
            if (seat < 0 || !owns(senderId, senderIsMaster, seat)) return refuse("not your seat: " + *text);
            // While the match runs, only a seat that afterLanding has marked Finished may say so.
            // Once it is over, the seat that never brought its pawns home may send its finish too.
            if (!over_ && seats_[static_cast<std::size_t>(seat)].state != Seat::State::Finished)
                return refuse("seat " + std::to_string(seat) + " has pawns still to bring home");
            journal.event(room_, seat, code, *text, false);
            return {};
        }
        // Codes the referee has no rule for are relayed untouched.
        default:
            return {};
    }
}

// Announces and records a throw, then settles what the seat may do with it. A human seat is left
// in Move or End to send its next event, and a bot plays on at once.
void RefereedMatch::throwFor(int seat, int steps, std::vector<RefereeEvent>& out, MatchJournal& journal,
                             Millis now) {
    // Steps first, then seat: a throw worth 4 for seat 1 is sent as "4;1".
    const std::string content = std::to_string(steps) + ";" + std::to_string(seat);
    out.push_back({kDiceRoll, content, seat, true});
    journal.event(room_, seat, kDiceRoll, content, true);
    steps_ = steps;
    restartTimer(now);
    movable_.clear();
    const bool bot = seats_[static_cast<std::size_t>(seat)].bot;
    // The rules may void a throw, and a good throw may still fit no pawn. Both lead to End, where
    // a human seat can only end its turn or let it run out.
    if (!rules::afterThrow(flags_, steps)) {
        phase_ = Phase::End;
    } else {
        movable_ = rules::movablePawns(board_, seat, steps);
        phase_ = movable_.empty() ? Phase::End : Phase::Move;
    }
    if (!bot) return;
    if (phase_ == Phase::Move)
        botMoves(out, journal, now);
    else
        passTurn(out, journal, now);
}

// Called by throwFor with steps_ and movable_ already set. The move is journaled but not added to
// out, since the devices play the same bot move themselves. The journal entry comes first because
// sentSteps must read the board before the pawn moves.
void RefereedMatch::botMoves(std::vector<RefereeEvent>& out, MatchJournal& journal, Millis now) {
    const auto choice = rules::forcedOrBotChoice(board_, movable_, steps_, true);
    if (!choice) return;
    journal.event(room_, choice->seat, kPawnMove,
                  std::to_string(choice->pawn) + ";" + std::to_string(choice->seat) + ";" +
                      std::to_string(rules::sentSteps(board_, *choice, steps_)),
                  true);
    const rules::Landing landing = rules::applyMove(board_, *choice, steps_, flags_);
    afterLanding(landing, out, journal, now);
}

// Shared by human and bot moves. For a bot, Throw and Khal stop here as well: its next throw waits
// for another request from the master's device.
void RefereedMatch::afterLanding(const rules::Landing& landing, std::vector<RefereeEvent>& out,
                                 MatchJournal& journal, Millis now) {
    restartTimer(now);
    movable_.clear();
    const int seat = current_;
    const bool bot = seats_[static_cast<std::size_t>(seat)].bot;
    // Bringing the last pawn home outranks any extra throw the move earned, so afterMove is not
    // asked. The seat is marked before checkOver counts who still plays. A human who finished
    // keeps the turn until its end of turn arrives, it leaves or the time runs out.
    if (landing.seatFinished) {
        seats_[static_cast<std::size_t>(seat)].state = Seat::State::Finished;
        finishedOrder_.push_back(seat);
        phase_ = Phase::End;
        checkOver(journal);
        if (bot && !over_) passTurn(out, journal, now);
        return;
    }
    switch (rules::afterMove(flags_)) {
        case rules::NextStep::Throw:
            phase_ = Phase::Throw;
            break;
        case rules::NextStep::Khal:
            phase_ = Phase::Khal;
            break;
        case rules::NextStep::EndTurn:
            phase_ = Phase::End;
            if (bot) passTurn(out, journal, now);
            break;
    }
}

// Adds no event and journals nothing, so a caller that must announce the change does so first. A
// seat's new state must be set before the call, because playing() is read here to choose the next
// seat.
void RefereedMatch::passTurn(std::vector<RefereeEvent>&, MatchJournal&, Millis now) {
    if (over_) return;
    current_ = rules::nextActiveSeat(playing(), current_);
    // Cleared with the turn, or the next seat would inherit an extra throw or a khal earned by the
    // last one.
    flags_ = {};
    phase_ = Phase::Throw;
    movable_.clear();
    steps_ = 0;
    restartTimer(now);
}

// Called after each finish or leave, so the match closes as soon as one seat is left playing. The
// early return on over_ keeps journal.ended to a single call. With three seats, if seat 2 finishes
// and then seat 0 leaves, seat 1 alone is in still and the match ends.
void RefereedMatch::checkOver(MatchJournal& journal) {
    if (over_) return;
    std::vector<int> still;
    for (std::size_t s = 0; s < seats_.size(); ++s)
        if (seats_[s].state == Seat::State::Playing) still.push_back(static_cast<int>(s));
    if (still.size() > 1) return;
    over_ = true;
    // The seat that left last held out longest.
    const std::vector<int> left(leftOrder_.rbegin(), leftOrder_.rend());
    for (int s : rules::placesOf(finishedOrder_, still, left))
        places_.push_back(seats_[static_cast<std::size_t>(s)].id);
    journal.ended(room_, places_);
}

// An unknown id, or a match already over, changes nothing. A seat that had finished stays Finished
// and so keeps its place.
std::vector<RefereeEvent> RefereedMatch::onLeft(const std::string& playerId, MatchJournal& journal,
                                                Millis now) {
    std::vector<RefereeEvent> out;
    const int seat = seatOf(playerId);
    if (seat < 0 || over_) return out;
    auto& s = seats_[static_cast<std::size_t>(seat)];
    if (s.state == Seat::State::Playing) {
        // The state changes first, so that checkOver and passTurn no longer count this seat.
        s.state = Seat::State::Left;
        leftOrder_.push_back(seat);
        // Its pawns leave the board with it, as on every device.
        for (int i = 0; i < rules::kPawnsPerSeat; ++i) {
            const auto& p = board_.pawn({seat, i});
            if (p.isOnBoard && !p.itsOut) rules::sendHome(board_, {seat, i});
        }
        checkOver(journal);
    }
    // A seat that finished and left before its end of turn still held the turn: every device
    // passes it on when the player leaves, and so does the match.
    if (!over_ && seat == current_) passTurn(out, journal, now);
    return out;
}

// Ends at most one turn per call, since passTurn sets the next deadline from now and not from the
// old one. With the default 20'000 and 3'000, a timer restarted at 100'000 runs out at 123'000,
// and a call at exactly that time ends the turn.
std::vector<RefereeEvent> RefereedMatch::expire(MatchJournal& journal, Millis now) {
    std::vector<RefereeEvent> out;
    if (over_ || now < deadline_) return out;
    // Kept from before passTurn changes current_: the event must name the seat whose turn ended,
    // not the one that follows.
    const int seat = current_;
    out.push_back({kNextPlayerTurn, std::int32_t{seat}, seat, false});
    journal.event(room_, seat, kNextPlayerTurn, std::to_string(seat), true);
    passTurn(out, journal, now);
    return out;
}

// Nothing once the match is over, so the caller has no more time to wait for.
std::optional<Millis> RefereedMatch::deadline() const {
    if (over_) return std::nullopt;
    return deadline_;
}

}  // namespace zelvo::server
