/*
 * Turns one mail into envelope addresses and a UTF-8 message and runs the SMTP session that
 * delivers it. PrepareMessage checks the texts, encodes the headers and splits the recipients;
 * SendMessage needs that state, builds the message from it and passes both to RunSmtpSession, with
 * a second session in plain text after certain TLS handshake failures. Errors travel through
 * last_error_, which PrepareMessage fills and SendMessage keeps when it finds the message
 * unprepared. The server, TLS settings and HELO name stay set between mails until they are
 * changed.
 */
#include "engine/mail/smtp_sender.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>

#include "engine/model/ansi_utf8.h"
#include "engine/mail/header_words.h"
#include "engine/mail/smtp_session.h"

namespace vtx::engine {
namespace {

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string TrimLower(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string out(text.substr(begin, end - begin));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every line break of a body line becomes CR LF, as SMTP requires.
void AppendCrLfLine(std::string& out, std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // CR LF is one break, and so is a lone CR or LF: "a\rb" gives "a\r\nb\r\n", while "\n\r"
    // counts as two.
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < line.size() && line[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  out += "\r\n";
}

std::string DateHeader() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Fixed English names, so the process locale cannot change the header; the UTC time matches the
  // constant +0000.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buffer;
}

// Labels of letters, digits and inner hyphens, 1 to 63 characters each,
// joined by single dots; 253 characters at most.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  // One step past the end stands for a closing dot, so the last label is checked like the others
  // and "a.b." fails on its empty last label. Testing label == 0 first also keeps name[i - 1] from
  // being read at i = 0.
  for (size_t i = 0; i <= name.size(); ++i) {
    char c = i < name.size() ? name[i] : '.';
    if (c == '.') {
      if (label == 0 || label > 63 || name[i - 1] == '-') return false;
      label = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      if (c == '-' && label == 0) return false;
      ++label;
    } else {
      return false;
    }
  }
  return true;
}

int64_t MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  // Rounded up, so 0.3 ms left still counts as 1; 0 or less means the deadline has been reached.
  return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

}  // namespace

std::vector<std::string> SplitRecipients(std::string_view recipients) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view piece) {
    std::string address = TrimLower(piece);
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  };
  // One separator for the whole text: "," separates only in a text without
  // ";", so "a; b,c" names the two recipients "a" and "b,c".
  const char separator = recipients.find(';') != std::string_view::npos ? ';' : ',';
  std::string_view rest = recipients;
  for (size_t cut; (cut = rest.find(separator)) != std::string_view::npos;) {
    add(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  add(rest);
  return out;
}

SMTP_Sender::SMTP_Sender(std::string host, int32_t port, std::string display_name,
                         std::string hdr_to)
    : DisplayName(std::move(display_name)),
      host_(std::move(host)),
      port_(std::to_string(port)),
      placeholder_(std::move(hdr_to)) {}

void SMTP_Sender::SetServer(std::string host, int32_t port) {
  host_ = std::move(host);
  port_ = std::to_string(port);
  // Credentials belong to the previous server; with an empty user name the session sets no login.
  username_.clear();
  password_.clear();
}

void SMTP_Sender::SetHeloName(std::string_view host_name, uint32_t host_address) {
  if (IsHostName(host_name)) {
    helo_name_ = std::string(host_name);
  } else if (host_address != 0) {
    char literal[24];
    std::snprintf(literal, sizeof literal, "[%u.%u.%u.%u]", host_address >> 24,
                  (host_address >> 16) & 0xFF, (host_address >> 8) & 0xFF, host_address & 0xFF);
    helo_name_ = literal;
  } else {
    helo_name_ = "localhost";
  }
}

void SMTP_Sender::PrepareMessage(const MailObject& mail, const std::string& sender,
                                 const std::string& subject) {
  // Cleared before any check, so a refused mail cannot go out with the recipients or state of the
  // one before it.
  rcpt_name_.clear();
  Prepared = false;
  HasRecipients = false;
  last_error_.clear();
  // A line break would end the header it is written into and start another
  // one of the text's choosing.
  if (HasLineBreak(sender)) {
    last_error_ = "the sender address contains a line break";
    return;
  }
  if (HasLineBreak(subject)) {
    last_error_ = "the subject contains a line break";
    return;
  }
  if (HasLineBreak(mail.Recipients)) {
    last_error_ = "a recipient address contains a line break";
    return;
  }
  if (HasLineBreak(DisplayName) || HasLineBreak(placeholder_)) {
    last_error_ = "the display name or the To: address contains a line break";
    return;
  }
  const std::string display = AnsiToUtf8(DisplayName);
  // sizeof "From: " - 1 is 6, the characters the header name already takes on its first line; the
  // lines below pass theirs likewise.
  hdr_from_ = EncodeMailbox(display, sender, sizeof "From: " - 1);
  hdr_to_ = EncodeMailbox(AnsiToUtf8(DisplayName + " recipients"), placeholder_, sizeof "To: " - 1);
  hdr_subject_ = EncodeHeaderText(AnsiToUtf8(subject), sizeof "Subject: " - 1);
  hdr_mailer_ = EncodeHeaderText(display, sizeof "X-Mailer: " - 1);
  from_name_ = sender;
  Prepared = true;
  rcpt_name_ = SplitRecipients(mail.Recipients);
  // True even when the list holds only empty pieces; SendMessage discards those and then refuses a
  // mail with no mailbox left.
  HasRecipients = true;
}

std::string SMTP_Sender::BuildMessage(const std::vector<std::string>& lines) const {
  std::string out;
  out += "Date: " + DateHeader() + "\r\n";
  out += "From: " + hdr_from_ + "\r\n";
  out += "To: " + hdr_to_ + "\r\n";
  out += "Subject: " + hdr_subject_ + "\r\n";
  out += "X-Mailer: " + hdr_mailer_ + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: 8bit\r\n";
  out += "\r\n";
  for (const std::string& line : lines) AppendCrLfLine(out, AnsiToUtf8(line));
  return out;
}

int SMTP_Sender::SendMessage(const std::vector<std::string>& lines,
                             std::chrono::steady_clock::time_point deadline) {
  last_notice_.clear();
  if (!Prepared || !HasRecipients) {
    // A reason left by PrepareMessage is kept; the general text serves when it was never called.
    if (last_error_.empty()) last_error_ = "the message was not prepared";
    return kMailNotPrepared;
  }
  last_error_.clear();
  std::vector<std::string> mailboxes;
  for (const std::string& name : rcpt_name_) {
    if (!name.empty()) mailboxes.push_back(name);  // an empty piece names no mailbox
  }
  if (mailboxes.empty()) {
    last_error_ = "the message has no recipients";
    return kMailNotPrepared;
  }
  // Keeps the session between 1 and 86400 seconds: 0 gives the default 120, and 100000 gives
  // 86400.
  const long limit_s = TransferLimitSeconds > 0 ? std::min(TransferLimitSeconds, 86400L)
                                                : long{kMailTransferLimitSec};
  // The earlier end wins, so a flush with 15 s left cuts a 120 s session to 15.
  deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(limit_s));

  const std::string message = BuildMessage(lines);
  SmtpSessionRequest request;
  request.host = host_;
  request.port = port_;
  request.helo_name = helo_name_;
  request.mail_from = from_name_;
  // The request points at these locals, which outlive both sessions because RunSmtpSession returns
  // only when its session is over.
  request.recipients = &mailboxes;
  request.message = &message;
  request.tls = tls_.Mode == kMailTlsOpportunistic ? SmtpTls::kOpportunistic : SmtpTls::kRequired;
  request.username = username_;
  request.password = password_;
  request.verify = tls_.Verify;
  request.ca_file = tls_.CaFile;
  request.connect_timeout_s = TimeoutSeconds;
  request.transfer_limit_ms = MillisecondsUntil(deadline);
  SmtpSessionResult result = RunSmtpSession(request);

  // A server that offers STARTTLS but cannot complete the handshake still
  // gets the mail, as between mail servers; not so one whose certificate
  // was to be checked.
  if (result.code != kMailSent && result.tls_handshake_failed &&
      request.tls == SmtpTls::kOpportunistic && !request.verify &&
      MillisecondsUntil(deadline) > 0) {
    // The same message goes out again with only the remaining time: a handshake that failed after
    // 20 s of 120 leaves 100.
    request.tls = SmtpTls::kNone;
    request.transfer_limit_ms = MillisecondsUntil(deadline);
    SmtpSessionResult plain = RunSmtpSession(request);
    if (plain.code == kMailSent) {
      last_notice_ = "the TLS handshake failed (" + result.error + "), sent without TLS";
    } else {
      plain.error += "; before that the TLS handshake failed: " + result.error;
    }
    // From here the plain-text session decides the returned code; result.error was needed above,
    // so the move comes last.
    result = std::move(plain);
  }
  if (result.code != kMailSent) last_error_ = result.error;
  return result.code;
}

}  // namespace vtx::engine
