// Account flows over the Store.
#include "server/core/accounts.hpp"

#include <sodium.h>

#include <algorithm>

namespace zelvo::server {

// Creates player accounts, signs players in by custom id, by e-mail and password or by social
// token, adds further ways to sign in later, and handles password recovery. Each successful
// sign-in or registration ends in signedIn, which issues the session token that authenticate
// checks afterwards. Input is checked first, then the store is asked, and the store's answer to a
// write settles clashes, because an earlier lookup may be out of date by then. Password hashes
// come from libsodium, and separate throttles count failed sign-ins and recovery mails. The small
// mailer here keeps messages in the store.
Status OutboxMailer::send(const MailMessage& mail) {
    try {
        store_.addMail(MailRecord{0, mail.to, mail.subject, mail.body, clock_.now()});
    } catch (const StoreError& e) {
        // A StoreError becomes a status here, so callers of send see an ordinary failure and not
        // an exception.
        return makeError(ErrorCode::Unavailable, "the outbox could not keep the mail");
    }
    // Runs only after addMail has returned, so the callback never hears of a mail the store failed
    // to keep. It is optional, and it sits outside the try, so its own exceptions are not reported
    // as a store failure.
    if (kept_) kept_();
    return Ok{};
}

namespace {
// Bounds the random player ids create tries; after the eighth clash in a row it gives up with
// Internal.
constexpr int kIdAttempts = 8;

// Shared by the early lookup and the store's refusal in addUsernamePassword, so both give the same
// answer.
Error hasCredentials() {
    return makeError(ErrorCode::AlreadyExists, "this account already has an e-mail address and password");
}

// The words complete "that ... is already taken" in the error messages. The switch has no default,
// so compilers can warn when a new key lacks a case.
const char* keyName(AccountKey k) {
    switch (k) {
        case AccountKey::PlayerId:
            return "player id";
        case AccountKey::CustomId:
            return "custom id";
        case AccountKey::Email:
            return "e-mail address";
        case AccountKey::Username:
            return "user name";
        case AccountKey::SocialId:
            return "social account";
    }
    return "field";
}
}  // namespace

// perAccount_ is keyed by the normalized address and perClient_ by the caller's client string. The
// recovery window is 3600 * 1000 = 3,600,000 ms, one hour.
Accounts::Accounts(Store& store, Tokens& tokens, SocialNetwork& social, Mailer& mailer, const Clock& clock,
                   const CoreConfig& config)
    : store_(store),
      tokens_(tokens),
      social_(social),
      mailer_(mailer),
      clock_(clock),
      config_(config),
      perAccount_(clock, config.signInPerAccount, config.maxThrottledKeys),
      perClient_(clock, config.signInPerClient, config.maxThrottledKeys),
      recoveryMails_(clock, config.recoveryMailsPerHour, 3600LL * 1000, config.maxThrottledKeys) {}

// Does not check that the player exists; callers pass an id that a lookup or create has just
// returned.
Result<SignInResult> Accounts::signedIn(const std::string& playerId, bool created) {
    return SignInResult{playerId, created, tokens_.issue(playerId, "session", config_.sessionTtl)};
}

// The caller fills in the identifying fields, and this adds the time, the player id and, if
// missing, a display name. The store judges uniqueness on insert, and the completed copy is
// returned.
Result<AccountRecord> Accounts::create(AccountRecord rec) {
    rec.createdAt = clock_.now();
    for (int i = 0; i < kIdAttempts; ++i) {
        rec.playerId = randomId(8, true);
        if (rec.displayName.empty()) rec.displayName = rec.playerId;
        auto clash = store_.createAccount(rec);
        if (!clash) {
            // The starting balances come from the server: the game no longer writes one. Both are
            // there from the start, so no reader falls back on a default of its own.
            store_.putPlayerData(rec.playerId,
                                 {{"Coins", DataEntry{std::to_string(config_.startingCoins), rec.createdAt, true}},
                                  {"Gems", DataEntry{"0", rec.createdAt, true}}});
            return rec;
        }
        // Only a player id clash is worth another round, since the next round draws a new id. A
        // taken custom id, address, user name or social account would clash again.
        if (*clash != AccountKey::PlayerId)
            return makeError(ErrorCode::AlreadyExists,
                             std::string("that ") + keyName(*clash) + " is already taken");
        // Drops the name borrowed from the rejected id. Otherwise an account that got its id on
        // the second try would display the first one.
        if (rec.displayName == rec.playerId) rec.displayName.clear();
    }
    return makeError(ErrorCode::Internal, "could not allocate a player id");
}

// Both limits are inclusive and count bytes, so an accented letter in UTF-8 takes two.
Status Accounts::checkPassword(const std::string& password) const {
    if (password.size() < config_.minPasswordLength || password.size() > config_.maxPasswordLength)
        return makeError(ErrorCode::InvalidInput,
                         "the password must have " + std::to_string(config_.minPasswordLength) + " to " +
                             std::to_string(config_.maxPasswordLength) + " characters");
    return Ok{};
}

// The result is a NUL-terminated string that carries its own salt and cost settings. Hashes made
// earlier therefore still verify after the configured limits change.
Result<std::string> Accounts::hashPassword(const std::string& password) const {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), config_.pwOpsLimit, config_.pwMemLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return makeError(ErrorCode::Unavailable, "out of memory while hashing the password");
    return std::string(out);
}

// Gives signInWithEmail something to verify against when there is no stored hash. Concurrent first
// callers wait in call_once until the string is written, and it does not change afterwards.
const std::string& Accounts::dummyHash() {
    // Made once, at the configured cost, so checking it takes as long as checking a real one.
    std::call_once(dummyOnce_, [this] {
        auto h = hashPassword(randomHex(16));
        if (h) dummyHash_ = h.value();
    });
    return dummyHash_;
}

// An account without a password has an empty hash, which matches nothing. libsodium returns 0 for
// a match and reads the cost from the hash itself.
bool Accounts::verifyPassword(const std::string& hash, const std::string& password) {
    ++passwordChecks_;
    return !hash.empty() && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Returns the lower-cased form used for lookups, storage and throttle keys, so spellings that
// differ only in ASCII case mean one account.
std::optional<std::string> Accounts::normalizeEmail(const std::string& email) const {
    // A sanity check, not a full address grammar: one '@' with text on both sides, a dot in the
    // domain, no blanks or control characters. The game applies its own stricter pattern.
    if (email.empty() || !isCleanText(email, config_.maxEmailLength)) return std::nullopt;
    auto at = email.find('@');
    if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos)
        return std::nullopt;
    std::string domain = email.substr(at + 1);
    // A domain of "a.b" passes, while "a", ".a" and "a." are refused.
    if (domain.empty() || domain.find('.') == std::string::npos || domain.front() == '.' ||
        domain.back() == '.')
        return std::nullopt;
    if (email.find(' ') != std::string::npos) return std::nullopt;
    std::string lower = email;
    // std::tolower needs a value in unsigned char range, hence the parameter type. Bytes from 0x80
    // up stay as they are, so UTF-8 sequences are not broken: 0x41 becomes 0x61, 0xC3 stays 0xC3.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    return lower;
}

Result<SignInResult> Accounts::signInWithCustomId(const std::string& customId, bool createIfMissing) {
    if (customId.empty() || !isCleanText(customId, config_.maxIdLength))
        return makeError(
            ErrorCode::InvalidInput,
            "customId must be 1 to " + std::to_string(config_.maxIdLength) + " characters of text");
    if (auto acc = store_.findAccount(AccountKey::CustomId, customId)) return signedIn(acc->playerId, false);
    if (!createIfMissing) return makeError(ErrorCode::NotFound, "no account with that custom id");
    AccountRecord rec;
    rec.customId = customId;
    auto made = create(rec);
    if (!made) {
        // Two first sign-ins of the same device can race; the loser signs into the winner's account.
        if (made.error().code == ErrorCode::AlreadyExists)
            if (auto acc = store_.findAccount(AccountKey::CustomId, customId))
                return signedIn(acc->playerId, false);
        // Reached for any other failure, and also when the second lookup finds no account after a
        // clash.
        return made.error();
    }
    return signedIn(made->playerId, true);
}

// The order matters: form checks, throttle, lookup, hash, then counting. An empty client means
// only the per-address limit applies.
Result<SignInResult> Accounts::signInWithEmail(const std::string& email, const std::string& password,
                                               const std::string& client) {
    auto norm = normalizeEmail(email);
    if (!norm) return makeError(ErrorCode::InvalidInput, "that is not an e-mail address");
    if (password.empty() || password.size() > config_.maxPasswordLength)
        return makeError(ErrorCode::InvalidInput, "password missing or too long");
    // A waiting key is refused before any hashing, so guessing costs the guesser and not us.
    Millis wait = perAccount_.retryAfter(*norm);
    // The longer wait wins, so the caller is not told to come back while the other limit still
    // holds.
    if (!client.empty()) wait = std::max(wait, perClient_.retryAfter(client));
    if (wait > 0) {
        // Rounds milliseconds up to whole seconds: 1 gives 1, 1000 gives 1 and 1001 gives 2. Plain
        // division would announce 0 s for a short wait.
        Error e = makeError(ErrorCode::LimitExceeded, "too many failed sign-ins; try again in " +
                                                          std::to_string((wait + 999) / 1000) + " s");
        e.retryAfter = wait;
        return e;
    }
    auto acc = store_.findAccount(AccountKey::Email, *norm);
    // The same answer, and the same work, for an unknown address and a wrong password.
    bool hasHash = acc && !acc->passwordHash.empty();
    // verifyPassword must stay left of the && so that it runs even without a stored hash. The
    // hasHash on the right keeps a match with the dummy from counting, and it guarantees that acc
    // is set when match is true.
    bool match = verifyPassword(hasHash ? acc->passwordHash : dummyHash(), password) && hasHash;
    if (!match) {
        // Counted for unknown addresses too, so being throttled does not show whether an account
        // exists.
        perAccount_.failed(*norm);
        if (!client.empty()) perClient_.failed(client);
        return makeError(ErrorCode::WrongCredentials, "wrong e-mail address or password");
    }
    // The client's count stays: one account of its own must not clear its guesses at others.
    perAccount_.succeeded(*norm);
    return signedIn(acc->playerId, false);
}

Result<SignInResult> Accounts::signInWithSocial(const std::string& accessToken, bool createIfMissing) {
    if (accessToken.empty() || !isCleanText(accessToken, 1024))
        return makeError(ErrorCode::InvalidInput, "accessToken missing or too long");
    auto session = social_.verifyToken(accessToken);
    if (!session) return makeError(ErrorCode::Unauthorized, "the social network refused the access token");
    // The account is found by the user id the network reports, not by the token, so a new token
    // for the same user leads to the same account.
    if (auto acc = store_.findAccount(AccountKey::SocialId, session->userId))
        return signedIn(acc->playerId, false);
    if (!createIfMissing)
        return makeError(ErrorCode::NotFound, "no account is linked to that social account");
    AccountRecord rec;
    rec.socialId = session->userId;
    auto made = create(rec);
    if (!made) {
        // The same race as in signInWithCustomId: if another request linked this social id first,
        // use its account.
        if (made.error().code == ErrorCode::AlreadyExists)
            if (auto acc = store_.findAccount(AccountKey::SocialId, session->userId))
                return signedIn(acc->playerId, false);
        return made.error();
    }
    return signedIn(made->playerId, true);
}

Result<SignInResult> Accounts::registerWithEmail(const std::string& email, const std::string& password,
                                                 const std::string& username) {
    auto norm = normalizeEmail(email);
    if (!norm) return makeError(ErrorCode::InvalidInput, "that is not an e-mail address");
    if (auto s = checkPassword(password); !s) return s.error();
    if (!isCleanName(username, config_.maxNameLength))
        return makeError(ErrorCode::InvalidInput, "username too long or not text");
    auto hash = hashPassword(password);
    if (!hash) return hash.error();
    AccountRecord rec;
    rec.email = *norm;
    rec.username = username;
    rec.passwordHash = hash.value();
    auto made = create(rec);
    // Unlike the custom id flow, a clash is not turned into a sign-in, since that would open an
    // existing account without checking its password.
    if (!made) return made.error();
    return signedIn(made->playerId, true);
}

// Gives an existing account, such as one made from a custom id, an e-mail address and password. It
// adds them once and does not replace them.
Status Accounts::addUsernamePassword(const std::string& playerId, const std::string& username,
                                     const std::string& email, const std::string& password) {
    auto norm = normalizeEmail(email);
    if (!norm) return makeError(ErrorCode::InvalidInput, "that is not an e-mail address");
    if (auto s = checkPassword(password); !s) return s.error();
    if (username.empty() || !isCleanName(username, config_.maxNameLength))
        return makeError(
            ErrorCode::InvalidInput,
            "username must be 1 to " + std::to_string(config_.maxNameLength) + " characters of text");
    // A cheap early answer before the slow hash; the store decides again when it writes.
    auto acc = store_.findAccount(AccountKey::PlayerId, playerId);
    if (!acc) return makeError(ErrorCode::NotFound, "no such account");
    if (!acc->email.empty() || !acc->passwordHash.empty()) return hasCredentials();
    auto hash = hashPassword(password);
    if (!hash) return hash.error();
    auto w = store_.addCredentials(playerId, *norm, username, hash.value());
    switch (w.outcome) {
        case AccountWrite::Done:
            // Granted only after the write is Done. The label differs from the one in linkSocial,
            // so the two rewards are kept apart.
            store_.grantOnce(playerId, "linkEmail", config_.linkRewardCoins, clock_.now());
            return Ok{};
        case AccountWrite::NoAccount:
            return makeError(ErrorCode::NotFound, "no such account");
        case AccountWrite::Refused:
            return hasCredentials();
        // Leaves the switch for the message below, which names the field in w.key.
        case AccountWrite::Clash:
            break;
    }
    return makeError(ErrorCode::AlreadyExists, std::string("that ") + keyName(w.key) + " is already taken");
}

Status Accounts::linkSocial(const std::string& playerId, const std::string& accessToken, bool force) {
    if (accessToken.empty() || !isCleanText(accessToken, 1024))
        return makeError(ErrorCode::InvalidInput, "accessToken missing or too long");
    auto session = social_.verifyToken(accessToken);
    if (!session) return makeError(ErrorCode::Unauthorized, "the social network refused the access token");
    // Moving a link clears the old holder and sets the new one in one transaction, so no crash can
    // leave the social account linked to nobody.
    auto w = store_.linkSocialId(playerId, session->userId, force);
    switch (w.outcome) {
        case AccountWrite::Done:
            // Once per account, however often a link is lost and made again.
            store_.grantOnce(playerId, "linkSocial", config_.linkRewardCoins, clock_.now());
            return Ok{};
        case AccountWrite::NoAccount:
            return makeError(ErrorCode::NotFound, "no such account");
        case AccountWrite::Refused:
        case AccountWrite::Clash:
            break;
    }
    return makeError(ErrorCode::Conflict, "that social account is linked to another player");
}

// Display names are not tested for being unique here, unlike the keys that create reports as
// taken.
Status Accounts::setDisplayName(const std::string& playerId, const std::string& displayName) {
    if (displayName.empty() || !isCleanName(displayName, config_.maxNameLength))
        return makeError(
            ErrorCode::InvalidInput,
            "displayName must be 1 to " + std::to_string(config_.maxNameLength) + " characters of text");
    if (!store_.setDisplayName(playerId, displayName).ok())
        return makeError(ErrorCode::NotFound, "no such account");
    return Ok{};
}

// The record includes the password hash, so callers should pick out the fields they pass on.
Result<AccountRecord> Accounts::account(const std::string& playerId) {
    auto acc = store_.findAccount(AccountKey::PlayerId, playerId);
    if (!acc) return makeError(ErrorCode::NotFound, "no such account");
    return *acc;
}

Status Accounts::sendRecoveryEmail(const std::string& email) {
    auto norm = normalizeEmail(email);
    if (!norm) return makeError(ErrorCode::InvalidInput, "that is not an e-mail address");
    auto acc = store_.findAccount(AccountKey::Email, *norm);
    if (!acc) return makeError(ErrorCode::NotFound, "no account has that e-mail address");
    // Over the limit the caller hears the same as for a mail sent: the owner's inbox is not to be
    // flooded, and the answer must not tell a limited address from another.
    if (!recoveryMails_.take({"account:" + acc->playerId, "address:" + *norm})) return Ok{};
    // Issued after the limit check, so a request over the limit creates no code.
    std::string code = tokens_.issue(acc->playerId, "recovery", config_.recoveryTtl);
    MailMessage mail;
    // Goes to the address stored with the account, not to the text the caller typed.
    mail.to = acc->email;
    mail.subject = "Zelvo account recovery";
    mail.body = "Someone asked to reset the password of your Zelvo account.\n\n";
    if (!config_.recoveryUrl.empty())
        mail.body += "Open " + config_.recoveryUrl + "?code=" + code + " to choose a new password.\n";
    else
        mail.body += "Your recovery code: " + code + "\n";
    // recoveryTtl is in milliseconds, so 1,800,000 reads as 30 minutes; a part of a minute is
    // dropped.
    mail.body += "\nThe code works once and expires in " + std::to_string(config_.recoveryTtl / 60000) +
                 " minutes. If you did not ask for this, ignore this mail.\n";
    return mailer_.send(mail);
}

Status Accounts::resetPassword(const std::string& recoveryCode, const std::string& newPassword) {
    // An early check that spares the slow hash for a bad code. The code is spent only in the store
    // call below, so a password of the wrong length does not use it up.
    auto playerId = tokens_.check(recoveryCode, "recovery");
    if (!playerId) return makeError(ErrorCode::Unauthorized, "the recovery code is wrong, spent or expired");
    if (auto s = checkPassword(newPassword); !s) return s.error();
    auto hash = hashPassword(newPassword);
    if (!hash) return hash.error();
    // Spending the code, the new hash and the end of the account's sessions are one transaction;
    // of several resets with one code, the one whose delete removed it is the only one applied.
    auto spentBy = store_.resetPassword(tokenDigest(recoveryCode), hash.value(), clock_.now());
    if (!spentBy) return makeError(ErrorCode::Unauthorized, "the recovery code is wrong, spent or expired");
    // Done only after the store has accepted the reset, so a refused one leaves the player signed
    // in. The id is the one the store returned for the spent code.
    tokens_.forgetPlayer(*spentBy, "recovery");
    tokens_.forgetPlayer(*spentBy, "session");
    return Ok{};
}

// Asks for the kind "session", which signedIn issues; recovery codes are issued under a kind of
// their own.
std::optional<std::string> Accounts::authenticate(const std::string& sessionToken) {
    return tokens_.check(sessionToken, "session");
}

// Revokes just the given token, where resetPassword drops tokens by player. Checking first means a
// token that is not a live session gets Unauthorized, not a success.
Status Accounts::logout(const std::string& sessionToken) {
    if (!authenticate(sessionToken))
        return makeError(ErrorCode::Unauthorized, "missing, wrong or expired session token");
    tokens_.revoke(sessionToken);
    return Ok{};
}

}  // namespace zelvo::server
