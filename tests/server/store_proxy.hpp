// A Store that forwards every call to another and runs a hook before each one: a test puts
// another operation between two steps of a slow one, or makes the process "die" at a step (the
// hook throws, and every later call throws too, as nothing runs after a SIGKILL).
#pragma once

#include <functional>
#include <string>

#include "server/core/store.hpp"

namespace zelvo::server::test {

// Puts a single checkpoint, step(), in front of a Store held by reference. An override counts its
// call there, lets the hook run, and only then reaches the inner store, whose answer goes back
// unchanged. The exceptions are kind() and health(), which go straight through, and
// writeMatchBatch(), which takes the step only while forwardBatches is set. A hook that throws
// therefore leaves the inner store as the calls before it made it, and the exception passes to the
// caller in place of a result.
class StoreProxy final : public Store {
  public:
    // Takes no ownership: the inner store must outlive the proxy. A test can keep using it
    // directly, past the hook and the count, to see what a stopped operation left behind.
    explicit StoreProxy(Store& inner) : inner_(inner) {}

    // Called with the method's name before the call is forwarded; may throw StoreError.
    std::function<void(const char* method)> before;
    // The number of calls seen so far.
    int calls() const { return calls_; }
    // Whether match batches reach the inner store (else the proxy cannot write them together).
    bool forwardBatches = false;

    // The comma operator evaluates step() first, drops its 0 and yields the inner call's result,
    // so the order is fixed by the language. If step() throws, the right-hand side is never
    // evaluated. The other forwarding methods rely on the same form.
    std::optional<AccountKey> createAccount(const AccountRecord& a) override {
        return step("createAccount"), inner_.createAccount(a);
    }
    std::optional<AccountRecord> findAccount(AccountKey k, const std::string& v) override {
        return step("findAccount"), inner_.findAccount(k, v);
    }
    std::optional<AccountKey> updateAccount(const AccountRecord& a) override {
        return step("updateAccount"), inner_.updateAccount(a);
    }
    // In a void method the same comma expression stands as a plain statement, since there is no
    // result to hand back.
    void clearSocialId(const std::string& s) override { step("clearSocialId"), inner_.clearSocialId(s); }
    AccountWrite setDisplayName(const std::string& p, const std::string& n) override {
        return step("setDisplayName"), inner_.setDisplayName(p, n);
    }
    AccountWrite addCredentials(const std::string& p, const std::string& e, const std::string& u,
                                const std::string& h) override {
        return step("addCredentials"), inner_.addCredentials(p, e, u, h);
    }
    AccountWrite linkSocialId(const std::string& p, const std::string& s, bool t) override {
        return step("linkSocialId"), inner_.linkSocialId(p, s, t);
    }
    std::optional<std::string> resetPassword(const std::string& d, const std::string& h,
                                             Millis now) override {
        return step("resetPassword"), inner_.resetPassword(d, h, now);
    }
    PlayerDataMap getPlayerData(const std::string& p) override {
        return step("getPlayerData"), inner_.getPlayerData(p);
    }
    void putPlayerData(const std::string& p, const PlayerDataMap& c) override {
        step("putPlayerData"), inner_.putPlayerData(p, c);
    }
    FriendAdd addFriend(const std::string& p, const std::string& f, Millis at, std::size_t max) override {
        return step("addFriend"), inner_.addFriend(p, f, at, max);
    }
    bool removeFriend(const std::string& p, const std::string& f) override {
        return step("removeFriend"), inner_.removeFriend(p, f);
    }
    std::vector<std::string> listFriends(const std::string& p) override {
        return step("listFriends"), inner_.listFriends(p);
    }
    BlockAdd addBlock(const std::string& p, const std::string& b, Millis at, std::size_t max) override {
        return step("addBlock"), inner_.addBlock(p, b, at, max);
    }
    bool removeBlock(const std::string& p, const std::string& b) override {
        return step("removeBlock"), inner_.removeBlock(p, b);
    }
    std::vector<std::string> listBlocks(const std::string& p) override {
        return step("listBlocks"), inner_.listBlocks(p);
    }
    std::int64_t addReport(const ReportRecord& r) override { return step("addReport"), inner_.addReport(r); }
    std::vector<ReportRecord> listReports(std::size_t n) override {
        return step("listReports"), inner_.listReports(n);
    }
    CoinGrant grantCoins(const std::string& p, std::int64_t amount, Millis at) override {
        return step("grantCoins"), inner_.grantCoins(p, amount, at);
    }
    // The whole charge is one step however many players it covers. A hook can run before all of
    // it, but not between two players' fees.
    FeeCharge chargeEntryFees(const std::string& room, const std::vector<std::string>& players, std::int64_t fee,
                              Millis at) override {
        return step("chargeEntryFees"), inner_.chargeEntryFees(room, players, fee, at);
    }
    Settlement payPrizes(std::int64_t id, const std::vector<std::pair<std::string, std::int64_t>>& prizes,
                         Millis at) override {
        return step("payPrizes"), inner_.payPrizes(id, prizes, at);
    }
    std::vector<std::int64_t> refundUnsettled(Millis before, Millis at) override {
        return step("refundUnsettled"), inner_.refundUnsettled(before, at);
    }
    CoinGrant rewardResultShare(const std::string& p, std::int64_t amount, Millis at) override {
        return step("rewardResultShare"), inner_.rewardResultShare(p, amount, at);
    }
    CoinGrant grantOnce(const std::string& p, const std::string& kind, std::int64_t amount, Millis at) override {
        return step("grantOnce"), inner_.grantOnce(p, kind, amount, at);
    }
    WalletMove moveWallet(const std::string& p, std::int64_t coins, std::int64_t gems, const std::string& once,
                          Millis at) override {
        return step("moveWallet"), inner_.moveWallet(p, coins, gems, once, at);
    }
    PackBuy buyPack(const std::string& p, const std::string& list, int index, std::int64_t price, Millis at) override {
        return step("buyPack"), inner_.buyPack(p, list, index, price, at);
    }
    std::int64_t matchStarted(const std::string& room, const std::vector<std::string>& roster, int first,
                              std::int64_t fee, Millis at) override {
        return step("matchStarted"), inner_.matchStarted(room, roster, first, fee, at);
    }
    // Steps that a caller writes one at a time each pass the hook here, while a forwarded batch
    // passes it once for all its writes.
    void matchEvent(std::int64_t id, int seat, const std::string& kind, const std::string& payload,
                    Millis at) override {
        step("matchEvent"), inner_.matchEvent(id, seat, kind, payload, at);
    }
    void matchEnded(std::int64_t id, const std::vector<std::string>& places,
                    const std::vector<std::int64_t>& prizes, Millis at) override {
        step("matchEnded"), inner_.matchEnded(id, places, prizes, at);
    }
    std::optional<MatchRecord> getMatch(std::int64_t id) override {
        return step("getMatch"), inner_.getMatch(id);
    }
    std::optional<std::int64_t> latestMatchOfRoom(const std::string& room) override {
        return step("latestMatchOfRoom"), inner_.latestMatchOfRoom(room);
    }
    std::size_t deleteMatchesBefore(Millis cutoff) override {
        return step("deleteMatchesBefore"), inner_.deleteMatchesBefore(cutoff);
    }
    void putToken(const std::string& d, const TokenRecord& t) override {
        step("putToken"), inner_.putToken(d, t);
    }
    std::optional<TokenRecord> getToken(const std::string& d) override {
        return step("getToken"), inner_.getToken(d);
    }
    void deleteToken(const std::string& d) override { step("deleteToken"), inner_.deleteToken(d); }
    std::size_t deleteExpiredTokens(Millis now) override {
        return step("deleteExpiredTokens"), inner_.deleteExpiredTokens(now);
    }
    // With forwardBatches false the && stops at once: the answer is false, the inner store sees
    // nothing, the hook does not run and calls() does not grow. With it true, the batch is one
    // step under its own name and the inner store's answer is returned. The vector is passed on by
    // reference, so ids the inner store fills in reach the caller.
    bool writeMatchBatch(std::vector<MatchWrite>& b) override {
        return forwardBatches && (step("writeMatchBatch"), inner_.writeMatchBatch(b));
    }
    void addFeedback(const FeedbackRecord& f) override { step("addFeedback"), inner_.addFeedback(f); }
    std::vector<FeedbackRecord> listFeedback(std::size_t n) override {
        return step("listFeedback"), inner_.listFeedback(n);
    }
    std::int64_t addMail(const MailRecord& m) override { return step("addMail"), inner_.addMail(m); }
    std::vector<MailRecord> listMail(std::size_t n) override { return step("listMail"), inner_.listMail(n); }
    // Not a step: asking for the name neither moves the count nor gives the hook a chance to
    // throw.
    std::string kind() const override { return inner_.kind(); }
    std::vector<MailRecord> pendingMail(std::size_t n) override {
        return step("pendingMail"), inner_.pendingMail(n);
    }
    // A hook that throws on this name stops the mark from reaching the inner store, so the mail is
    // still listed there as pending.
    void finishMail(std::int64_t id, Millis at) override { step("finishMail"), inner_.finishMail(id, at); }
    // Also outside the count and the hook, so it reports on the inner store even while the hook
    // makes the other calls throw.
    StoreHealth health() override { return inner_.health(); }

  private:
    // Returns an int only so that it can stand on the left of a comma in a return statement; the
    // value is never used.
    int step(const char* method) {
        // Counted before the hook runs, so the hook already sees its own call in calls(): 1 during
        // the first. A call that the hook stops by throwing stays counted.
        ++calls_;
        // The hook is optional. Calling an empty std::function would throw std::bad_function_call,
        // hence the test first.
        if (before) before(method);
        return 0;
    }
    Store& inner_;
    int calls_ = 0;
};

}  // namespace zelvo::server::test
