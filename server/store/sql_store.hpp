// SqlStore: the Store written once in SQL over a small driver, so SQLite and PostgreSQL run the
// same statements (with $1, $2, ... parameters — values are always bound, never spliced in).
//
// Schema versions are numbered; open() applies every version above the one recorded in
// schema_version, each in its own transaction, before the store serves anything.
// Calls take a connection from a small pool (one for SQLite, whose single file serialises writers
// anyway; several for PostgreSQL) and give it back when done; the room path never touches the store.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "server/core/store.hpp"

namespace zelvo::server {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
using SqlRow = std::vector<std::optional<std::string>>;

// What SqlStore needs of a database connection.
class SqlDriver {
  public:
    virtual ~SqlDriver() = default;
    // Runs one statement; answers its rows as text (NULL → nullopt). Throws StoreError, or
    // UniqueViolation when a unique constraint refused the change.
    virtual std::vector<SqlRow> exec(const std::string& sql, const std::vector<SqlValue>& params) = 0;
    virtual void execScript(const std::string& sql) = 0;  // several statements, no parameters
    virtual std::string beginSql() const = 0;
    // Ends a failed transaction; a connection that is already gone has nothing to roll back.
    virtual void rollback() { exec("ROLLBACK", {}); }
    // Lifts the statement time limit (on) or puts it back (off): a schema change may rightly take
    // longer than any call should.
    virtual void unbounded(bool /*on*/) {}
    virtual const char* dialect() const = 0;  // "sqlite" or "postgres"
    // Whether a transaction is open (a failed statement may have ended it).
    virtual bool inTransaction() { return true; }
};

struct UniqueViolation : StoreError {
    using StoreError::StoreError;
};

// The schema, one script per version, in the driver's dialect.
std::vector<std::string> schemaScripts(const std::string& dialect);

class SqlStore : public Store {
  public:
    using Connect = std::function<std::unique_ptr<SqlDriver>()>;

    std::optional<AccountKey> createAccount(const AccountRecord& account) override;
    std::optional<AccountRecord> findAccount(AccountKey key, const std::string& value) override;
    std::optional<AccountKey> updateAccount(const AccountRecord& account) override;
    void clearSocialId(const std::string& socialId) override;
    AccountWrite setDisplayName(const std::string& playerId, const std::string& displayName) override;
    AccountWrite addCredentials(const std::string& playerId, const std::string& email,
                                const std::string& username, const std::string& passwordHash) override;
    AccountWrite linkSocialId(const std::string& playerId, const std::string& socialId,
                              bool takeOver) override;
    std::optional<std::string> resetPassword(const std::string& codeDigest, const std::string& passwordHash,
                                             Millis now) override;
    PlayerDataMap getPlayerData(const std::string& playerId) override;
    void putPlayerData(const std::string& playerId, const PlayerDataMap& changes) override;
    FriendAdd addFriend(const std::string& playerId, const std::string& friendId, Millis at,
                        std::size_t maxFriends) override;
    bool removeFriend(const std::string& playerId, const std::string& friendId) override;
    std::vector<std::string> listFriends(const std::string& playerId) override;
    BlockAdd addBlock(const std::string& playerId, const std::string& blockedId, Millis at,
                      std::size_t maxBlocks) override;
    bool removeBlock(const std::string& playerId, const std::string& blockedId) override;
    std::vector<std::string> listBlocks(const std::string& playerId) override;
    std::int64_t addReport(const ReportRecord& report) override;
    std::vector<ReportRecord> listReports(std::size_t limit) override;
    CoinGrant grantCoins(const std::string& playerId, std::int64_t amount, Millis at) override;
    FeeCharge chargeEntryFees(const std::string& room, const std::vector<std::string>& players, std::int64_t fee,
                              Millis at) override;
    Settlement payPrizes(std::int64_t moneyId, const std::vector<std::pair<std::string, std::int64_t>>& prizes,
                         Millis at) override;
    std::vector<std::int64_t> refundUnsettled(Millis startedBefore, Millis at) override;
    CoinGrant rewardResultShare(const std::string& playerId, std::int64_t amount, Millis at) override;
    CoinGrant grantOnce(const std::string& playerId, const std::string& kind, std::int64_t amount,
                        Millis at) override;
    WalletMove moveWallet(const std::string& playerId, std::int64_t coinsDelta, std::int64_t gemsDelta,
                          const std::string& onceKey, Millis at) override;
    PackBuy buyPack(const std::string& playerId, const std::string& listKey, int index, std::int64_t price,
                    Millis at) override;
    std::int64_t matchStarted(const std::string& room, const std::vector<std::string>& roster, int firstSeat,
                              std::int64_t fee, Millis at) override;
    void matchEvent(std::int64_t matchId, int seat, const std::string& kind, const std::string& payloadJson,
                    Millis at) override;
    void matchEnded(std::int64_t matchId, const std::vector<std::string>& places,
                    const std::vector<std::int64_t>& prizes, Millis at) override;
    bool writeMatchBatch(std::vector<MatchWrite>& batch) override;
    std::optional<MatchRecord> getMatch(std::int64_t matchId) override;
    std::optional<std::int64_t> latestMatchOfRoom(const std::string& room) override;
    std::size_t deleteMatchesBefore(Millis cutoff) override;
    void putToken(const std::string& digest, const TokenRecord& token) override;
    std::optional<TokenRecord> getToken(const std::string& digest) override;
    void deleteToken(const std::string& digest) override;
    std::size_t deleteExpiredTokens(Millis now) override;
    void addFeedback(const FeedbackRecord& feedback) override;
    std::vector<FeedbackRecord> listFeedback(std::size_t limit) override;
    std::int64_t addMail(const MailRecord& mail) override;
    std::vector<MailRecord> listMail(std::size_t limit) override;
    std::vector<MailRecord> pendingMail(std::size_t limit) override;
    void finishMail(std::int64_t id, Millis at) override;
    std::string kind() const override { return dialect_; }
    StoreHealth health() override;

    // The schema version now in force.
    int schemaVersion();
    // The node this process is in a cluster (its address; empty alone). Refereed matches are
    // charged under it, and refundUnsettled refunds only its own. Set before the store serves.
    void setNode(std::string node) { node_ = std::move(node); }
    // The start-up check: the file's pages are sound (SQLite's quick check) and a write is kept.
    // Throws StoreError naming the fault.
    void verify();

    // Opens the first connection at once (throws StoreError when it cannot); the others as the
    // calls need them, up to poolSize. A call waits at most poolWaitMs for a free connection
    // (0: as long as it takes).
    SqlStore(Connect connect, std::size_t poolSize, int poolWaitMs);

  protected:
    void migrate();
    // From here on, calls that queue for the connection share one commit (see Lease), and up to
    // `readers` connections of their own serve the reading calls (0: they share the one
    // connection). Only for a store of one connection, after migrate().
    void shareCommits(std::size_t readers) {
        shared_ = true;
        readers_ = readers;
    }

  private:
    class Tx;
    class Lease;
    struct SharedCommit {
        std::size_t calls = 0;  // calls whose work it holds
        bool lost = false;      // a failed statement rolled it back
        bool done = false;      // committed, or failed with `fault`
        std::optional<StoreError> fault;
    };
    std::optional<AccountKey> clash(SqlDriver& d, const AccountRecord& a, bool excludeSelf);
    void beat(Lease& d);

    Connect connect_;
    std::string dialect_;
    std::string node_;  // see setNode
    std::size_t poolSize_;
    int poolWaitMs_;
    std::mutex mu_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<SqlDriver>> idle_;
    std::size_t open_ = 0;  // connections in existence, idle or lent
    std::size_t waiting_ = 0;  // calls waiting for a connection
    bool shared_ = false;
    std::shared_ptr<SharedCommit> sharedOpen_;  // the shared transaction now open, if any
    std::condition_variable committed_;
    std::size_t readers_ = 0, readOpen_ = 0;  // reading connections allowed, and in existence
    std::vector<std::unique_ptr<SqlDriver>> readIdle_;
    std::condition_variable readFreed_;
};

}  // namespace zelvo::server
