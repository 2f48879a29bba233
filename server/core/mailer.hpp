// Outgoing mail. `Mailer` sends one message; `OutboxMailer` keeps it in the store's outbox, where
// the operator reads it when no SMTP relay is configured and OutboxSender (mail_sender.hpp) takes
// it to the relay when one is. The SMTP relay lives in server/net.
#pragma once

#include <functional>
#include <string>

#include "server/core/store.hpp"

namespace zelvo::server {

struct MailMessage {
    std::string to, subject, body;
};

class Mailer {
  public:
    virtual ~Mailer() = default;
    // Sends or keeps `mail`; an error means it was neither sent nor kept.
    virtual Status send(const MailMessage& mail) = 0;
};

class OutboxMailer final : public Mailer {
  public:
    // `kept` runs after each mail is recorded (to wake a sender).
    OutboxMailer(Store& store, const Clock& clock, std::function<void()> kept = {})
        : store_(store), clock_(clock), kept_(std::move(kept)) {}
    Status send(const MailMessage& mail) override;

  private:
    Store& store_;
    const Clock& clock_;
    std::function<void()> kept_;
};

}  // namespace zelvo::server
