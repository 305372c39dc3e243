// SMTP_Sender: sends one prepared mail at a time through an SMTP server
// (libcurl underneath).  Synchronous: each step waits for the server.
//
// Threads: one sender belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

class SMTP_Sender final {
 public:
  SMTP_Sender(std::string host, int32_t port, std::string display_name,
              std::string hdr_to = kDefaultHdrTo);

  // Without authentication.
  void SetServer(std::string host, int32_t port);

  // Takes the envelope recipients from mail.Recipients and sets the headers.
  // A sender, subject or recipient holding CR or LF is refused: the message
  // stays unprepared and LastError() says why.
  void PrepareMessage(const MailObject& mail, const std::string& sender,
                      const std::string& subject);

  // kMailSent, or the code of the failing step; the connection is closed
  // afterwards in any case.  LastError() describes a failure.
  int SendMessage(const std::vector<std::string>& lines);

  const std::string& LastError() const { return last_error_; }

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

 private:
  std::string BuildMessage(const std::vector<std::string>& lines) const;

  std::string host_, port_;
  std::string username_, password_;
  std::string placeholder_;
  std::vector<std::string> rcpt_name_;
  std::string hdr_from_, hdr_to_, hdr_subject_, sign_on_, from_name_;
  std::string last_error_;
};

// The recipients of a Recipients text: cut at every ";", or at every ","
// when the text holds no ";"; each piece trimmed and in lower case, repeats
// dropped.  Empty pieces stay (they are skipped when sending).
std::vector<std::string> SplitRecipients(std::string_view recipients);

}  // namespace vtx::engine
