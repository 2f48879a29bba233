// OutboxSender: hands the outbox's mail to a relay on a thread of its own, so a slow or silent
// relay holds nothing but this thread. A request only records its mail (OutboxMailer); the sender
// takes what is pending, oldest first, and marks each sent; a failed one is tried again after
// retryDelay, and given up after maxAttempts or once older than maxAge (a recovery code in it has
// expired by then). Either way the mail stays in the outbox for the operator.
//
// Lifecycle: construct, start() (the thread), wake() after recording mail (any thread), stop() or
// destroy (joins; waits out a send in progress). sendDue() runs one pass on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "server/core/mailer.hpp"
#include "server/core/store.hpp"

namespace zelvo::server {

struct MailSenderConfig {
    unsigned maxAttempts = 5;
    Millis retryDelay = 60'000;
    Millis maxAge = 3600LL * 1000;
    Millis pollInterval = 30'000;  // looks at the outbox this often even when not woken
};

class OutboxSender {
  public:
    using Log = std::function<void(const std::string&)>;
    OutboxSender(Store& store, Mailer& relay, const Clock& clock, MailSenderConfig config, Log log = {});
    ~OutboxSender();
    OutboxSender(const OutboxSender&) = delete;
    OutboxSender& operator=(const OutboxSender&) = delete;

    // Sends what is due now; answers how many mails went out.
    std::size_t sendDue();
    void start();
    void wake();
    void stop();

  private:
    struct Retry {
        unsigned attempts = 0;
        Millis nextTry = 0;
    };
    void run();
    void finish(const MailRecord& m, const std::string& why);

    Store& store_;
    Mailer& relay_;
    const Clock& clock_;
    MailSenderConfig config_;
    Log log_;
    std::map<std::int64_t, Retry> retries_;  // sender thread only
    std::mutex mu_;
    std::condition_variable cv_;
    bool woken_ = false, stopping_ = false;
    std::atomic<bool> stopRequested_{false};  // read between mails, so a stop waits for one send at most
    std::thread thread_;
};

}  // namespace zelvo::server
