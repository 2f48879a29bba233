// Outgoing mail. `Mailer` sends one message; `OutboxMailer` keeps it in the store's outbox for the
// operator (used when no SMTP relay is configured). The SMTP relay lives in server/net.
#pragma once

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
    OutboxMailer(Store& store, const Clock& clock) : store_(store), clock_(clock) {}
    Status send(const MailMessage& mail) override;

  private:
    Store& store_;
    const Clock& clock_;
};

}  // namespace zelvo::server
