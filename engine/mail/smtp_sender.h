// SMTP_Sender: sends one prepared mail at a time through an SMTP server
// (libcurl underneath).  Synchronous: each step waits for the server.
//
// The mail goes out in UTF-8: the body lines and the header texts are the
// engine's Windows-1252 text converted (see ansi_utf8.h), and header texts
// beyond ASCII are MIME encoded-words (see header_words.h).
//
// TLS works as between mail servers: by default STARTTLS is used when the
// server offers it, without checking the certificate, and the mail goes in
// plain text when the server offers no STARTTLS or when the TLS handshake
// itself fails (then the mail is sent once more, in plain text).  MailTls
// can require TLS and have the certificate checked.
//
// Threads: one sender belongs to one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/mail/mail_object.h"

namespace vtx::engine {

// SendMessage results: the first step that failed.
inline constexpr int kMailSent = 1;
inline constexpr int kMailQuitFailed = -1;
inline constexpr int kMailTransactionFailed = -2;
inline constexpr int kMailGreetingFailed = -3;
inline constexpr int kMailConnectFailed = -4;
inline constexpr int kMailNotPrepared = -5;

// The To: header names no real mailbox (the envelope carries the
// recipients); this one is used unless the SMTP_HdrTo setting says otherwise.
inline constexpr const char* kDefaultHdrTo = "recipients@invalid";

// TLS of the SMTP session (the SMTP_TLS, SMTP_TLSVerify and SMTP_CAFile
// settings, see mail_settings.h).
inline constexpr int32_t kMailTlsOpportunistic = 0;  // STARTTLS when offered
inline constexpr int32_t kMailTlsRequired = 1;       // no STARTTLS: greeting failed (-3)
struct MailTls {
  int32_t Mode = kMailTlsOpportunistic;
  // Check the server's certificate and its name against the server name.
  // A refused certificate fails the mail (-3) and is never followed by a
  // plain-text attempt.  Without it any certificate is taken.
  bool Verify = false;
  // With Verify: the CA bundle (PEM) that vouches for the server; empty for
  // the system's.
  std::string CaFile;
};

// The longest one mail's SMTP session may take by default, so that a
// stalling server delays the engine's keep-alive by at most this much.
inline constexpr int32_t kMailTransferLimitSec = 120;

class SMTP_Sender final {
 public:
  SMTP_Sender(std::string host, int32_t port, std::string display_name,
              std::string hdr_to = kDefaultHdrTo);

  // Without authentication.
  void SetServer(std::string host, int32_t port);

  void SetTls(MailTls tls) { tls_ = std::move(tls); }
  const MailTls& Tls() const { return tls_; }

  // The name EHLO / HELO carries: host_name when it is a valid host name
  // (labels of letters, digits and inner hyphens, separated by dots),
  // otherwise the address literal "[a.b.c.d]" of host_address (first octet
  // in the most significant byte), or "localhost" when that is 0.
  // "localhost" until called.
  void SetHeloName(std::string_view host_name, uint32_t host_address);
  const std::string& HeloName() const { return helo_name_; }

  // Takes the envelope recipients from mail.Recipients and sets the headers
  // (as they are written: UTF-8, encoded-words where not plain ASCII).  A
  // sender, subject, recipient, display name or To: address holding CR or LF
  // is refused: the message stays unprepared and LastError() says why.
  void PrepareMessage(const MailObject& mail, const std::string& sender,
                      const std::string& subject);

  // kMailSent, or the code of the failing step; the connection is closed
  // afterwards in any case.  LastError() describes a failure.  The session,
  // a plain-text attempt after a failed TLS handshake included, ends by
  // `deadline` and lasts at most TransferLimitSeconds.
  int SendMessage(const std::vector<std::string>& lines,
                  std::chrono::steady_clock::time_point deadline =
                      std::chrono::steady_clock::time_point::max());

  const std::string& LastError() const { return last_error_; }
  // What the last SendMessage did that deserves a log line although the
  // mail was sent (a plain-text delivery after a failed TLS handshake);
  // empty otherwise.
  const std::string& LastNotice() const { return last_notice_; }

  // What PrepareMessage produced.
  const std::vector<std::string>& RcptName() const { return rcpt_name_; }
  const std::string& HdrFrom() const { return hdr_from_; }
  const std::string& HdrTo() const { return hdr_to_; }
  const std::string& HdrSubject() const { return hdr_subject_; }
  const std::string& Host() const { return host_; }
  const std::string& Port() const { return port_; }

  const std::string DisplayName;
  bool Prepared = false;
  bool HasRecipients = false;

  // Seconds allowed for the connection and for each server answer.
  long TimeoutSeconds = 30;
  // Seconds allowed for one mail's whole session, at most a day; 0 or less:
  // the default.
  long TransferLimitSeconds = kMailTransferLimitSec;

 private:
  std::string BuildMessage(const std::vector<std::string>& lines) const;

  std::string host_, port_;
  std::string username_, password_;
  std::string placeholder_;
  std::string helo_name_ = "localhost";
  MailTls tls_;
  std::vector<std::string> rcpt_name_;
  std::string hdr_from_, hdr_to_, hdr_subject_, hdr_mailer_, from_name_;
  std::string last_error_, last_notice_;
};

// The recipients of a Recipients text: cut at every ";", or at every ","
// when the text holds no ";"; each piece trimmed and in lower case, repeats
// dropped.  Empty pieces stay (they are skipped when sending).
std::vector<std::string> SplitRecipients(std::string_view recipients);

}  // namespace vtx::engine
