// SmtpMailer: sends mail through a configured SMTP relay (libcurl). STARTTLS is required unless
// the operator turns it off for a relay on the same host. Thread-safe; each send is one session.
#pragma once

#include "server/core/mailer.hpp"
#include "server/net/config_file.hpp"

namespace zelvo::server {

class SmtpMailer final : public Mailer {
  public:
    SmtpMailer(SmtpConfig config, std::string from);
    Status send(const MailMessage& mail) override;

  private:
    SmtpConfig config_;
    std::string from_;
};

}  // namespace zelvo::server
