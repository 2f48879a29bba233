// The outbox's sender thread.
#include "server/core/mail_sender.hpp"

#include <algorithm>
#include <chrono>

namespace zelvo::server {

namespace {
// Drains the store's pending mail through the relay, one pass at a time, with the retry state of
// failed mails held in memory between passes. run() repeats sendDue() while passes send at least
// this many mails, then sleeps until woken, stopped or timed out. Since retries_ has no lock,
// sendDue() must not be called beside a started thread.
constexpr std::size_t kBatch = 64;
}

OutboxSender::OutboxSender(Store& store, Mailer& relay, const Clock& clock, MailSenderConfig config, Log log)
    : store_(store), relay_(relay), clock_(clock), config_(config), log_(std::move(log)) {}

OutboxSender::~OutboxSender() {
    stop();
}

void OutboxSender::finish(const MailRecord& m, const std::string& why) {
    store_.finishMail(m.id, clock_.now());
    retries_.erase(m.id);
    if (!why.empty() && log_) log_("mail " + std::to_string(m.id) + " given up: " + why);
}

std::size_t OutboxSender::sendDue() {
    // With 70 mails in retries_ the page asks for 134, so mails that are waiting cannot crowd out
    // new ones.
    std::size_t sent = 0;
    // Mail waiting for its retry stays pending, so the page is widened by as many.
    for (const auto& m : store_.pendingMail(kBatch + retries_.size())) {
        if (stopRequested_) break;
        Millis now = clock_.now();
        // Creates the entry on first sight with nextTry 0, so a new mail is due at once; finish()
        // erases it, after which r must not be touched.
        Retry& r = retries_[m.id];
        if (r.nextTry > now) continue;
        if (now - m.createdAt > config_.maxAge) {
            finish(m, "older than its recovery code");
            continue;
        }
        auto s = relay_.send(MailMessage{m.to, m.subject, m.body});
        if (s) {
            finish(m, "");
            ++sent;
            continue;
        }
        // With the default of 5, failures one to four schedule a retry and the fifth gives up.
        if (++r.attempts >= config_.maxAttempts) {
            finish(m, s.error().message);
            continue;
        }
        // The clock is read again because the send may have taken long; the delay counts from the
        // failure.
        r.nextTry = clock_.now() + config_.retryDelay;
        if (log_)
            log_("mail " + std::to_string(m.id) + " not sent, trying again later: " + s.error().message);
    }
    return sent;
}

void OutboxSender::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void OutboxSender::wake() {
    {
        std::lock_guard lock(mu_);
        woken_ = true;
    }
    cv_.notify_one();
}

void OutboxSender::stop() {
    // Set before taking the lock, so that a pass under way ends before its next mail; stopping_
    // then ends the wait in run().
    stopRequested_ = true;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void OutboxSender::run() {
    // The defaults give 30,000 ms; a retryDelay of 5,000 shortens it to 5,000, and the floor of 10
    // keeps a zero setting from spinning.
    auto wait =
        std::chrono::milliseconds(std::max<Millis>(10, std::min(config_.pollInterval, config_.retryDelay)));
    for (;;) {
        try {
            while (sendDue() >= kBatch) {
            }
        } catch (const std::exception& e) {
            // A broken store is retried at the next look; the thread must not die of it.
            if (log_) log_(std::string("the mail sender could not read the outbox: ") + e.what());
        }
        std::unique_lock lock(mu_);
        // The flags are tested before sleeping, so a wake() that came during the pass starts
        // another one immediately.
        cv_.wait_for(lock, wait, [this] { return woken_ || stopping_; });
        if (stopping_) return;
        woken_ = false;
    }
}

}  // namespace zelvo::server
