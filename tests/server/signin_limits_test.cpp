// Guessing and flooding: failed sign-ins back off per account and per client, an unknown address
// costs a password check as a known one does, recovery mail is rationed, the social stand-in's
// logins back off and its users and tokens are bounded, and the outbox sender retries and gives up.
#include <gtest/gtest.h>

#include <deque>

#include "server/core/mail_sender.hpp"
#include "server/core_fixture.hpp"

namespace zelvo::server {
namespace {

using test::CoreWorld;

constexpr const char* kClient = "203.0.113.7";

Result<SignInResult> signIn(CoreWorld& w, const std::string& email, const std::string& pw,
                            const std::string& client = kClient) {
    return w.backend->signInWithEmail(email, pw, client);
}

// Known and unknown addresses are throttled alike, so the limit tells nothing about which exist.
TEST(SignInLimits, WrongPasswordsBackOffPerAccountAndEvenTheRightOneWaits) {
    for (std::string email : {"ana@example.org", "nobody@example.org"}) {
        SCOPED_TRACE(email);
        CoreWorld w;
        w.backend->registerWithEmail("ana@example.org", "secret1", "").value();
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(signIn(w, email, "guess").error().code, ErrorCode::WrongCredentials);
        auto refused = signIn(w, email, "secret1");
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, ErrorCode::LimitExceeded);
        EXPECT_EQ(refused.error().retryAfter, 1000);
        // Each failure past the free ones doubles the wait.
        w.clock.advance(1000);
        EXPECT_EQ(signIn(w, email, "guess").error().code, ErrorCode::WrongCredentials);
        EXPECT_EQ(signIn(w, email, "secret1").error().retryAfter, 2000);
        w.clock.advance(2000);
        if (email == "ana@example.org") {
            ASSERT_TRUE(signIn(w, email, "secret1").ok());
            // The success cleared the account's count: five free failures again.
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(signIn(w, email, "x").error().code, ErrorCode::WrongCredentials);
            EXPECT_EQ(signIn(w, email, "x").error().code, ErrorCode::LimitExceeded);
        }
        // Another address is not held by this one's failures.
        EXPECT_EQ(signIn(w, "other@example.org", "guess", "198.51.100.1").error().code,
                  ErrorCode::WrongCredentials);
    }
}

TEST(SignInLimits, TheWaitHasACeilingAndAQuietAccountStartsAfresh) {
    CoreWorld w;
    w.backend->registerWithEmail("ana@example.org", "secret1", "").value();
    Millis longest = 0;
    for (int i = 0; i < 30; ++i) {
        auto r = signIn(w, "ana@example.org", "guess", "");
        if (!r.ok() && r.error().code == ErrorCode::LimitExceeded) {
            longest = std::max(longest, r.error().retryAfter);
            w.clock.advance(r.error().retryAfter);
        }
    }
    EXPECT_EQ(longest, BackoffRule{}.maxDelay);
    w.clock.advance(BackoffRule{}.forgetAfter);
    EXPECT_TRUE(signIn(w, "ana@example.org", "secret1", "").ok());
}

// One client spraying guesses over many addresses is held, though no address reached its limit;
// its own good sign-in does not clear that, and other clients go on.
TEST(SignInLimits, OneClientGuessingAcrossAddressesIsHeld) {
    CoreWorld w;
    w.backend->registerWithEmail("me@example.org", "secret1", "").value();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(signIn(w, "u" + std::to_string(i) + "@example.org", "guess").error().code,
                  ErrorCode::WrongCredentials);
    EXPECT_EQ(signIn(w, "me@example.org", "secret1").error().code, ErrorCode::LimitExceeded);
    EXPECT_EQ(signIn(w, "u99@example.org", "guess").error().code, ErrorCode::LimitExceeded);
    EXPECT_TRUE(signIn(w, "me@example.org", "secret1", "198.51.100.1").ok());
    w.clock.advance(1000);
    EXPECT_TRUE(signIn(w, "me@example.org", "secret1").ok());
    EXPECT_EQ(signIn(w, "u98@example.org", "guess").error().code, ErrorCode::WrongCredentials);
    EXPECT_EQ(signIn(w, "u97@example.org", "guess").error().code, ErrorCode::LimitExceeded);
}

// The answer's timing must not tell a registered address from an unknown one: both check a hash.
TEST(SignInLimits, AnUnknownAddressCostsAPasswordCheckAsAKnownOneDoes) {
    CoreWorld w;
    w.backend->registerWithEmail("ana@example.org", "secret1", "").value();
    auto& accounts = w.backend->accounts();
    for (const char* email : {"ana@example.org", "nobody@example.org"}) {
        auto before = accounts.passwordChecks();
        EXPECT_EQ(signIn(w, email, "guess", "").error().code, ErrorCode::WrongCredentials);
        EXPECT_EQ(accounts.passwordChecks(), before + 1) << email;
    }
    // A throttled attempt checks nothing at all.
    for (int i = 0; i < 5; ++i) signIn(w, "nobody@example.org", "guess", "");
    auto before = accounts.passwordChecks();
    EXPECT_EQ(signIn(w, "nobody@example.org", "guess", "").error().code, ErrorCode::LimitExceeded);
    EXPECT_EQ(accounts.passwordChecks(), before);
}

// A flood of recovery requests for one address mails it a few times an hour; every request hears
// the same answer as one that was sent.
TEST(RecoveryLimits, AFloodMailsAFewTimesAnHourAndAnswersAlike) {
    CoreWorld w;
    w.backend->registerWithEmail("ana@example.org", "secret1", "").value();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(w.backend->sendRecoveryEmail("Ana@Example.org").ok()) << i;
    EXPECT_EQ(w.store.listMail(1000).size(), 3u);
    EXPECT_EQ(w.backend->sendRecoveryEmail("nobody@example.org").error().code, ErrorCode::NotFound);
    w.clock.advance(3600LL * 1000);
    ASSERT_TRUE(w.backend->sendRecoveryEmail("ana@example.org").ok());
    EXPECT_EQ(w.store.listMail(1000).size(), 4u);
}

TEST(SocialStandInLimits, FailedLoginsBackOffPerUserAndPerClient) {
    ManualClock clock;
    SocialStandIn social(clock);
    ASSERT_TRUE(social.createUser("1001", "Rana", "", "secret1").ok());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(social.login("1001", "guess", {}, kClient).error().code, ErrorCode::WrongCredentials);
    auto held = social.login("1001", "secret1", {}, "198.51.100.1");
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error().code, ErrorCode::LimitExceeded);
    EXPECT_EQ(held.error().retryAfter, 1000);
    clock.advance(1000);
    EXPECT_TRUE(social.login("1001", "secret1", {}, kClient).ok());
    // Unknown users count against the client as well.
    for (int i = 0; i < 15; ++i) social.login("ghost" + std::to_string(i), "guess", {}, kClient);
    EXPECT_EQ(social.login("1001", "secret1", {}, kClient).error().code, ErrorCode::LimitExceeded);
    EXPECT_TRUE(social.login("1001", "secret1", {}, "198.51.100.1").ok());
}

TEST(SocialStandInLimits, UsersAreCappedAndExpiredTokensLeave) {
    ManualClock clock;
    SocialConfig cfg;
    cfg.maxUsers = 2;
    cfg.tokenTtl = 60'000;
    SocialStandIn social(clock, cfg);
    ASSERT_TRUE(social.createUser("a", "A", "", "secret1").ok());
    ASSERT_TRUE(social.createUser("", "B", "", "secret1").ok());
    auto third = social.createUser("", "C", "", "secret1");
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().code, ErrorCode::LimitExceeded);
    EXPECT_EQ(social.userCount(), 2u);

    std::string first = social.login("a", "secret1", {}).value()["accessToken"];
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(social.login("a", "secret1", {}).ok());
    EXPECT_EQ(social.tokenCount(), 10u);
    clock.advance(60'000);
    EXPECT_FALSE(social.verifyToken(first));
    ASSERT_TRUE(social.login("a", "secret1", {}).ok());
    EXPECT_EQ(social.tokenCount(), 1u);
}

// A relay that fails the first `failures` sends, then takes everything.
struct FlakyRelay final : Mailer {
    int failures = 0;
    std::vector<MailMessage> sent;
    Status send(const MailMessage& m) override {
        if (failures > 0) {
            --failures;
            return makeError(ErrorCode::Unavailable, "relay down");
        }
        sent.push_back(m);
        return Ok{};
    }
};

TEST(OutboxSender, SendsWhatIsPendingRetriesLaterAndGivesUp) {
    ManualClock clock;
    SqliteStore store(":memory:");
    FlakyRelay relay;
    MailSenderConfig cfg;
    cfg.maxAttempts = 3;
    cfg.retryDelay = 60'000;
    cfg.maxAge = 3600LL * 1000;
    OutboxSender sender(store, relay, clock, cfg);
    OutboxMailer outbox(store, clock);

    ASSERT_TRUE(outbox.send({"a@example.org", "s", "b"}).ok());
    relay.failures = 1;
    EXPECT_EQ(sender.sendDue(), 0u);
    EXPECT_EQ(sender.sendDue(), 0u);  // not before its retry is due
    clock.advance(60'000);
    EXPECT_EQ(sender.sendDue(), 1u);
    ASSERT_EQ(relay.sent.size(), 1u);
    EXPECT_EQ(relay.sent[0].to, "a@example.org");
    EXPECT_TRUE(store.pendingMail(10).empty());
    EXPECT_EQ(store.listMail(10).size(), 1u);  // still there for the operator

    // A relay that stays down: given up after maxAttempts; a mail older than maxAge is not tried.
    ASSERT_TRUE(outbox.send({"b@example.org", "s", "b"}).ok());
    relay.failures = 100;
    for (int i = 0; i < 3; ++i, clock.advance(60'000)) sender.sendDue();
    EXPECT_TRUE(store.pendingMail(10).empty());
    ASSERT_TRUE(outbox.send({"c@example.org", "s", "b"}).ok());
    clock.advance(cfg.maxAge + 1);
    relay.failures = 0;
    EXPECT_EQ(sender.sendDue(), 0u);
    EXPECT_TRUE(store.pendingMail(10).empty());
    EXPECT_EQ(relay.sent.size(), 1u);
}

}  // namespace
}  // namespace zelvo::server
