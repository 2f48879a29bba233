// Accounts: sign-in (custom id, e-mail and password, social token), registration, adding
// credentials, social links, display names, and account recovery.
//
// Every sign-in answers the player id, whether the account was new, and a fresh session token.
// Passwords are stored as argon2id strings; hashing is slow on purpose, so callers on an I/O thread
// run these methods on a worker. Thread-safe: all state is in the Store.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "server/core/config.hpp"
#include "server/core/mailer.hpp"
#include "server/core/social.hpp"
#include "server/core/store.hpp"
#include "server/core/throttle.hpp"
#include "server/core/tokens.hpp"

namespace zelvo::server {

struct SignInResult {
    std::string playerId;
    bool newlyCreated = false;
    std::string sessionToken;
};

class Accounts {
  public:
    Accounts(Store& store, Tokens& tokens, SocialNetwork& social, Mailer& mailer, const Clock& clock,
             const CoreConfig& config);

    // Signs in by a device-made id; creates the account when missing and `create` is set.
    Result<SignInResult> signInWithCustomId(const std::string& customId, bool create);
    // Signs in by e-mail (case-insensitive) and password. Failures back off per address and per
    // `client` (the caller's network address; empty when unknown): LimitExceeded with retryAfter.
    // An unknown address costs a hash check as a known one does, so timing tells nothing.
    Result<SignInResult> signInWithEmail(const std::string& email, const std::string& password,
                                         const std::string& client = "");
    // Signs in by a social-network access token; creates the account when missing and `create` is set.
    Result<SignInResult> signInWithSocial(const std::string& accessToken, bool create);
    // A new account with e-mail and password; `username` is optional (empty).
    Result<SignInResult> registerWithEmail(const std::string& email, const std::string& password,
                                           const std::string& username);
    // Adds user name, e-mail and password to an account that has none yet.
    Status addUsernamePassword(const std::string& playerId, const std::string& username,
                               const std::string& email, const std::string& password);
    // Links the token's social account to `playerId`; with `force`, takes it from another player.
    Status linkSocial(const std::string& playerId, const std::string& accessToken, bool force);
    Status setDisplayName(const std::string& playerId, const std::string& displayName);
    Result<AccountRecord> account(const std::string& playerId);

    // Mails a one-time recovery code to the account with `email`. Past recoveryMailsPerHour for the
    // address or the account, answers as if sent and sends nothing.
    Status sendRecoveryEmail(const std::string& email);
    // Sets a new password with a recovery code; the code is then spent and every session of the
    // account ends.
    Status resetPassword(const std::string& recoveryCode, const std::string& newPassword);

    // The player behind a session token, or nullopt.
    std::optional<std::string> authenticate(const std::string& sessionToken);
    // Ends this one session: its token stops working at once.
    Status logout(const std::string& sessionToken);

    // Password checks made by e-mail sign-ins so far.
    std::uint64_t passwordChecks() const { return passwordChecks_.load(); }

  private:
    Result<SignInResult> signedIn(const std::string& playerId, bool created);
    Result<AccountRecord> create(AccountRecord rec);
    Status checkPassword(const std::string& password) const;
    Result<std::string> hashPassword(const std::string& password) const;
    std::optional<std::string> normalizeEmail(const std::string& email) const;
    bool verifyPassword(const std::string& hash, const std::string& password);
    const std::string& dummyHash();

    Store& store_;
    Tokens& tokens_;
    SocialNetwork& social_;
    Mailer& mailer_;
    const Clock& clock_;
    const CoreConfig& config_;
    FailureThrottle perAccount_, perClient_;
    WindowLimit recoveryMails_;
    std::once_flag dummyOnce_;
    std::string dummyHash_;  // stands in for the hash of an address with no account
    std::atomic<std::uint64_t> passwordChecks_{0};
};

}  // namespace zelvo::server
