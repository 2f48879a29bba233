// SMTP delivery through libcurl.
#include "server/net/smtp_mailer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace zelvo::server {

namespace {
// A finished message and the count of its bytes already handed to libcurl. pos never passes
// data.size(), so the subtraction in readChunk cannot wrap.
struct Upload {
    std::string data;
    std::size_t pos = 0;
};
// libcurl calls this until it returns 0, which ends the upload. With 20 bytes of data and a
// 16-byte buffer the calls return 16, 4 and then 0.
std::size_t readChunk(char* buf, std::size_t size, std::size_t n, void* user) {
    auto* u = static_cast<Upload*>(user);
    std::size_t len = std::min(size * n, u->data.size() - u->pos);
    std::memcpy(buf, u->data.data() + u->pos, len);
    u->pos += len;
    return len;
}
// Header values come from our own code and an address that passed the e-mail check; still,
// a line break would let a value add headers, so none may hold one.
bool oneLine(const std::string& s) {
    return s.find_first_of("\r\n") == std::string::npos;
}
}  // namespace

SmtpMailer::SmtpMailer(SmtpConfig config, std::string from)
    : config_(std::move(config)), from_(std::move(from)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

Status SmtpMailer::send(const MailMessage& mail) {
    // Checked before a session is opened, so a refused mail needs no cleanup.
    if (!oneLine(mail.to) || !oneLine(mail.subject) || !oneLine(from_))
        return makeError(ErrorCode::InvalidInput, "mail headers must be single lines");
    CURL* curl = curl_easy_init();
    if (!curl) return makeError(ErrorCode::Unavailable, "cannot start an SMTP session");
    // libcurl keeps only a pointer to this, so it has to live until curl_easy_perform returns.
    Upload up;
    up.data = "From: <" + from_ + ">\r\nTo: <" + mail.to + ">\r\nSubject: " + mail.subject +
              "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    // Mail lines end in CRLF, so each bare newline of the body is widened: "a\nb" goes out as
    // "a\r\nb".
    for (char ch : mail.body) {
        if (ch == '\n')
            up.data += "\r\n";
        else
            up.data += ch;
    }
    std::string fromAddr = "<" + from_ + ">", toAddr = "<" + mail.to + ">";
    curl_slist* rcpt = curl_slist_append(nullptr, toAddr.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, config_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, fromAddr.c_str());
    // Unlike string options, the recipient list is not copied by libcurl; it may be freed only
    // after the transfer.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // At least one second, because libcurl reads 0 as no time limit at all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(std::max(1, config_.timeoutSeconds)));
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // With CURLUSESSL_ALL the transfer fails if TLS cannot be set up, rather than going on in
    // plain text.
    if (config_.requireTls) curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!config_.username.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, config_.username.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, config_.password.c_str());
    }
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        return makeError(ErrorCode::Unavailable,
                         std::string("the mail relay refused the mail: ") + curl_easy_strerror(rc));
    return Ok{};
}

}  // namespace zelvo::server
