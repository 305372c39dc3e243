// One connection to a directory server: connect, optionally StartTLS, bind,
// paged searches, unbind.
//
// Every network step is bounded (see ldap_socket.h): the TCP connection by
// the server's timeout_seconds, TLS and the bind together by as much again,
// each answer of a search by timeout_seconds and a whole search (all its
// pages) by kSearchTimeoutFactor times that.  Whenever TLS is used the
// server's certificate must check out against the CA file (or the system's
// trusted certificates) and name the host.
#pragma once

#include <ldap.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connector/ldap_config.h"

namespace vtx::connector {

inline constexpr int kSearchTimeoutFactor = 12;

class LdapSession final {
 public:
  // Connects to server and binds: anonymously without a bind DN, otherwise
  // simply with password.  1 with *out, or -1 with *error.
  static int Open(const DirectoryServer& server, const std::string& password,
                  std::unique_ptr<LdapSession>* out, std::string* error);
  ~LdapSession();
  LdapSession(const LdapSession&) = delete;
  LdapSession& operator=(const LdapSession&) = delete;

  // Searches the subtree under the base DN for filter, page by page, and
  // appends one item a found entry to *text ("[" values joined by "|" "]",
  // the first value of each of attributes, empty when it is missing) as long
  // as the text stays within kMaxResultUnits.  The number found, or -1 with
  // *error.  A server that stops at its size limit gives what it sent.
  int Search(const std::string& filter, const std::vector<std::string>& attributes,
             std::u16string* text, std::string* error);

 private:
  LdapSession(LDAP* ld, int fd, const DirectoryServer& server)
      : ld_(ld), fd_(fd), server_(server) {}
  using Clock = std::chrono::steady_clock;
  // Reads the answers to one page; 1 more pages to come (with *cookie), 0
  // done, -1 failed.
  int ReadPage(int msgid, const std::vector<std::string>& attributes, int* count,
               std::u16string* text, berval** cookie, std::string* error);

  LDAP* ld_;
  int fd_;  // the connection's descriptor, owned by ld_
  DirectoryServer server_;
  std::chrono::steady_clock::time_point deadline_;  // of the search under way
};

}  // namespace vtx::connector
