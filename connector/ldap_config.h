// Which directory server serves a domain: the connector's configuration
// file "Pelmcon.ldap.json" beside the library (or the file that
// VTX_CONNECTOR_LDAP_CONFIG names), one entry a domain name, letter case
// ignored:
//
//   {"domains": {"ECO": {"uri": "ldap://dc1.eco.test", "base_dn": "dc=eco,dc=test",
//                        "bind_dn": "cn=reader,dc=eco,dc=test",
//                        "password_file": "/etc/vantorix/eco.pw",
//                        "start_tls": true, "ca_file": "/etc/vantorix/ca.pem",
//                        "timeout_seconds": 10, "page_size": 500}},
//    "srv_lookup": true}
//
// Only "uri" is required.  A domain without an entry is looked up in the DNS
// (its "_ldap._tcp" service records) unless "srv_lookup" is false.  docs/connector.md describes
// every key.
#pragma once

#include <optional>
#include <string>

namespace vtx::connector {

inline constexpr size_t kMaxConfigFile = 1 << 20;
inline constexpr size_t kMaxPasswordFile = 1024;
inline constexpr int kDefaultTimeoutSeconds = 10;
inline constexpr int kMaxTimeoutSeconds = 60;
inline constexpr int kDefaultPageSize = 500;
inline constexpr int kMaxPageSize = 1000;

struct DirectoryServer {
  std::string uri;            // ldap://HOST[:PORT] or ldaps://HOST[:PORT]
  std::string base_dn;        // empty: from the domain name
  std::string bind_dn;        // empty: anonymous
  std::string password_file;  // set exactly when bind_dn is
  bool start_tls = false;
  std::string ca_file;  // empty: the system's trusted certificates
  int timeout_seconds = kDefaultTimeoutSeconds;
  int page_size = kDefaultPageSize;  // entries a page of a search
};

// The configuration file's path: VTX_CONNECTOR_LDAP_CONFIG when set and not
// empty, otherwise "Pelmcon.ldap.json" in the library's folder.
std::string DirectoryConfigPath();

// The environment variable's value when it is set and not empty, otherwise
// the file name in the library's folder.
std::string ConfigFilePath(const char* variable, const char* name);

// Looks domain up in the file at path.  1 with *server; 0 when the file does
// not exist or has no entry for domain, *srv_lookup then saying whether the
// domain's service records may be asked for (the top-level "srv_lookup",
// true when missing); -1 with *error when the file cannot be read (a link,
// not a regular file, larger than kMaxConfigFile) or is malformed anywhere,
// whichever domain is asked for.
int FindDirectoryServer(const std::string& path, const std::string& domain, DirectoryServer* server,
                        bool* srv_lookup, std::string* error);

// Reads a whole file of at most limit bytes, opened without following
// links and refused when it is not regular: 1, 0 when it does not exist, -1
// with *error.
int ReadBounded(const std::string& path, size_t limit, std::string* bytes, std::string* error);

// "dc=eco,dc=test" for "eco.test".
std::string BaseDnOfDomain(const std::string& domain);

// The password in path: the file's bytes up to the first line end.  1, or
// -1 with *error (the error never holds the password).
int ReadPasswordFile(const std::string& path, std::string* password, std::string* error);

}  // namespace vtx::connector
