// The Store in SQL, shared by SQLite and PostgreSQL.
#include "server/store/sql_store.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace zelvo::server {

std::vector<std::string> schemaScripts(const std::string& dialect) {
    const bool pg = dialect == "postgres";
    const std::string serial = pg ? "BIGSERIAL PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
    return {
        // Version 1.
        "CREATE TABLE accounts ("
        " player_id TEXT PRIMARY KEY, custom_id TEXT UNIQUE, email TEXT UNIQUE, username TEXT UNIQUE,"
        " password_hash TEXT, social_id TEXT UNIQUE, display_name TEXT NOT NULL, created_at BIGINT NOT NULL);"
        "CREATE TABLE player_data ("
        " player_id TEXT NOT NULL, data_key TEXT NOT NULL, value TEXT NOT NULL, updated_at BIGINT NOT NULL,"
        " is_public INTEGER NOT NULL, PRIMARY KEY (player_id, data_key));"
        "CREATE TABLE friends ("
        " player_id TEXT NOT NULL, friend_id TEXT NOT NULL, added_at BIGINT NOT NULL,"
        " PRIMARY KEY (player_id, friend_id));"
        "CREATE TABLE tokens ("
        " digest TEXT PRIMARY KEY, player_id TEXT NOT NULL, kind TEXT NOT NULL, expires_at BIGINT NOT NULL);"
        "CREATE INDEX tokens_by_expiry ON tokens (expires_at);"
        "CREATE TABLE feedback (id " +
            serial +
            ", player_id TEXT NOT NULL, topic TEXT NOT NULL,"
            " message TEXT NOT NULL, created_at BIGINT NOT NULL);"
            "CREATE TABLE mail_outbox (id " +
            serial +
            ", recipient TEXT NOT NULL, subject TEXT NOT NULL,"
            " body TEXT NOT NULL, created_at BIGINT NOT NULL);",
        // Version 2: the mail sender marks what it has sent or given up.
        "ALTER TABLE mail_outbox ADD COLUMN finished_at BIGINT;"
        "CREATE INDEX mail_outbox_pending ON mail_outbox (id) WHERE finished_at IS NULL;",
        // Version 3: blocks and reports between players, and a record of each match.
        "CREATE TABLE blocks ("
        " player_id TEXT NOT NULL, blocked_id TEXT NOT NULL, blocked_at BIGINT NOT NULL,"
        " PRIMARY KEY (player_id, blocked_id));"
        "CREATE TABLE reports (id " +
            serial +
            ", reporter_id TEXT NOT NULL, reported_id TEXT NOT NULL,"
            " reason TEXT NOT NULL, match_id BIGINT, room TEXT, created_at BIGINT NOT NULL);"
            "CREATE TABLE matches (id " +
            serial +
            ", room TEXT NOT NULL, roster TEXT NOT NULL,"
            " first_seat INTEGER NOT NULL, fee BIGINT NOT NULL, started_at BIGINT NOT NULL,"
            " ended_at BIGINT, places TEXT, prizes TEXT);"
            "CREATE INDEX matches_by_room ON matches (room, id);"
            "CREATE INDEX matches_by_start ON matches (started_at);"
            "CREATE TABLE match_events ("
            " match_id BIGINT NOT NULL, seq INTEGER NOT NULL, seat INTEGER NOT NULL, kind TEXT NOT NULL,"
            " payload TEXT NOT NULL, at BIGINT NOT NULL, PRIMARY KEY (match_id, seq));",
        // Version 4: the money of each refereed match (fees taken at its start, prizes or a refund
        // once at its end), kept apart from the match records, which are pruned.
        "CREATE TABLE match_money (id " +
            serial +
            ", room TEXT NOT NULL, fee BIGINT NOT NULL,"
            " started_at BIGINT NOT NULL, settled_at BIGINT, settled_by TEXT);"
            "CREATE INDEX match_money_unsettled ON match_money (started_at) WHERE settled_at IS NULL;"
            "CREATE TABLE match_money_seats ("
            " money_id BIGINT NOT NULL, player_id TEXT NOT NULL, fee BIGINT NOT NULL, prize BIGINT NOT NULL,"
            " shared INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (money_id, player_id));"
            "CREATE INDEX match_money_seats_by_player ON match_money_seats (player_id, money_id);"
            "CREATE TABLE coin_rewards ("
            " player_id TEXT NOT NULL, kind TEXT NOT NULL, amount BIGINT NOT NULL, at BIGINT NOT NULL,"
            " PRIMARY KEY (player_id, kind));",
        // Version 5: each wallet move that must happen once (a store purchase, an invite reward...)
        // leaves its key here, in the transaction that moved the balances.
        "CREATE TABLE wallet_once ("
        " once_key TEXT PRIMARY KEY, player_id TEXT NOT NULL, coins BIGINT NOT NULL, gems BIGINT NOT NULL,"
        " at BIGINT NOT NULL);",
        // Version 6: the node whose match it is, so that a node of a cluster refunds at its start
        // only the matches its own last run left, never those the other nodes are playing.
        "ALTER TABLE match_money ADD COLUMN node TEXT NOT NULL DEFAULT '';",
        // Version 7: the steps of a match that one write of the record writer holds, in one row
        // (steps numbered first_seq on, `step_count` of them; see encodeStepRun). A record reads
        // its match_events rows and these together, in the order of their numbers.
        "CREATE TABLE match_step_runs ("
        " match_id BIGINT NOT NULL, first_seq INTEGER NOT NULL, step_count INTEGER NOT NULL, steps TEXT NOT NULL,"
        " PRIMARY KEY (match_id, first_seq));",
    };
}

namespace {
SqlValue orNull(const std::string& s) {
    return s.empty() ? SqlValue(nullptr) : SqlValue(s);
}
std::string text(const std::optional<std::string>& v) {
    return v.value_or("");
}
std::int64_t num(const std::optional<std::string>& v) {
    return v ? std::stoll(*v) : 0;
}

const char* column(AccountKey k) {
    switch (k) {
        case AccountKey::PlayerId:
            return "player_id";
        case AccountKey::CustomId:
            return "custom_id";
        case AccountKey::Email:
            return "email";
        case AccountKey::Username:
            return "username";
        case AccountKey::SocialId:
            return "social_id";
    }
    return "player_id";
}

const std::string kAccountColumns =
    "player_id, custom_id, email, username, password_hash, social_id, display_name, created_at";

AccountRecord accountFrom(const SqlRow& r) {
    return AccountRecord{text(r[0]), text(r[1]), text(r[2]), text(r[3]),
                         text(r[4]), text(r[5]), text(r[6]), num(r[7])};
}
}  // namespace

// A connection lent by the pool for one call, given back when the call ends.
//
// With shared commits on (SQLite), calls that queue for the one connection share a transaction:
// the first opens it, each hands the connection to the next and waits, and the last one commits
// for all. Every call, reads too, returns only after the commit that covers it, so nothing it did
// or saw can be lost to a crash after it answered; a failed commit fails every call it covered.
//
// A reading call (Lease::Read) of a store with reading connections takes one of those instead:
// it sees only what is committed, and never waits for a commit.
class SqlStore::Lease {
  public:
    enum Use { Write, Read };
    explicit Lease(SqlStore& s, Use use = Write) : s_(s), unwinding_(std::uncaught_exceptions()) {
        if (use == Read && s_.readers_ > 0) {
            reader_ = true;
            std::unique_lock lock(s_.mu_);
            s_.readFreed_.wait(lock, [&] { return !s_.readIdle_.empty() || s_.readOpen_ < s_.readers_; });
            if (!s_.readIdle_.empty()) {
                d_ = std::move(s_.readIdle_.back());
                s_.readIdle_.pop_back();
                return;
            }
            ++s_.readOpen_;
            lock.unlock();
            try {
                d_ = s_.connect_();
            } catch (...) {
                lock.lock();
                --s_.readOpen_;
                s_.readFreed_.notify_one();
                throw;
            }
            return;
        }
        std::unique_lock lock(s_.mu_);
        for (;;) {
            if (!s_.idle_.empty()) {
                d_ = std::move(s_.idle_.back());
                s_.idle_.pop_back();
                if (s_.shared_) join(lock);
                return;
            }
            if (s_.open_ < s_.poolSize_) break;
            ++s_.waiting_;
            if (s_.poolWaitMs_ <= 0) {
                s_.freed_.wait(lock);
                --s_.waiting_;
            } else {
                const bool timedOut = s_.freed_.wait_for(lock, std::chrono::milliseconds(s_.poolWaitMs_)) ==
                                      std::cv_status::timeout;
                --s_.waiting_;
                if (timedOut && s_.idle_.empty() && s_.open_ >= s_.poolSize_)
                    throw StoreError(
                        "no store connection came free within " + std::to_string(s_.poolWaitMs_) + " ms",
                        StoreFault::Timeout);
            }
        }
        ++s_.open_;
        lock.unlock();
        try {
            d_ = s_.connect_();
        } catch (...) {
            lock.lock();
            --s_.open_;
            s_.freed_.notify_one();
            throw;
        }
    }
    // Throws (only when the call itself did not) if the shared commit covering the call failed.
    ~Lease() noexcept(false) {
        if (reader_) {
            std::lock_guard lock(s_.mu_);
            s_.readIdle_.push_back(std::move(d_));
            s_.readFreed_.notify_one();
            return;
        }
        if (!group_) {
            std::lock_guard lock(s_.mu_);
            s_.idle_.push_back(std::move(d_));
            s_.freed_.notify_one();
            return;
        }
        const bool raising = std::uncaught_exceptions() > unwinding_;
        bool alive = false;
        try {
            alive = d_->inTransaction();
        } catch (...) {
        }
        std::unique_lock lock(s_.mu_);
        if (!alive) group_->lost = true;  // a failed statement took the whole transaction back
        if (s_.waiting_ > 0 && group_->calls < kMaxSharedCalls && !group_->lost) {
            s_.idle_.push_back(std::move(d_));
            s_.freed_.notify_one();
            s_.committed_.wait(lock, [&] { return group_->done; });
        } else {
            s_.sharedOpen_.reset();
            lock.unlock();
            std::optional<StoreError> fault;
            if (group_->lost) {
                fault = StoreError("a write sharing this commit failed, and the store took the commit back");
            } else {
                try {
                    d_->exec("COMMIT", {});
                } catch (const StoreError& e) {
                    fault = e;
                }
            }
            if (fault) try {
                    if (d_->inTransaction()) d_->rollback();
                } catch (...) {
                }
            lock.lock();
            group_->fault = fault;
            group_->done = true;
            s_.idle_.push_back(std::move(d_));
            s_.freed_.notify_one();
            s_.committed_.notify_all();
        }
        if (group_->fault && !raising) throw StoreError(*group_->fault);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SqlDriver* operator->() const { return d_.get(); }
    SqlDriver& operator*() const { return *d_; }
    bool shared() const { return group_ != nullptr; }

  private:
    // At most this many calls share one commit, so the first of them waits a bounded time.
    static constexpr std::size_t kMaxSharedCalls = 64;

    // Joins the open shared transaction, or opens one. Called holding the store's lock.
    void join(std::unique_lock<std::mutex>& lock) {
        if (!s_.sharedOpen_) {
            auto g = std::make_shared<SharedCommit>();
            lock.unlock();
            try {
                d_->exec(d_->beginSql(), {});
            } catch (...) {
                lock.lock();
                s_.idle_.push_back(std::move(d_));
                s_.freed_.notify_one();
                throw;
            }
            lock.lock();
            s_.sharedOpen_ = std::move(g);
        }
        group_ = s_.sharedOpen_;
        ++group_->calls;
    }

    SqlStore& s_;
    std::unique_ptr<SqlDriver> d_;
    std::shared_ptr<SharedCommit> group_;
    int unwinding_;
    bool reader_ = false;
};

// One call's transaction: its own on a connection of its own, a savepoint inside a shared one.
class SqlStore::Tx {
  public:
    explicit Tx(Lease& d) : d_(*d), shared_(d.shared()) {
        d_.exec(shared_ ? "SAVEPOINT zelvo_call" : d_.beginSql(), {});
    }
    ~Tx() {
        if (done_) return;
        try {
            if (shared_) {
                d_.exec("ROLLBACK TO zelvo_call", {});
                d_.exec("RELEASE zelvo_call", {});
            } else {
                d_.rollback();
            }
        } catch (...) {
        }
    }
    void commit() {
        d_.exec(shared_ ? "RELEASE zelvo_call" : "COMMIT", {});
        done_ = true;
    }

  private:
    SqlDriver& d_;
    bool shared_;
    bool done_ = false;
};

SqlStore::SqlStore(Connect connect, std::size_t poolSize, int poolWaitMs)
    : connect_(std::move(connect)), poolSize_(std::max<std::size_t>(poolSize, 1)), poolWaitMs_(poolWaitMs) {
    idle_.push_back(connect_());
    open_ = 1;
    dialect_ = idle_.back()->dialect();
}

void SqlStore::migrate() {
    Lease d(*this);
    // Several servers may start on one new PostgreSQL database at once (the nodes of a cluster):
    // one of them makes the tables while the others wait, then find them made. Without the lock
    // two CREATE TABLE IF NOT EXISTS of one table can both go ahead and one start fails.
    struct MigrationLock {
        SqlDriver* d = nullptr;
        ~MigrationLock() {
            if (!d) return;
            try {
                d->exec("SELECT pg_advisory_unlock(7468373)", {});
            } catch (const std::exception&) {
                // The connection is gone, and the session's lock with it.
            }
        }
    } lock;
    if (std::string_view(d->dialect()) == "postgres") {
        d->exec("SELECT pg_advisory_lock(7468373)", {});
        lock.d = &*d;
    }
    d->exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {});
    // The health probe's own row, outside the numbered versions: every store has it.
    d->exec("CREATE TABLE IF NOT EXISTS store_health (id INTEGER PRIMARY KEY, beats BIGINT NOT NULL)", {});
    // Read first: a read-only file must get as far as the start-up check, which names the fault.
    if (d->exec("SELECT 1 FROM store_health WHERE id = 1", {}).empty())
        d->exec("INSERT INTO store_health (id, beats) VALUES (1, 0) ON CONFLICT (id) DO NOTHING", {});
    auto scripts = schemaScripts(d->dialect());
    for (;;) {
        Tx tx(d);
        auto rows = d->exec("SELECT MAX(version) FROM schema_version", {});
        int have = rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
        if (have > static_cast<int>(scripts.size()))
            throw StoreError("the database has schema version " + std::to_string(have) +
                             ", newer than this server knows (" + std::to_string(scripts.size()) + ")");
        if (have == static_cast<int>(scripts.size())) return;
        d->unbounded(true);
        d->execScript(scripts[static_cast<std::size_t>(have)]);
        d->exec("INSERT INTO schema_version (version) VALUES ($1)", {std::int64_t{have + 1}});
        tx.commit();
        d->unbounded(false);
    }
}

int SqlStore::schemaVersion() {
    Lease d(*this, Lease::Read);
    auto rows = d->exec("SELECT MAX(version) FROM schema_version", {});
    return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
}

std::optional<AccountKey> SqlStore::clash(SqlDriver& d, const AccountRecord& a, bool excludeSelf) {
    const std::pair<AccountKey, const std::string*> keys[] = {{AccountKey::CustomId, &a.customId},
                                                              {AccountKey::Email, &a.email},
                                                              {AccountKey::Username, &a.username},
                                                              {AccountKey::SocialId, &a.socialId}};
    if (!excludeSelf && !d.exec("SELECT 1 FROM accounts WHERE player_id = $1", {a.playerId}).empty())
        return AccountKey::PlayerId;
    for (auto [k, v] : keys) {
        if (v->empty()) continue;
        auto rows =
            d.exec(std::string("SELECT 1 FROM accounts WHERE ") + column(k) + " = $1 AND player_id <> $2",
                   {*v, a.playerId});
        if (!rows.empty()) return k;
    }
    return std::nullopt;
}

std::optional<AccountKey> SqlStore::createAccount(const AccountRecord& a) {
    Lease d(*this);
    try {
        Tx tx(d);
        if (auto k = clash(*d, a, false)) return k;
        d->exec("INSERT INTO accounts (" + kAccountColumns + ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                {a.playerId, orNull(a.customId), orNull(a.email), orNull(a.username), orNull(a.passwordHash),
                 orNull(a.socialId), a.displayName, a.createdAt});
        tx.commit();
    } catch (const UniqueViolation&) {
        // Another server wrote the same key between our check and our insert.
        return clash(*d, a, false).value_or(AccountKey::PlayerId);
    }
    return std::nullopt;
}

std::optional<AccountRecord> SqlStore::findAccount(AccountKey key, const std::string& value) {
    if (value.empty()) return std::nullopt;
    Lease d(*this, Lease::Read);
    auto rows =
        d->exec("SELECT " + kAccountColumns + " FROM accounts WHERE " + column(key) + " = $1", {value});
    if (rows.empty()) return std::nullopt;
    return accountFrom(rows[0]);
}

std::optional<AccountKey> SqlStore::updateAccount(const AccountRecord& a) {
    Lease d(*this);
    try {
        Tx tx(d);
        if (auto k = clash(*d, a, true)) return k;
        d->exec(
            "UPDATE accounts SET custom_id = $2, email = $3, username = $4, password_hash = $5, social_id = "
            "$6,"
            " display_name = $7 WHERE player_id = $1",
            {a.playerId, orNull(a.customId), orNull(a.email), orNull(a.username), orNull(a.passwordHash),
             orNull(a.socialId), a.displayName});
        tx.commit();
    } catch (const UniqueViolation&) {
        return clash(*d, a, true).value_or(AccountKey::PlayerId);
    }
    return std::nullopt;
}

void SqlStore::clearSocialId(const std::string& socialId) {
    Lease d(*this);
    d->exec("UPDATE accounts SET social_id = NULL WHERE social_id = $1", {socialId});
}

AccountWrite SqlStore::setDisplayName(const std::string& playerId, const std::string& displayName) {
    Lease d(*this);
    auto rows = d->exec("UPDATE accounts SET display_name = $2 WHERE player_id = $1 RETURNING player_id",
                        {playerId, displayName});
    return {rows.empty() ? AccountWrite::NoAccount : AccountWrite::Done};
}

AccountWrite SqlStore::addCredentials(const std::string& playerId, const std::string& email,
                                      const std::string& username, const std::string& passwordHash) {
    Lease d(*this);
    AccountRecord wanted;
    wanted.playerId = playerId;
    wanted.email = email;
    wanted.username = username;
    try {
        Tx tx(d);
        if (auto k = clash(*d, wanted, true)) return {AccountWrite::Clash, *k};
        // The condition is checked by the update itself, so of two concurrent adds only one lands.
        auto rows = d->exec(
            "UPDATE accounts SET email = $2, username = $3, password_hash = $4"
            " WHERE player_id = $1 AND email IS NULL AND password_hash IS NULL RETURNING player_id",
            {playerId, orNull(email), orNull(username), orNull(passwordHash)});
        if (rows.empty()) {
            bool exists = !d->exec("SELECT 1 FROM accounts WHERE player_id = $1", {playerId}).empty();
            return {exists ? AccountWrite::Refused : AccountWrite::NoAccount};
        }
        tx.commit();
    } catch (const UniqueViolation&) {
        return {AccountWrite::Clash, clash(*d, wanted, true).value_or(AccountKey::Email)};
    }
    return {};
}

AccountWrite SqlStore::linkSocialId(const std::string& playerId, const std::string& socialId, bool takeOver) {
    Lease d(*this);
    try {
        Tx tx(d);
        auto mine = d->exec("SELECT social_id FROM accounts WHERE player_id = $1", {playerId});
        if (mine.empty()) return {AccountWrite::NoAccount};
        if (mine[0][0] == socialId) return {};
        if (!d->exec("SELECT 1 FROM accounts WHERE social_id = $1", {socialId}).empty()) {
            if (!takeOver) return {AccountWrite::Clash, AccountKey::SocialId};
            d->exec("UPDATE accounts SET social_id = NULL WHERE social_id = $1", {socialId});
        }
        d->exec("UPDATE accounts SET social_id = $2 WHERE player_id = $1", {playerId, socialId});
        tx.commit();
    } catch (const UniqueViolation&) {
        // Another connection linked it between our check and our update; nothing of ours stayed.
        return {AccountWrite::Clash, AccountKey::SocialId};
    }
    return {};
}

std::optional<std::string> SqlStore::resetPassword(const std::string& codeDigest,
                                                   const std::string& passwordHash, Millis now) {
    Lease d(*this);
    Tx tx(d);
    // The delete decides who spends the code: a concurrent reset with the same code deletes nothing.
    auto spent =
        d->exec("DELETE FROM tokens WHERE digest = $1 AND kind = $2 AND expires_at > $3 RETURNING player_id",
                {codeDigest, std::string("recovery"), now});
    if (spent.empty()) return std::nullopt;
    std::string playerId = text(spent[0][0]);
    d->exec("UPDATE accounts SET password_hash = $2 WHERE player_id = $1", {playerId, passwordHash});
    d->exec("DELETE FROM tokens WHERE player_id = $1 AND kind = $2", {playerId, std::string("session")});
    tx.commit();
    return playerId;
}

PlayerDataMap SqlStore::getPlayerData(const std::string& playerId) {
    Lease d(*this, Lease::Read);
    PlayerDataMap out;
    for (auto& r :
         d->exec("SELECT data_key, value, updated_at, is_public FROM player_data WHERE player_id = $1",
                 {playerId}))
        out.emplace(text(r[0]), DataEntry{text(r[1]), num(r[2]), num(r[3]) != 0});
    return out;
}

void SqlStore::putPlayerData(const std::string& playerId, const PlayerDataMap& changes) {
    Lease d(*this);
    Tx tx(d);
    for (const auto& [k, e] : changes)
        d->exec(
            "INSERT INTO player_data (player_id, data_key, value, updated_at, is_public) VALUES ($1, $2, $3, "
            "$4, $5)"
            " ON CONFLICT (player_id, data_key) DO UPDATE SET value = excluded.value,"
            " updated_at = excluded.updated_at, is_public = excluded.is_public",
            {playerId, k, e.value, e.updatedAt, std::int64_t{e.isPublic ? 1 : 0}});
    tx.commit();
}

FriendAdd SqlStore::addFriend(const std::string& playerId, const std::string& friendId, Millis at,
                              std::size_t maxFriends) {
    Lease d(*this);
    Tx tx(d);
    // PostgreSQL runs at read committed, so two connections could each count one place left and both
    // insert: a lock per list (held to the end of the transaction) makes adds to one list take turns.
    // SQLite's BEGIN IMMEDIATE already holds the database's write lock.
    if (std::string(d->dialect()) == "postgres")
        d->exec("SELECT pg_advisory_xact_lock(hashtext('friends'), hashtext($1))", {playerId});
    if (!d->exec("SELECT 1 FROM friends WHERE player_id = $1 AND friend_id = $2", {playerId, friendId})
             .empty())
        return FriendAdd::AlreadyFriend;
    auto count = d->exec("SELECT COUNT(*) FROM friends WHERE player_id = $1", {playerId});
    if (static_cast<std::size_t>(num(count.at(0)[0])) >= maxFriends) return FriendAdd::ListFull;
    d->exec("INSERT INTO friends (player_id, friend_id, added_at) VALUES ($1, $2, $3)",
            {playerId, friendId, at});
    tx.commit();
    return FriendAdd::Added;
}

bool SqlStore::removeFriend(const std::string& playerId, const std::string& friendId) {
    Lease d(*this);
    auto rows = d->exec("DELETE FROM friends WHERE player_id = $1 AND friend_id = $2 RETURNING friend_id",
                        {playerId, friendId});
    return !rows.empty();
}

std::vector<std::string> SqlStore::listFriends(const std::string& playerId) {
    Lease d(*this, Lease::Read);
    std::vector<std::string> out;
    for (auto& r : d->exec("SELECT friend_id FROM friends WHERE player_id = $1 ORDER BY added_at, friend_id",
                           {playerId}))
        out.push_back(text(r[0]));
    return out;
}

BlockAdd SqlStore::addBlock(const std::string& playerId, const std::string& blockedId, Millis at,
                            std::size_t maxBlocks) {
    Lease d(*this);
    Tx tx(d);
    // As with friends: adds to one list take turns, so the bound holds under concurrent adds.
    if (std::string(d->dialect()) == "postgres")
        d->exec("SELECT pg_advisory_xact_lock(hashtext('blocks'), hashtext($1))", {playerId});
    if (!d->exec("SELECT 1 FROM blocks WHERE player_id = $1 AND blocked_id = $2", {playerId, blockedId})
             .empty())
        return BlockAdd::AlreadyBlocked;
    auto count = d->exec("SELECT COUNT(*) FROM blocks WHERE player_id = $1", {playerId});
    if (static_cast<std::size_t>(num(count.at(0)[0])) >= maxBlocks) return BlockAdd::ListFull;
    d->exec("INSERT INTO blocks (player_id, blocked_id, blocked_at) VALUES ($1, $2, $3)",
            {playerId, blockedId, at});
    tx.commit();
    return BlockAdd::Added;
}

bool SqlStore::removeBlock(const std::string& playerId, const std::string& blockedId) {
    Lease d(*this);
    return !d->exec("DELETE FROM blocks WHERE player_id = $1 AND blocked_id = $2 RETURNING blocked_id",
                    {playerId, blockedId})
                .empty();
}

std::vector<std::string> SqlStore::listBlocks(const std::string& playerId) {
    Lease d(*this, Lease::Read);
    std::vector<std::string> out;
    for (auto& r :
         d->exec("SELECT blocked_id FROM blocks WHERE player_id = $1 ORDER BY blocked_at, blocked_id",
                 {playerId}))
        out.push_back(text(r[0]));
    return out;
}

std::int64_t SqlStore::addReport(const ReportRecord& r) {
    Lease d(*this);
    auto rows = d->exec(
        "INSERT INTO reports (reporter_id, reported_id, reason, match_id, room, created_at)"
        " VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
        {r.reporterId, r.reportedId, r.reason, r.matchId ? SqlValue(r.matchId) : SqlValue(nullptr),
         orNull(r.room), r.createdAt});
    return rows.empty() ? 0 : num(rows[0][0]);
}

std::vector<ReportRecord> SqlStore::listReports(std::size_t limit) {
    Lease d(*this, Lease::Read);
    std::vector<ReportRecord> out;
    for (auto& r : d->exec("SELECT id, reporter_id, reported_id, reason, match_id, room, created_at"
                           " FROM reports ORDER BY id LIMIT $1",
                           {static_cast<std::int64_t>(limit)}))
        out.push_back(
            ReportRecord{num(r[0]), text(r[1]), text(r[2]), text(r[3]), num(r[4]), text(r[5]), num(r[6])});
    return out;
}

namespace {
// Adds `amount` to the player's "Coins" inside the caller's transaction; a record with no "Coins"
// counts from 0. PostgreSQL: changes to one player's coins take turns (a lock per player, held to
// the end of the transaction, also covers a record that has no "Coins" row to lock yet); SQLite's
// BEGIN IMMEDIATE holds the database's write lock already. Callers that lock several players lock
// them in byte order of their ids, so two such transactions never wait on each other.
struct CoinChange {
    bool ok = false;  // false: not a whole number, or the sum would not fit or go below 0
    std::int64_t balance = 0;
};
CoinChange addCoinsIn(SqlDriver& d, const std::string& playerId, std::int64_t amount, Millis at) {
    const bool pg = std::string(d.dialect()) == "postgres";
    if (pg) d.exec("SELECT pg_advisory_xact_lock(hashtext('coins'), hashtext($1))", {playerId});
    auto rows = d.exec(std::string("SELECT value FROM player_data WHERE player_id = $1 AND data_key = $2") +
                           (pg ? " FOR UPDATE" : ""),
                       {playerId, std::string("Coins")});
    std::int64_t balance = 0;
    if (!rows.empty()) {
        const std::string v = rows[0][0].value_or("");
        std::size_t used = 0;
        try {
            balance = std::stoll(v, &used);
        } catch (const std::exception&) {
            return {};
        }
        if (used != v.size()) return {};
    }
    std::int64_t after = 0;
    if (__builtin_add_overflow(balance, amount, &after) || after < 0) return {false, balance};
    if (amount != 0 || rows.empty())
        d.exec(
            "INSERT INTO player_data (player_id, data_key, value, updated_at, is_public) VALUES ($1, $2, $3, "
            "$4, 1)"
            " ON CONFLICT (player_id, data_key) DO UPDATE SET value = excluded.value, updated_at = "
            "excluded.updated_at",
            {playerId, std::string("Coins"), std::to_string(after), at});
    return {true, after};
}
}  // namespace

CoinGrant SqlStore::grantCoins(const std::string& playerId, std::int64_t amount, Millis at) {
    Lease d(*this);
    Tx tx(d);
    if (d->exec("SELECT 1 FROM accounts WHERE player_id = $1", {playerId}).empty())
        return {CoinGrant::NoAccount};
    CoinChange c = addCoinsIn(*d, playerId, amount, at);
    if (!c.ok) return {CoinGrant::BadBalance, c.balance};
    tx.commit();
    return {CoinGrant::Done, c.balance};
}

FeeCharge SqlStore::chargeEntryFees(const std::string& room, const std::vector<std::string>& players,
                                    std::int64_t fee, Millis at) {
    std::vector<std::string> payers(players);
    std::sort(payers.begin(), payers.end());
    payers.erase(std::unique(payers.begin(), payers.end()), payers.end());
    Lease d(*this);
    Tx tx(d);
    FeeCharge out;
    for (const auto& p : payers) {
        if (d->exec("SELECT 1 FROM accounts WHERE player_id = $1", {p}).empty()) {
            out.shortOf.push_back(p);
            continue;
        }
        CoinChange c = addCoinsIn(*d, p, -fee, at);
        if (!c.ok)
            out.shortOf.push_back(p);
        else
            out.balances[p] = c.balance;
    }
    if (!out.shortOf.empty()) {
        out.outcome = FeeCharge::Short;
        out.balances.clear();
        return out;  // rolled back: nobody paid
    }
    auto rows = d->exec("INSERT INTO match_money (room, fee, started_at, node) VALUES ($1, $2, $3, $4) RETURNING id",
                        {room, fee, at, node_});
    out.moneyId = rows.empty() ? 0 : num(rows[0][0]);
    for (const auto& p : payers)
        d->exec("INSERT INTO match_money_seats (money_id, player_id, fee, prize) VALUES ($1, $2, $3, 0)",
                {out.moneyId, p, fee});
    tx.commit();
    return out;
}

Settlement SqlStore::payPrizes(std::int64_t moneyId, const std::vector<std::pair<std::string, std::int64_t>>& prizes,
                               Millis at) {
    Lease d(*this);
    Tx tx(d);
    Settlement out;
    // The settling mark is the first write: a second settlement finds it and pays nothing.
    if (d->exec("UPDATE match_money SET settled_at = $2, settled_by = 'prizes' WHERE id = $1 AND settled_at IS "
                "NULL RETURNING id",
                {moneyId, at})
            .empty())
        return out;
    std::map<std::string, std::int64_t> due;
    for (const auto& [player, prize] : prizes)
        if (prize > 0) due[player] += prize;
    for (const auto& [player, prize] : due) {  // byte order of the ids, as every charge locks them
        if (d->exec("SELECT 1 FROM match_money_seats WHERE money_id = $1 AND player_id = $2", {moneyId, player})
                .empty())
            continue;  // only those who paid into this match are paid from it
        CoinChange c = addCoinsIn(*d, player, prize, at);
        if (!c.ok) continue;  // a balance that cannot take it keeps what it has; the record says so
        d->exec("UPDATE match_money_seats SET prize = $3 WHERE money_id = $1 AND player_id = $2",
                {moneyId, player, prize});
        out.balances[player] = c.balance;
    }
    tx.commit();
    out.done = true;
    return out;
}

std::vector<std::int64_t> SqlStore::refundUnsettled(Millis startedBefore, Millis at) {
    std::vector<std::int64_t> ids, refunded;
    {
        Lease d(*this);
        for (auto& r : d->exec("SELECT id FROM match_money WHERE settled_at IS NULL AND started_at < $1 AND node = $2"
                               " ORDER BY id",
                               {startedBefore, node_}))
            ids.push_back(num(r[0]));
    }
    for (std::int64_t id : ids) {
        Lease d(*this);
        Tx tx(d);
        if (d->exec("UPDATE match_money SET settled_at = $2, settled_by = 'refund' WHERE id = $1 AND settled_at IS "
                    "NULL RETURNING id",
                    {id, at})
                .empty())
            continue;
        for (auto& r : d->exec("SELECT player_id, fee FROM match_money_seats WHERE money_id = $1 ORDER BY player_id",
                               {id}))
            addCoinsIn(*d, text(r[0]), num(r[1]), at);
        tx.commit();
        refunded.push_back(id);
    }
    return refunded;
}

CoinGrant SqlStore::rewardResultShare(const std::string& playerId, std::int64_t amount, Millis at) {
    Lease d(*this);
    Tx tx(d);
    if (d->exec("SELECT 1 FROM accounts WHERE player_id = $1", {playerId}).empty())
        return {CoinGrant::NoAccount};
    auto latest = d->exec(
        "SELECT s.money_id, s.shared FROM match_money_seats s JOIN match_money m ON m.id = s.money_id"
        " WHERE s.player_id = $1 AND m.settled_by = 'prizes' ORDER BY s.money_id DESC LIMIT 1",
        {playerId});
    if (latest.empty() || num(latest[0][1]) != 0) return {CoinGrant::NotDue};
    d->exec("UPDATE match_money_seats SET shared = 1 WHERE money_id = $1 AND player_id = $2",
            {num(latest[0][0]), playerId});
    CoinChange c = addCoinsIn(*d, playerId, amount, at);
    if (!c.ok) return {CoinGrant::BadBalance, c.balance};
    tx.commit();
    return {CoinGrant::Done, c.balance};
}

CoinGrant SqlStore::grantOnce(const std::string& playerId, const std::string& kind, std::int64_t amount,
                               Millis at) {
    Lease d(*this);
    Tx tx(d);
    if (d->exec("SELECT 1 FROM accounts WHERE player_id = $1", {playerId}).empty())
        return {CoinGrant::NoAccount};
    CoinChange c = addCoinsIn(*d, playerId, amount, at);  // takes the player's lock first
    if (!c.ok) return {CoinGrant::BadBalance, c.balance};
    if (d->exec("INSERT INTO coin_rewards (player_id, kind, amount, at) VALUES ($1, $2, $3, $4)"
                " ON CONFLICT (player_id, kind) DO NOTHING RETURNING player_id",
                {playerId, kind, amount, at})
            .empty())
        return {CoinGrant::NotDue};  // rolled back: the coins stay as they were
    tx.commit();
    return {CoinGrant::Done, c.balance};
}

namespace {
// A balance entry of the record: 0 when absent or empty (older records were made with an empty
// "Gems"), nullopt when it is not a whole number.
std::optional<std::int64_t> balanceIn(SqlDriver& d, const std::string& playerId, const std::string& key, bool pg) {
    auto rows = d.exec(std::string("SELECT value FROM player_data WHERE player_id = $1 AND data_key = $2") +
                           (pg ? " FOR UPDATE" : ""),
                       {playerId, key});
    if (rows.empty()) return 0;
    const std::string v = rows[0][0].value_or("");
    if (v.empty()) return 0;
    std::size_t used = 0;
    std::int64_t n = 0;
    try {
        n = std::stoll(v, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != v.size()) return std::nullopt;
    return n;
}
}  // namespace

namespace {
// The wallet move inside the caller's transaction, which it leaves for the caller to commit when
// the answer is Done (anything else changed nothing the caller may keep).
WalletMove moveIn(SqlDriver& d, const std::string& playerId, std::int64_t coinsDelta, std::int64_t gemsDelta,
                  const std::string& onceKey, Millis at) {
    WalletMove out;
    if (d.exec("SELECT 1 FROM accounts WHERE player_id = $1", {playerId}).empty()) {
        out.outcome = WalletMove::NoPlayer;
        return out;
    }
    const bool pg = std::string(d.dialect()) == "postgres";
    // The same per-player lock as every coin change, so a fee, a prize and a purchase take turns.
    if (pg) d.exec("SELECT pg_advisory_xact_lock(hashtext('coins'), hashtext($1))", {playerId});
    const auto coins = balanceIn(d, playerId, "Coins", pg);
    const auto gems = balanceIn(d, playerId, "Gems", pg);
    if (!coins || !gems) return out;  // Failed
    out.coins = *coins;
    out.gems = *gems;
    if (!onceKey.empty() &&
        d.exec("INSERT INTO wallet_once (once_key, player_id, coins, gems, at) VALUES ($1, $2, $3, $4, $5)"
               " ON CONFLICT (once_key) DO NOTHING RETURNING once_key",
               {onceKey, playerId, coinsDelta, gemsDelta, at})
            .empty()) {
        out.outcome = WalletMove::AlreadyDone;
        return out;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int64_t coinsAfter = 0, gemsAfter = 0;
    if (__builtin_add_overflow(*coins, coinsDelta, &coinsAfter) || __builtin_add_overflow(*gems, gemsDelta, &gemsAfter) ||
        coinsAfter < 0 || gemsAfter < 0 || (coinsDelta > 0 && coinsAfter > kMax) ||
        (gemsDelta > 0 && gemsAfter > kMax)) {
        out.outcome = WalletMove::Short;
        return out;  // rolled back by the caller: the once key is not spent either
    }
    const std::string upsert =
        "INSERT INTO player_data (player_id, data_key, value, updated_at, is_public) VALUES ($1, $2, $3, $4, 1)"
        " ON CONFLICT (player_id, data_key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at";
    if (coinsDelta != 0) d.exec(upsert, {playerId, std::string("Coins"), std::to_string(coinsAfter), at});
    if (gemsDelta != 0) d.exec(upsert, {playerId, std::string("Gems"), std::to_string(gemsAfter), at});
    out.outcome = WalletMove::Done;
    out.coins = coinsAfter;
    out.gems = gemsAfter;
    return out;
}
}  // namespace

WalletMove SqlStore::moveWallet(const std::string& playerId, std::int64_t coinsDelta, std::int64_t gemsDelta,
                                const std::string& onceKey, Millis at) {
    Lease d(*this);
    Tx tx(d);
    WalletMove out = moveIn(*d, playerId, coinsDelta, gemsDelta, onceKey, at);
    if (out.outcome == WalletMove::Done) tx.commit();
    return out;
}

PackBuy SqlStore::buyPack(const std::string& playerId, const std::string& listKey, int index, std::int64_t price,
                          Millis at) {
    Lease d(*this);
    Tx tx(d);
    PackBuy out;
    const std::string mark = "'" + std::to_string(index) + "'";
    // A move of nothing first: it checks the account and takes the player's lock, so two purchases
    // of one pack take turns and the second finds it owned.
    out.move = moveIn(*d, playerId, 0, 0, "", at);
    if (out.move.outcome != WalletMove::Done) return out;
    const bool pg = std::string(d->dialect()) == "postgres";
    auto rows = d->exec(std::string("SELECT value FROM player_data WHERE player_id = $1 AND data_key = $2") +
                            (pg ? " FOR UPDATE" : ""),
                        {playerId, listKey});
    out.owned = rows.empty() ? std::string() : rows[0][0].value_or("");
    if (out.owned.find(mark) != std::string::npos) {
        out.move.outcome = WalletMove::AlreadyDone;
        return out;
    }
    out.move = moveIn(*d, playerId, -price, 0, "", at);
    if (out.move.outcome != WalletMove::Done) return out;
    out.owned += ";" + mark;
    d->exec(
        "INSERT INTO player_data (player_id, data_key, value, updated_at, is_public) VALUES ($1, $2, $3, $4, 1)"
        " ON CONFLICT (player_id, data_key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        {playerId, listKey, out.owned, at});
    tx.commit();
    return out;
}

namespace {
std::int64_t insertMatch(SqlDriver& d, const std::string& room, const std::vector<std::string>& roster,
                         int firstSeat, std::int64_t fee, Millis at) {
    auto rows = d.exec(
        "INSERT INTO matches (room, roster, first_seat, fee, started_at) VALUES ($1, $2, $3, $4, $5) "
        "RETURNING id",
        {room, nlohmann::json(roster).dump(), std::int64_t{firstSeat}, fee, at});
    return rows.empty() ? 0 : num(rows[0][0]);
}

// The number a match's next step takes, after its steps in either table; 0 when the match has
// no record (its steps are dropped).
std::int64_t nextStepNumber(SqlDriver& d, std::int64_t matchId) {
    auto rows = d.exec(
        "SELECT (SELECT COALESCE(MAX(seq), 0) FROM match_events WHERE match_id = $1),"
        // The last run alone, found by the key: a long match has hundreds.
        " (SELECT first_seq + step_count - 1 FROM match_step_runs WHERE match_id = $1 ORDER BY first_seq DESC"
        " LIMIT 1)"
        " FROM matches WHERE id = $1",
        {matchId});
    if (rows.empty()) return 0;
    return std::max(num(rows[0][0]), num(rows[0][1])) + 1;
}

void insertMatchEvent(SqlDriver& d, std::int64_t matchId, int seat, const std::string& kind,
                      const std::string& payloadJson, Millis at) {
    // The match's one recorder never writes two at once, so the number cannot be taken meanwhile.
    const std::int64_t seq = nextStepNumber(d, matchId);
    if (seq == 0) return;  // unknown: dropped
    d.exec("INSERT INTO match_events (match_id, seq, seat, kind, payload, at) VALUES ($1, $2, $3, $4, $5, $6)",
           {matchId, seq, std::int64_t{seat}, kind, payloadJson, at});
}

// A run of steps as one text: per step "<seat>,<at>,<kind length>,<payload length>:" and then the
// kind and the payload as they are, so no step is quoted or parsed as JSON on its way in or out.
void appendStep(std::string& out, int seat, Millis at, const std::string& kind, const std::string& payload) {
    out += std::to_string(seat);
    out += ',';
    out += std::to_string(at);
    out += ',';
    out += std::to_string(kind.size());
    out += ',';
    out += std::to_string(payload.size());
    out += ':';
    out += kind;
    out += payload;
}

// The steps of one run, numbered from `firstSeq`; false (with what came before it) at anything
// not written by appendStep.
bool decodeStepRun(const std::string& text, std::int64_t firstSeq, std::int64_t count,
                   std::vector<MatchEventRecord>& out) {
    std::size_t at = 0;
    auto number = [&](char end, std::int64_t& v) {
        const std::size_t stop = text.find(end, at);
        if (stop == std::string::npos || stop == at) return false;
        try {
            std::size_t used = 0;
            v = std::stoll(text.substr(at, stop - at), &used);
            if (used != stop - at) return false;
        } catch (const std::exception&) {
            return false;
        }
        at = stop + 1;
        return true;
    };
    for (std::int64_t k = 0; k < count; ++k) {
        std::int64_t seat = 0, when = 0, kindLen = 0, payloadLen = 0;
        if (!number(',', seat) || !number(',', when) || !number(',', kindLen) || !number(':', payloadLen) ||
            kindLen < 0 || payloadLen < 0 || static_cast<std::size_t>(kindLen) > text.size() - at ||
            static_cast<std::size_t>(payloadLen) > text.size() - at - static_cast<std::size_t>(kindLen))
            return false;
        MatchEventRecord e;
        e.seq = static_cast<int>(firstSeq + k);
        e.seat = static_cast<int>(seat);
        e.kind = text.substr(at, static_cast<std::size_t>(kindLen));
        e.payloadJson = text.substr(at + static_cast<std::size_t>(kindLen), static_cast<std::size_t>(payloadLen));
        e.at = when;
        at += static_cast<std::size_t>(kindLen + payloadLen);
        out.push_back(std::move(e));
    }
    return at == text.size();
}

void updateMatchEnd(SqlDriver& d, std::int64_t matchId, const std::vector<std::string>& places,
                    const std::vector<std::int64_t>& prizes, Millis at) {
    d.exec("UPDATE matches SET ended_at = $2, places = $3, prizes = $4 WHERE id = $1",
           {matchId, at, nlohmann::json(places).dump(), nlohmann::json(prizes).dump()});
}
}  // namespace

std::int64_t SqlStore::matchStarted(const std::string& room, const std::vector<std::string>& roster,
                                    int firstSeat, std::int64_t fee, Millis at) {
    Lease d(*this);
    return insertMatch(*d, room, roster, firstSeat, fee, at);
}

void SqlStore::matchEvent(std::int64_t matchId, int seat, const std::string& kind,
                          const std::string& payloadJson, Millis at) {
    Lease d(*this);
    insertMatchEvent(*d, matchId, seat, kind, payloadJson, at);
}

void SqlStore::matchEnded(std::int64_t matchId, const std::vector<std::string>& places,
                          const std::vector<std::int64_t>& prizes, Millis at) {
    Lease d(*this);
    updateMatchEnd(*d, matchId, places, prizes, at);
}

bool SqlStore::writeMatchBatch(std::vector<MatchWrite>& batch) {
    Lease d(*this);
    Tx tx(d);
    std::vector<std::int64_t> made(batch.size(), 0);
    // Each match's steps in the batch go in as one row, in the order they came. `next` is the
    // number its next step takes: 0 when the match has no record (its steps are dropped).
    struct Run {
        std::int64_t first = 0, next = 0;
        std::string steps;
    };
    std::unordered_map<std::int64_t, Run> runs;
    std::vector<std::int64_t> order;  // the matches with runs, as first met
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const MatchWrite& w = batch[i];
        const std::int64_t id = w.startedBy >= 0 && static_cast<std::size_t>(w.startedBy) < i
                                    ? made[static_cast<std::size_t>(w.startedBy)]
                                    : w.matchId;
        switch (w.kind) {
            case MatchWrite::Start:
                made[i] = insertMatch(*d, w.room, w.names, w.seat, w.fee, w.at);
                runs[made[i]] = made[i] ? Run{1, 1, {}} : Run{};
                break;
            case MatchWrite::Step: {
                auto [it, fresh] = runs.try_emplace(id);
                Run& run = it->second;
                if (fresh) run.first = run.next = nextStepNumber(*d, id);
                if (run.next == 0) break;
                if (run.steps.empty()) order.push_back(id);
                appendStep(run.steps, w.seat, w.at, w.stepKind, w.payloadJson);
                ++run.next;
                break;
            }
            case MatchWrite::End:
                updateMatchEnd(*d, id, w.names, w.prizes, w.at);
                break;
        }
    }
    for (std::int64_t id : order) {
        const Run& run = runs[id];
        d->exec("INSERT INTO match_step_runs (match_id, first_seq, step_count, steps) VALUES ($1, $2, $3, $4)",
                {id, run.first, run.next - run.first, run.steps});
    }
    tx.commit();
    // Only once it is kept: a batch that failed leaves every id unset.
    for (std::size_t i = 0; i < batch.size(); ++i) batch[i].madeId = made[i];
    return true;
}

namespace {
template <class T>
std::vector<T> jsonList(const std::optional<std::string>& v) {
    if (!v) return {};
    auto j = nlohmann::json::parse(*v, nullptr, false);
    std::vector<T> out;
    if (!j.is_array()) return out;
    for (auto& e : j)
        if constexpr (std::is_same_v<T, std::string>) {
            if (e.is_string()) out.push_back(e.get<std::string>());
        } else {
            if (e.is_number_integer()) out.push_back(e.get<T>());
        }
    return out;
}
}  // namespace

std::optional<MatchRecord> SqlStore::getMatch(std::int64_t matchId) {
    Lease d(*this, Lease::Read);
    auto rows = d->exec(
        "SELECT id, room, roster, first_seat, fee, started_at, ended_at, places, prizes FROM matches WHERE "
        "id = $1",
        {matchId});
    if (rows.empty()) return std::nullopt;
    const SqlRow& r = rows[0];
    MatchRecord m;
    m.id = num(r[0]);
    m.room = text(r[1]);
    m.roster = jsonList<std::string>(r[2]);
    m.firstSeat = static_cast<int>(num(r[3]));
    m.fee = num(r[4]);
    m.startedAt = num(r[5]);
    m.endedAt = num(r[6]);
    m.places = jsonList<std::string>(r[7]);
    m.prizes = jsonList<std::int64_t>(r[8]);
    for (auto& e :
         d->exec("SELECT seq, seat, kind, payload, at FROM match_events WHERE match_id = $1 ORDER BY seq",
                 {matchId}))
        m.events.push_back(MatchEventRecord{static_cast<int>(num(e[0])), static_cast<int>(num(e[1])),
                                            text(e[2]), text(e[3]), num(e[4])});
    const std::size_t single = m.events.size();
    for (auto& run : d->exec("SELECT first_seq, step_count, steps FROM match_step_runs WHERE match_id = $1"
                           " ORDER BY first_seq",
                           {matchId}))
        if (!decodeStepRun(text(run[2]), num(run[0]), num(run[1]), m.events))
            throw StoreError("match record " + std::to_string(matchId) + " has a damaged run of steps at step " +
                             text(run[0]));
    // Both kinds of row, in the order of their numbers (each kind is in order already).
    if (single > 0 && single < m.events.size())
        std::inplace_merge(m.events.begin(), m.events.begin() + static_cast<std::ptrdiff_t>(single), m.events.end(),
                           [](const MatchEventRecord& a, const MatchEventRecord& b) { return a.seq < b.seq; });
    return m;
}

std::optional<std::int64_t> SqlStore::latestMatchOfRoom(const std::string& room) {
    Lease d(*this, Lease::Read);
    auto rows = d->exec("SELECT MAX(id) FROM matches WHERE room = $1", {room});
    if (rows.empty() || !rows[0][0]) return std::nullopt;
    return num(rows[0][0]);
}

std::size_t SqlStore::deleteMatchesBefore(Millis cutoff) {
    Lease d(*this);
    Tx tx(d);
    d->exec("DELETE FROM match_events WHERE match_id IN (SELECT id FROM matches WHERE started_at < $1)",
            {cutoff});
    d->exec("DELETE FROM match_step_runs WHERE match_id IN (SELECT id FROM matches WHERE started_at < $1)",
            {cutoff});
    auto gone = d->exec("DELETE FROM matches WHERE started_at < $1 RETURNING id", {cutoff}).size();
    tx.commit();
    return gone;
}

void SqlStore::putToken(const std::string& digest, const TokenRecord& t) {
    Lease d(*this);
    d->exec("INSERT INTO tokens (digest, player_id, kind, expires_at) VALUES ($1, $2, $3, $4)",
            {digest, t.playerId, t.kind, t.expiresAt});
}

std::optional<TokenRecord> SqlStore::getToken(const std::string& digest) {
    Lease d(*this, Lease::Read);
    auto rows = d->exec("SELECT player_id, kind, expires_at FROM tokens WHERE digest = $1", {digest});
    if (rows.empty()) return std::nullopt;
    return TokenRecord{text(rows[0][0]), text(rows[0][1]), num(rows[0][2])};
}

void SqlStore::deleteToken(const std::string& digest) {
    Lease d(*this);
    d->exec("DELETE FROM tokens WHERE digest = $1", {digest});
}

std::size_t SqlStore::deleteExpiredTokens(Millis now) {
    Lease d(*this);
    return d->exec("DELETE FROM tokens WHERE expires_at <= $1 RETURNING digest", {now}).size();
}

void SqlStore::addFeedback(const FeedbackRecord& f) {
    Lease d(*this);
    d->exec("INSERT INTO feedback (player_id, topic, message, created_at) VALUES ($1, $2, $3, $4)",
            {f.playerId, f.topic, f.message, f.createdAt});
}

std::vector<FeedbackRecord> SqlStore::listFeedback(std::size_t limit) {
    Lease d(*this, Lease::Read);
    std::vector<FeedbackRecord> out;
    for (auto& r : d->exec("SELECT player_id, topic, message, created_at FROM feedback ORDER BY id LIMIT $1",
                           {static_cast<std::int64_t>(limit)}))
        out.push_back(FeedbackRecord{text(r[0]), text(r[1]), text(r[2]), num(r[3])});
    return out;
}

std::int64_t SqlStore::addMail(const MailRecord& m) {
    Lease d(*this);
    auto rows = d->exec(
        "INSERT INTO mail_outbox (recipient, subject, body, created_at) VALUES ($1, $2, $3, $4) RETURNING id",
        {m.to, m.subject, m.body, m.createdAt});
    return rows.empty() ? 0 : num(rows[0][0]);
}

std::vector<MailRecord> SqlStore::listMail(std::size_t limit) {
    Lease d(*this, Lease::Read);
    std::vector<MailRecord> out;
    for (auto& r :
         d->exec("SELECT id, recipient, subject, body, created_at FROM mail_outbox ORDER BY id LIMIT $1",
                 {static_cast<std::int64_t>(limit)}))
        out.push_back(MailRecord{num(r[0]), text(r[1]), text(r[2]), text(r[3]), num(r[4])});
    return out;
}

std::vector<MailRecord> SqlStore::pendingMail(std::size_t limit) {
    Lease d(*this, Lease::Read);
    std::vector<MailRecord> out;
    for (auto& r : d->exec("SELECT id, recipient, subject, body, created_at FROM mail_outbox"
                           " WHERE finished_at IS NULL ORDER BY id LIMIT $1",
                           {static_cast<std::int64_t>(limit)}))
        out.push_back(MailRecord{num(r[0]), text(r[1]), text(r[2]), text(r[3]), num(r[4])});
    return out;
}

void SqlStore::finishMail(std::int64_t id, Millis at) {
    Lease d(*this);
    d->exec("UPDATE mail_outbox SET finished_at = $2 WHERE id = $1", {id, at});
}

// One real read and one durable write: a trivial query never touches the file, so it would pass
// on a full disk or a read-only file.
void SqlStore::beat(Lease& d) {
    Tx tx(d);
    if (d->exec("UPDATE store_health SET beats = beats + 1 WHERE id = 1 RETURNING beats", {}).empty())
        throw StoreError("the health row is missing", StoreFault::Corrupt);
    tx.commit();
}

StoreHealth SqlStore::health() {
    try {
        Lease d(*this);
        beat(d);
        return {};
    } catch (const StoreError& e) {
        return StoreHealth{false, e.fault, e.what()};
    } catch (const std::exception& e) {
        return StoreHealth{false, StoreFault::Other, e.what()};
    }
}

void SqlStore::verify() {
    Lease d(*this);
    if (dialect_ == "sqlite") {
        auto rows = d->exec("PRAGMA quick_check", {});
        if (rows.empty() || rows[0].empty() || rows[0][0].value_or("") != "ok")
            throw StoreError("the database file is damaged: " + (rows.empty() || rows[0].empty()
                                                                     ? std::string("no answer from the check")
                                                                     : rows[0][0].value_or("")),
                             StoreFault::Corrupt);
    }
    beat(d);
}

}  // namespace zelvo::server
