#include "connector/ldap_session.h"

#include <openldap.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "connector/ldap_socket.h"
#include "connector/ldap_text.h"

namespace vtx::connector {
namespace {

timeval Seconds(int s) {
  return timeval{s, 0};
}

std::string LdapError(const char* what, int rc) {
  return std::string(what) + ": " + ldap_err2string(rc);
}

// Waits for the one answer to msgid (at most timeout_seconds); the result
// code, with *error on failure.
int WaitForResult(LDAP* ld, int msgid, int timeout_seconds, const char* what, std::string* error) {
  timeval tv = Seconds(timeout_seconds);
  LDAPMessage* msg = nullptr;
  const int got = ldap_result(ld, msgid, LDAP_MSG_ALL, &tv, &msg);
  if (got <= 0) {
    if (msg) ldap_msgfree(msg);
    ldap_abandon_ext(ld, msgid, nullptr, nullptr);
    *error = got == 0 ? std::string(what) + ": no answer within " +
                            std::to_string(timeout_seconds) + " s"
                      : LdapError(what, LDAP_SERVER_DOWN);
    return got == 0 ? LDAP_TIMEOUT : LDAP_SERVER_DOWN;
  }
  int rc = LDAP_OTHER;
  const int parsed = ldap_parse_result(ld, msg, &rc, nullptr, nullptr, nullptr, nullptr, 1);
  if (parsed != LDAP_SUCCESS) rc = parsed;
  if (rc != LDAP_SUCCESS) *error = LdapError(what, rc);
  return rc;
}

bool SetOptions(LDAP* ld, const DirectoryServer& s, bool tls, std::string* error) {
  const int version = LDAP_VERSION3;
  const timeval timeout = Seconds(s.timeout_seconds);
  bool ok = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
            // Referrals would lead to servers nobody configured.
            ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
            ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout) == LDAP_OPT_SUCCESS &&
            ldap_set_option(ld, LDAP_OPT_TIMEOUT, &timeout) == LDAP_OPT_SUCCESS;
  if (!ok) {
    *error = "cannot set the connection's options";
    return false;
  }
  if (!tls) return true;
  const int demand = LDAP_OPT_X_TLS_DEMAND;
  const int tls12 = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
  const int client = 0;
  ok = ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) == LDAP_OPT_SUCCESS &&
       ldap_set_option(ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &tls12) == LDAP_OPT_SUCCESS &&
       (s.ca_file.empty() ||
        ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, s.ca_file.c_str()) == LDAP_OPT_SUCCESS);
  // The options above take effect in a context of the connection's own.
  if (ok) ok = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &client) == LDAP_OPT_SUCCESS;
  if (!ok) *error = "cannot set up TLS (CA file " + s.ca_file + ")";
  return ok;
}

// "[" the first value of each attribute, "|" between them, "]".
std::u16string ItemOf(LDAP* ld, LDAPMessage* entry, const std::vector<std::string>& attributes) {
  std::u16string item = u"[";
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) item += u'|';
    berval** values = ldap_get_values_len(ld, entry, attributes[i].c_str());
    if (values != nullptr && values[0] != nullptr)
      AppendField(std::string_view(values[0]->bv_val, values[0]->bv_len), &item);
    ldap_value_free_len(values);
  }
  return item + u']';
}

// The end of a page (msg, freed here): 1 with *cookie when the server has
// more, 0 when it has not (or stopped at its size limit), -1 with *error.
int EndOfPage(LDAP* ld, LDAPMessage* msg, berval** cookie, const std::string& what,
              std::string* error) {
  int rc = LDAP_OTHER;
  LDAPControl** controls = nullptr;
  const int parsed = ldap_parse_result(ld, msg, &rc, nullptr, nullptr, nullptr, &controls, 1);
  if (parsed != LDAP_SUCCESS) rc = parsed;
  int more = 0;
  LDAPControl* page = rc == LDAP_SUCCESS && controls != nullptr
                          ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, controls, nullptr)
                          : nullptr;
  ber_int_t estimate = 0;
  berval next{0, nullptr};
  if (page != nullptr &&
      ldap_parse_pageresponse_control(ld, page, &estimate, &next) == LDAP_SUCCESS) {
    if (next.bv_len > 0) {
      *cookie = ber_bvdup(&next);
      more = *cookie != nullptr ? 1 : -1;
    }
    ber_memfree(next.bv_val);
  }
  ldap_controls_free(controls);
  if (rc == LDAP_SIZELIMIT_EXCEEDED) return 0;
  if (rc != LDAP_SUCCESS) *error = LdapError(what.c_str(), rc);
  if (rc != LDAP_SUCCESS) return -1;
  if (more < 0) *error = what + ": out of memory";
  return more;
}

}  // namespace

int LdapSession::Open(const DirectoryServer& server, const std::string& password,
                      std::unique_ptr<LdapSession>* out, std::string* error) {
  LDAPURLDesc* url = nullptr;
  if (ldap_url_parse(server.uri.c_str(), &url) != LDAP_URL_SUCCESS || url->lud_host == nullptr ||
      *url->lud_host == '\0') {
    ldap_free_urldesc(url);
    *error = "bad server address " + server.uri;
    return -1;
  }
  const bool ldaps = strcasecmp(url->lud_scheme, "ldaps") == 0;
  const std::string host = url->lud_host;
  const int port = url->lud_port != 0 ? url->lud_port : ldaps ? LDAPS_PORT : LDAP_PORT;
  ldap_free_urldesc(url);

  const int timeout_ms = server.timeout_seconds * 1000;
  const int fd = ConnectBounded(host, static_cast<uint16_t>(port), timeout_ms, error);
  if (fd < 0) return -1;
  LDAP* ld = nullptr;
  if (ldap_init_fd(fd, LDAP_PROTO_TCP, server.uri.c_str(), &ld) != LDAP_SUCCESS || ld == nullptr) {
    ::close(fd);
    *error = "cannot set up a connection to " + server.uri;
    return -1;
  }
  // From here the session owns the descriptor: unbinding closes it.
  std::unique_ptr<LdapSession> session(new LdapSession(ld, fd, server));
  if (!SetOptions(ld, server, ldaps || server.start_tls, error)) return -1;

  // TLS and the bind together within the timeout.
  SocketWatchdog watchdog(fd, Clock::now() + std::chrono::milliseconds(timeout_ms));
  int rc = LDAP_SUCCESS;
  if (ldaps) rc = ldap_install_tls(ld);
  if (rc == LDAP_SUCCESS && server.start_tls) rc = ldap_start_tls_s(ld, nullptr, nullptr);
  if (rc == LDAP_SUCCESS) {
    berval cred{password.size(), const_cast<char*>(password.data())};
    int msgid = 0;
    rc = ldap_sasl_bind(ld, server.bind_dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr,
                        &msgid);
    if (rc == LDAP_SUCCESS)
      rc = WaitForResult(ld, msgid, server.timeout_seconds, ("bind to " + server.uri).c_str(),
                         error);
    else
      *error = LdapError(("bind to " + server.uri).c_str(), rc);
  } else {
    *error = LdapError(((ldaps ? "TLS with " : "StartTLS with ") + server.uri).c_str(), rc);
  }
  if (watchdog.Fired())
    *error = server.uri + ": no answer within " + std::to_string(server.timeout_seconds) + " s";
  if (rc != LDAP_SUCCESS || watchdog.Fired()) return -1;
  *out = std::move(session);
  return 1;
}

LdapSession::~LdapSession() {
  ldap_unbind_ext_s(ld_, nullptr, nullptr);
}

int LdapSession::Search(const std::string& filter, const std::vector<std::string>& attributes,
                        std::u16string* text, std::string* error) {
  const std::string& base = server_.base_dn;
  std::vector<char*> attrs;
  for (const std::string& a : attributes) attrs.push_back(const_cast<char*>(a.c_str()));
  // No attribute asked for: "1.1" asks for none at all.
  static char kNoAttributes[] = "1.1";
  if (attrs.empty()) attrs.push_back(kNoAttributes);
  attrs.push_back(nullptr);

  deadline_ = Clock::now() + std::chrono::seconds(server_.timeout_seconds * kSearchTimeoutFactor);
  // A server that stops in the middle of an answer is cut off at the end.
  SocketWatchdog watchdog(fd_, deadline_ + std::chrono::seconds(1));
  int count = 0;
  berval* cookie = nullptr;
  int more = 1;
  while (more == 1) {
    LDAPControl* page = nullptr;
    int rc = ldap_create_page_control(ld_, server_.page_size, cookie, 0, &page);
    ber_bvfree(cookie);
    cookie = nullptr;
    if (rc != LDAP_SUCCESS) {
      *error = LdapError("paged search", rc);
      return -1;
    }
    LDAPControl* controls[] = {page, nullptr};
    timeval limit = Seconds(server_.timeout_seconds);
    int msgid = 0;
    rc = ldap_search_ext(ld_, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs.data(), 0,
                         controls, nullptr, &limit, LDAP_NO_LIMIT, &msgid);
    ldap_control_free(page);
    if (rc != LDAP_SUCCESS) {
      *error = LdapError(("search under " + base).c_str(), rc);
      return -1;
    }
    more = ReadPage(msgid, attributes, &count, text, &cookie, error);
  }
  ber_bvfree(cookie);
  return more < 0 ? -1 : count;
}

int LdapSession::ReadPage(int msgid, const std::vector<std::string>& attributes, int* count,
                          std::u16string* text, berval** cookie, std::string* error) {
  const std::string what = "search under " + server_.base_dn;
  for (;;) {
    // Each answer within the timeout, and all of them before the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    const auto wait =
        std::min<std::chrono::milliseconds>(left, std::chrono::seconds(server_.timeout_seconds));
    if (wait.count() <= 0) {
      ldap_abandon_ext(ld_, msgid, nullptr, nullptr);
      *error = what + ": not done within " +
               std::to_string(server_.timeout_seconds * kSearchTimeoutFactor) + " s";
      return -1;
    }
    timeval tv{static_cast<time_t>(wait.count() / 1000),
               static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    LDAPMessage* msg = nullptr;
    const int type = ldap_result(ld_, msgid, LDAP_MSG_ONE, &tv, &msg);
    if (type <= 0) {
      if (msg) ldap_msgfree(msg);
      ldap_abandon_ext(ld_, msgid, nullptr, nullptr);
      *error =
          what + (type == 0 ? ": no answer within " + std::to_string(server_.timeout_seconds) + " s"
                            : std::string(": ") + ldap_err2string(LDAP_SERVER_DOWN));
      return -1;
    }
    if (type == LDAP_RES_SEARCH_RESULT) return EndOfPage(ld_, msg, cookie, what, error);
    if (type == LDAP_RES_SEARCH_ENTRY) {
      ++*count;
      const std::u16string item = ItemOf(ld_, msg, attributes);
      if (text->size() + item.size() <= kMaxResultUnits) *text += item;
    }
    // Continuation references lead elsewhere; they are not followed.
    ldap_msgfree(msg);
  }
}

}  // namespace vtx::connector
