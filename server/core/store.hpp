// The record storage interface the services are written against.
//
// Implementations: SqliteStore and PostgresStore (server/store). Every method is safe to call from
// any thread, is one transaction, and returns only after the change is durable. Methods report a
// broken database by throwing StoreError; a missing record is an empty optional or a false result.
//
// Entry points: accounts (create/find/update), player data (get/put), friends, blocks and reports,
// the operator's coin grant, wallet moves, match records, tokens, feedback, mail outbox, and the
// health probe.
//
// The services change an account only through the targeted writes (setDisplayName, addCredentials,
// linkSocialId, resetPassword): each touches just its own fields and decides inside its transaction,
// so a slow caller (password hashing) never writes back a stale copy over a change made meanwhile.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/core/types.hpp"

namespace zelvo::server {

// What went wrong underneath, so that logs and health answers can name the cause.
enum class StoreFault { Other, DiskFull, ReadOnly, Corrupt, ConnectionLost, Timeout };
const char* storeFaultName(StoreFault f);  // "disk full", "read-only", ...

struct StoreError : std::runtime_error {
    explicit StoreError(const std::string& what, StoreFault f = StoreFault::Other)
        : std::runtime_error(what), fault(f) {}
    StoreFault fault;
};

// The answer of a health probe: ok, or the fault and the store's own message.
struct StoreHealth {
    bool ok = true;
    StoreFault fault = StoreFault::Other;
    std::string reason;  // empty when ok
};

struct AccountRecord {
    std::string playerId;      // backend player id: 16 upper-case hexadecimal digits
    std::string customId;      // empty when none
    std::string email;         // lower-cased; empty when none
    std::string username;      // empty when none
    std::string passwordHash;  // argon2id string; empty when none
    std::string socialId;      // linked social-network user id; empty when none
    std::string displayName;
    Millis createdAt = 0;
};

// Which unique field of an account a lookup or a conflict concerns.
enum class AccountKey { PlayerId, CustomId, Email, Username, SocialId };

struct DataEntry {
    std::string value;
    Millis updatedAt = 0;
    bool isPublic = true;
};
using PlayerDataMap = std::map<std::string, DataEntry>;

struct TokenRecord {
    std::string playerId;
    std::string kind;  // "session", "realtime" or "recovery"
    Millis expiresAt = 0;
};

// What a targeted account write did.
struct AccountWrite {
    enum Outcome {
        Done,
        NoAccount,  // no account has that player id
        Refused,    // the account is not in the state the write needs (e.g. it has credentials)
        Clash,      // a unique field is taken by another account; `key` names it
    } outcome = Done;
    AccountKey key = AccountKey::PlayerId;
    bool ok() const { return outcome == Done; }
};

// What addFriend did.
enum class FriendAdd { Added, AlreadyFriend, ListFull };

struct MailRecord {
    std::int64_t id = 0;
    std::string to, subject, body;
    Millis createdAt = 0;
};

struct FeedbackRecord {
    std::string playerId, topic, message;
    Millis createdAt = 0;
};

// What addBlock did.
enum class BlockAdd { Added, AlreadyBlocked, ListFull };

// A player's complaint about another, with the match it concerns when one is known.
struct ReportRecord {
    std::int64_t id = 0;  // given by the store
    std::string reporterId, reportedId, reason;
    std::int64_t matchId = 0;  // 0: no match record found for it
    std::string room;          // the room named by the reporter; empty when none
    Millis createdAt = 0;
};

// What grantCoins did: the new balance when done.
struct CoinGrant {
    enum Outcome {
        Done,
        NoAccount,   // no account has that player id
        BadBalance,  // the record's "Coins" is not a whole number, or the sum would not fit
        NotDue,      // a reward with nothing to pay for (no result, or this one already rewarded)
    } outcome = Done;
    std::int64_t balance = 0;
};

// What chargeEntryFees did. Done: the match's money record was made and every player paid the
// fee; Short: nothing was taken and nothing recorded, `shortOf` names who cannot pay.
struct FeeCharge {
    enum Outcome { Done, Short } outcome = Done;
    std::int64_t moneyId = 0;                      // Done: names the match's money record
    std::vector<std::string> shortOf;              // Short: players the fee is more than they have
    std::map<std::string, std::int64_t> balances;  // Done: each payer's "Coins" after the fee
};

// What payPrizes or a refund did: `done` false when the match was already settled (or is
// unknown), and then nothing was paid by this call.
struct Settlement {
    bool done = false;
    std::map<std::string, std::int64_t> balances;  // each player paid, after the payment
};

// One throw, move or other step of a match, numbered from 1 in the order it was recorded.
struct MatchEventRecord {
    int seq = 0;
    int seat = 0;             // index into the roster; -1 for the match itself
    std::string kind;         // "throw", "move", ... (the recorder's words)
    std::string payloadJson;  // a JSON value, kept as given
    Millis at = 0;
};

// One room's match: who sat where, every step, and how it ended.
struct MatchRecord {
    std::int64_t id = 0;
    std::string room;
    std::vector<std::string> roster;  // seat ids in seat order
    int firstSeat = 0;
    std::int64_t fee = 0;
    Millis startedAt = 0;
    Millis endedAt = 0;                // 0 while the match has not ended
    std::vector<std::string> places;   // seat ids, first place first
    std::vector<std::int64_t> prizes;  // prize of each place, first place first
    std::vector<MatchEventRecord> events;
};

// What moveWallet did.
struct WalletMove {
    enum Outcome {
        Done,
        Short,        // a balance would go below 0 or over the int32 limit: nothing changed
        AlreadyDone,  // a move with this once key was made before: nothing changed
        NoPlayer,     // no account has that player id
        Failed,       // the record's "Coins" or "Gems" is not a whole number: nothing changed
    } outcome = Failed;
    std::int64_t coins = 0, gems = 0;  // the balances after (Done, Short, AlreadyDone: the current ones)
    bool ok() const { return outcome == Done; }
};

// What buyPack did: the wallet move, and the owned list after it (Done, Short, AlreadyDone).
struct PackBuy {
    WalletMove move;
    std::string owned;
};

// One write of a match record, for writing many in one transaction (Store::writeMatchBatch).
struct MatchWrite {
    enum Kind { Start, Step, End } kind = Start;
    // Step and End: the record written to, or, when startedBy is not -1, the record made by the
    // Start at that index of the same batch.
    std::int64_t matchId = 0;
    int startedBy = -1;
    std::string room, stepKind, payloadJson;
    std::vector<std::string> names;  // Start: the roster; End: the places
    std::vector<std::int64_t> prizes;
    int seat = 0;  // Start: the first seat; Step: the seat
    std::int64_t fee = 0;
    Millis at = 0;
    std::int64_t madeId = 0;  // Start: set to the new record's id once written
};

class Store {
  public:
    virtual ~Store() = default;

    // Accounts. createAccount fails (returns the clashing key) when a unique field is taken.
    virtual std::optional<AccountKey> createAccount(const AccountRecord& account) = 0;
    virtual std::optional<AccountRecord> findAccount(AccountKey key, const std::string& value) = 0;
    // Replaces every field but playerId and createdAt; returns the clashing key, if any. Only for
    // whole-record tools: the services use the targeted writes below.
    virtual std::optional<AccountKey> updateAccount(const AccountRecord& account) = 0;
    // Clears the social id of whichever account holds it.
    virtual void clearSocialId(const std::string& socialId) = 0;
    virtual AccountWrite setDisplayName(const std::string& playerId, const std::string& displayName) = 0;
    // Sets e-mail, user name (may be empty) and password hash, only while the account has neither an
    // e-mail address nor a password (Refused otherwise).
    virtual AccountWrite addCredentials(const std::string& playerId, const std::string& email,
                                        const std::string& username, const std::string& passwordHash) = 0;
    // Links `socialId` to `playerId`. When another account holds it: Clash, or with `takeOver` the
    // other account loses it in the same transaction.
    virtual AccountWrite linkSocialId(const std::string& playerId, const std::string& socialId,
                                      bool takeOver) = 0;
    // Spends the unexpired recovery code with `codeDigest`, sets its account's password hash and ends
    // every session of that account, all in one transaction. Answers the account's player id, or
    // nullopt (and changes nothing) when the code is unknown, spent or expired.
    virtual std::optional<std::string> resetPassword(const std::string& codeDigest,
                                                     const std::string& passwordHash, Millis now) = 0;

    // Player data: one transaction per call; `changes` replace or add entries.
    virtual PlayerDataMap getPlayerData(const std::string& playerId) = 0;
    virtual void putPlayerData(const std::string& playerId, const PlayerDataMap& changes) = 0;

    // Friend links are directed: `playerId` lists `friendId`. The list never grows beyond `maxFriends`,
    // however many adds run at once.
    virtual FriendAdd addFriend(const std::string& playerId, const std::string& friendId, Millis at,
                                std::size_t maxFriends) = 0;
    virtual bool removeFriend(const std::string& playerId, const std::string& friendId) = 0;
    virtual std::vector<std::string> listFriends(const std::string& playerId) = 0;

    // Blocks are directed: `playerId` no longer hears from `blockedId`. At most `maxBlocks` per player.
    virtual BlockAdd addBlock(const std::string& playerId, const std::string& blockedId, Millis at,
                              std::size_t maxBlocks) = 0;
    virtual bool removeBlock(const std::string& playerId, const std::string& blockedId) = 0;
    // In the order they were made.
    virtual std::vector<std::string> listBlocks(const std::string& playerId) = 0;
    // Stores a report; answers its id.
    virtual std::int64_t addReport(const ReportRecord& report) = 0;
    virtual std::vector<ReportRecord> listReports(std::size_t limit) = 0;  // oldest first

    // Adds `amount` (may be negative) to the player's "Coins" entry in one transaction; a record
    // with no "Coins" counts from 0. A balance that would go below 0 is BadBalance.
    virtual CoinGrant grantCoins(const std::string& playerId, std::int64_t amount, Millis at) = 0;

    // The money of a refereed match. chargeEntryFees takes `fee` from every one of `players`'
    // "Coins" and records the match's start, in one transaction; a player without an account or
    // without the fee makes it Short and takes nothing from anyone. payPrizes settles the match once:
    // it pays each (player, prize) whose player paid into this match and marks the match settled,
    // in one transaction; a second call, or one after a refund, pays nothing. refundUnsettled
    // gives back the fees of every match started before `startedBefore` and not settled, each
    // match in its own transaction, and answers their money ids; a store shared by the nodes of a
    // cluster keeps each match under the node that charged it and refunds only the caller's own.
    virtual FeeCharge chargeEntryFees(const std::string& room, const std::vector<std::string>& players,
                                      std::int64_t fee, Millis at) = 0;
    virtual Settlement payPrizes(std::int64_t moneyId,
                                 const std::vector<std::pair<std::string, std::int64_t>>& prizes, Millis at) = 0;
    virtual std::vector<std::int64_t> refundUnsettled(Millis startedBefore, Millis at) = 0;
    // Pays `amount` for sharing the result of the player's latest match settled with prizes, once
    // per match: NotDue when the player has no such match or was already paid for it.
    virtual CoinGrant rewardResultShare(const std::string& playerId, std::int64_t amount, Millis at) = 0;

    // Adds `amount` to the player's "Coins" the first time `kind` is granted to that player, in one
    // transaction; NotDue every time after.
    virtual CoinGrant grantOnce(const std::string& playerId, const std::string& kind, std::int64_t amount,
                                Millis at) = 0;

    // Adds coinsDelta and gemsDelta (either may be negative) to the player's "Coins" and "Gems" in
    // one transaction; a record without one of them counts it from 0. Short (nothing changed) when
    // a balance would go below 0 or over the int32 limit. With a non-empty onceKey: AlreadyDone
    // (nothing changed) when a move with that key was made before, for anyone; otherwise the key is
    // recorded in the same transaction, so a move can never pay twice.
    virtual WalletMove moveWallet(const std::string& playerId, std::int64_t coinsDelta, std::int64_t gemsDelta,
                                  const std::string& onceKey, Millis at) = 0;

    // Buys pack `index` of the owned list `listKey` ("Chats", "Emoji") for `price` coins: takes the
    // coins and appends ";'<index>'" to the list in one transaction. AlreadyDone (nothing changed)
    // when the list holds the pack already; Short as moveWallet.
    virtual PackBuy buyPack(const std::string& playerId, const std::string& listKey, int index, std::int64_t price,
                            Millis at) = 0;

    // Match records. matchStarted answers the new record's id; matchEvent appends a step numbered
    // after the match's last one (one recorder per match keeps the order); matchEnded sets the
    // places and prizes. Steps and ends of an unknown id are dropped.
    virtual std::int64_t matchStarted(const std::string& room, const std::vector<std::string>& roster,
                                      int firstSeat, std::int64_t fee, Millis at) = 0;
    virtual void matchEvent(std::int64_t matchId, int seat, const std::string& kind,
                            const std::string& payloadJson, Millis at) = 0;
    virtual void matchEnded(std::int64_t matchId, const std::vector<std::string>& places,
                            const std::vector<std::int64_t>& prizes, Millis at) = 0;
    // Writes the batch in order as one transaction: all of it is kept, or (it throws) none of it.
    // Answers false, writing nothing, when this store cannot do that; the caller then writes the
    // steps one call each.
    virtual bool writeMatchBatch(std::vector<MatchWrite>& /*batch*/) { return false; }
    // The whole record with its steps.
    virtual std::optional<MatchRecord> getMatch(std::int64_t matchId) = 0;
    // The id of the room's most recently started match.
    virtual std::optional<std::int64_t> latestMatchOfRoom(const std::string& room) = 0;
    // Deletes the matches started before `cutoff`, with their steps; answers how many.
    virtual std::size_t deleteMatchesBefore(Millis cutoff) = 0;

    // Tokens are stored by digest only.
    virtual void putToken(const std::string& digest, const TokenRecord& token) = 0;
    virtual std::optional<TokenRecord> getToken(const std::string& digest) = 0;
    virtual void deleteToken(const std::string& digest) = 0;
    virtual std::size_t deleteExpiredTokens(Millis now) = 0;

    virtual void addFeedback(const FeedbackRecord& feedback) = 0;
    virtual std::vector<FeedbackRecord> listFeedback(std::size_t limit) = 0;

    virtual std::int64_t addMail(const MailRecord& mail) = 0;
    virtual std::vector<MailRecord> listMail(std::size_t limit) = 0;
    // Mail not yet finished, oldest first; finishMail marks one sent or given up.
    virtual std::vector<MailRecord> pendingMail(std::size_t limit) = 0;
    virtual void finishMail(std::int64_t id, Millis at) = 0;

    // Short name for logs and /healthz ("sqlite", "postgres").
    virtual std::string kind() const = 0;
    // Cheap probe that reads and writes a real row, so a store that cannot keep a write (full
    // disk, read-only or damaged file, lost connection) reports it. Never throws.
    virtual StoreHealth health() = 0;
    bool healthy() { return health().ok; }
};

}  // namespace zelvo::server
