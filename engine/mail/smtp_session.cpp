#include "engine/mail/smtp_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/mail/smtp_sender.h"

namespace vtx::engine {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl runs the whole SMTP session in one call; the commands it sends and
// the answers it reads tell which step a failure belongs to.
struct SessionTrace {
  enum class Step { kGreeting, kTransaction };
  Step step = Step::kGreeting;  // the furthest step before QUIT
  bool starttls_sent = false;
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
    } else if (StartsWith(text, "STARTTLS")) {
      trace->starttls_sent = true;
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

long CurlUseSsl(SmtpTls tls) {
  switch (tls) {
    case SmtpTls::kNone:
      return CURLUSESSL_NONE;
    case SmtpTls::kOpportunistic:
      return CURLUSESSL_TRY;
    case SmtpTls::kRequired:
      return CURLUSESSL_ALL;
  }
  return CURLUSESSL_ALL;
}

}  // namespace

SmtpSessionResult RunSmtpSession(const SmtpSessionRequest& request) {
  InitCurlOnce();
  SmtpSessionResult result;
  std::unique_ptr<curl_slist, SlistDeleter> rcpt;
  for (const std::string& name : *request.recipients) {
    curl_slist* next = curl_slist_append(rcpt.get(), ("<" + name + ">").c_str());
    if (next == nullptr) {
      result.code = kMailConnectFailed;
      result.error = "out of memory";
      return result;
    }
    rcpt.release();
    rcpt.reset(next);
  }
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.code = kMailConnectFailed;
    result.error = "the SMTP client could not be created";
    return result;
  }
  CURL* c = curl.get();
  // The path of an smtp URL is the name EHLO carries.
  const std::string& helo = request.helo_name;
  char* escaped = curl_easy_escape(c, helo.c_str(), static_cast<int>(helo.size()));
  std::string host = request.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string url = "smtp://" + host + ":" + request.port + "/" + (escaped ? escaped : "");
  curl_free(escaped);

  UploadSource source{request.message};
  SessionTrace trace;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string mail_from = "<" + request.mail_from + ">";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(c, CURLOPT_USE_SSL, CurlUseSsl(request.tls));
  // Without verification any certificate is taken: encryption against a
  // passive listener, as mail servers do among themselves.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.verify ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.verify ? 2L : 0L);
  if (request.verify && !request.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(c, CURLOPT_READDATA, &source);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.message->size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, request.connect_timeout_s);
  // 0 would mean no limit at all.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(1, request.transfer_limit_ms)));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // The connection is closed, with QUIT, inside the transfer, so the answer
  // to QUIT is seen by the trace below.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnTrace);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &trace);
  if (!request.username.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, request.username.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str());
  }

  CURLcode rc = curl_easy_perform(c);
  curl_off_t connect_time = 0;
  curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect_time);

  if (rc == CURLE_OK) {
    if (trace.quit_sent && trace.quit_answered_ok) {
      result.code = kMailSent;
    } else {
      result.code = kMailQuitFailed;
      result.error = "QUIT was not accepted" +
                     (trace.quit_reply.empty() ? std::string() : ": " + trace.quit_reply);
    }
    return result;
  }
  result.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  if (!trace.last_reply.empty()) result.error += " (last reply: " + trace.last_reply + ")";
  result.tls_handshake_failed = rc == CURLE_SSL_CONNECT_ERROR && trace.starttls_sent;

  // No TCP connection: the server could not be resolved or reached in time.
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
      rc == CURLE_COULDNT_RESOLVE_PROXY || connect_time == 0) {
    result.code = kMailConnectFailed;
    return result;
  }
  switch (trace.step) {
    // Connected, but no usable banner, EHLO/HELO answer or TLS session.
    case SessionTrace::Step::kGreeting:
      result.code = kMailGreetingFailed;
      return result;
    // MAIL FROM, RCPT TO, DATA or the message itself refused or cut off
    // (LOGIN_DENIED would belong here too once authentication is used).
    case SessionTrace::Step::kTransaction:
      result.code = kMailTransactionFailed;
      return result;
  }
  result.code = kMailTransactionFailed;
  return result;
}

}  // namespace vtx::engine
