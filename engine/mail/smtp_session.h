// One SMTP session over libcurl: connect, greet (EHLO, STARTTLS when asked
// for), the mail transaction and QUIT, with the code of the step that failed.
// Used by SMTP_Sender only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtx::engine {

enum class SmtpTls {
  kNone,           // plain text; STARTTLS is never sent
  kOpportunistic,  // STARTTLS when the server offers it, plain text otherwise
  kRequired,       // STARTTLS or no mail
};

struct SmtpSessionRequest {
  std::string host, port;
  std::string helo_name;  // the name EHLO / HELO carries
  std::string mail_from;  // the sender address, without angle brackets
  const std::vector<std::string>* recipients = nullptr;  // non-empty addresses
  const std::string* message = nullptr;                  // headers and body with CR LF line ends
  SmtpTls tls = SmtpTls::kOpportunistic;
  std::string username, password;  // empty: no authentication
  bool verify = false;             // check the server's certificate and name
  std::string ca_file;             // with verify: the CA bundle, empty for the system's
  long connect_timeout_s = 30;     // also each server answer
  int64_t transfer_limit_ms = 0;   // the whole session; above 0
};

struct SmtpSessionResult {
  int code = 0;  // kMailSent or kMailQuitFailed .. kMailConnectFailed
  // The TLS handshake after an accepted STARTTLS failed (before any
  // certificate check): the server may still take the mail in plain text.
  bool tls_handshake_failed = false;
  std::string error;  // what failed, with the server's last reply
};

SmtpSessionResult RunSmtpSession(const SmtpSessionRequest& request);

}  // namespace vtx::engine
