#include "engine/mail/smtp_sender.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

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
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return buffer;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl runs the whole SMTP session in one call; the commands it sends and
// the answers it reads tell which step a failure belongs to.
struct SessionTrace {
  enum class Step { kGreeting, kTransaction };
  Step step = Step::kGreeting;  // the furthest step before QUIT
  bool quit_sent = false;
  bool quit_answered_ok = false;
  std::string last_reply;  // before QUIT
  std::string quit_reply;
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

int OnTrace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* trace = static_cast<SessionTrace*>(user);
  std::string_view text(data, size);
  using Step = SessionTrace::Step;
  if (type == CURLINFO_HEADER_OUT) {
    if (StartsWith(text, "QUIT")) {
      trace->quit_sent = true;
    } else if (StartsWith(text, "AUTH") || StartsWith(text, "MAIL") || StartsWith(text, "RCPT") ||
               StartsWith(text, "DATA")) {
      trace->step = Step::kTransaction;
    }
  } else if (type == CURLINFO_HEADER_IN) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (!trace->quit_sent) {
      trace->last_reply = std::string(text);
    } else {
      trace->quit_reply = std::string(text);
      trace->quit_answered_ok = !text.empty() && text[0] == '2';
    }
  }
  return 0;
}

struct UploadSource {
  const std::string* text;
  size_t offset = 0;
};

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* source = static_cast<UploadSource*>(user);
  size_t n = std::min(size * count, source->text->size() - source->offset);
  std::memcpy(buffer, source->text->data() + source->offset, n);
  source->offset += n;
  return n;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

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
      placeholder_(std::move(hdr_to)) {
  InitCurlOnce();
}

void SMTP_Sender::SetServer(std::string host, int32_t port) {
  host_ = std::move(host);
  port_ = std::to_string(port);
  username_.clear();
  password_.clear();
}

void SMTP_Sender::PrepareMessage(const MailObject& mail, const std::string& sender,
                                 const std::string& subject) {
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
  hdr_from_ = DisplayName + " <" + sender + ">";
  hdr_to_ = DisplayName + " recipients <" + placeholder_ + ">";
  hdr_subject_ = subject;
  sign_on_ = DisplayName;
  from_name_ = sender;
  Prepared = true;
  rcpt_name_ = SplitRecipients(mail.Recipients);
  HasRecipients = true;
}

std::string SMTP_Sender::BuildMessage(const std::vector<std::string>& lines) const {
  std::string out;
  out += "Date: " + DateHeader() + "\r\n";
  out += "From: " + hdr_from_ + "\r\n";
  out += "To: " + hdr_to_ + "\r\n";
  out += "Subject: " + hdr_subject_ + "\r\n";
  out += "X-Mailer: " + DisplayName + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Transfer-Encoding: 8bit\r\n";
  out += "\r\n";
  for (const std::string& line : lines) AppendCrLfLine(out, line);
  return out;
}

int SMTP_Sender::SendMessage(const std::vector<std::string>& lines) {
  if (!Prepared || !HasRecipients) {
    if (last_error_.empty()) last_error_ = "the message was not prepared";
    return kMailNotPrepared;
  }
  last_error_.clear();
  std::unique_ptr<curl_slist, SlistDeleter> rcpt;
  for (const std::string& name : rcpt_name_) {
    if (name.empty()) continue;  // an empty piece names no mailbox
    curl_slist* next = curl_slist_append(rcpt.get(), ("<" + name + ">").c_str());
    if (next == nullptr) {
      last_error_ = "out of memory";
      return kMailNotPrepared;
    }
    rcpt.release();
    rcpt.reset(next);
  }
  if (!rcpt) {
    last_error_ = "the message has no recipients";
    return kMailNotPrepared;
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    last_error_ = "the SMTP client could not be created";
    return kMailConnectFailed;
  }
  CURL* c = curl.get();
  char* escaped = curl_easy_escape(c, sign_on_.c_str(), static_cast<int>(sign_on_.size()));
  std::string host = host_;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string url = "smtp://" + host + ":" + port_ + "/" + (escaped ? escaped : "");
  curl_free(escaped);

  const std::string message = BuildMessage(lines);
  UploadSource source{&message};
  SessionTrace trace;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string mail_from = "<" + from_name_ + ">";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(c, CURLOPT_READDATA, &source);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, TimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, TimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // The connection is closed, with QUIT, inside the transfer, so the answer
  // to QUIT is seen by the trace below.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnTrace);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &trace);
  if (!username_.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, username_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  curl_off_t connect_time = 0;
  curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_time);

  if (rc == CURLE_OK) {
    if (trace.quit_sent && trace.quit_answered_ok) return kMailSent;
    last_error_ = "QUIT was not accepted" +
                  (trace.quit_reply.empty() ? std::string() : ": " + trace.quit_reply);
    return kMailQuitFailed;
  }
  last_error_ = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  if (!trace.last_reply.empty()) last_error_ += " (last reply: " + trace.last_reply + ")";

  // No TCP connection: the server could not be resolved or reached in time.
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
      rc == CURLE_COULDNT_RESOLVE_PROXY || connect_time == 0) {
    return kMailConnectFailed;
  }
  switch (trace.step) {
    // Connected, but no usable banner, EHLO/HELO answer or STARTTLS.
    case SessionTrace::Step::kGreeting:
      return kMailGreetingFailed;
    // MAIL FROM, RCPT TO, DATA or the message itself refused or cut off
    // (LOGIN_DENIED would belong here too once authentication is used).
    case SessionTrace::Step::kTransaction:
      return kMailTransactionFailed;
  }
  return kMailTransactionFailed;
}

}  // namespace vtx::engine
