// A throwaway OpenLDAP server for one test suite: its own configuration,
// schema and database in a temporary folder, loaded from LDIF text, serving
// 127.0.0.1 (or an address of a namespace the test made).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vtx::testing {

inline constexpr const char* kSuffix = "dc=eco,dc=test";
inline constexpr const char* kRootDn = "cn=admin,dc=eco,dc=test";
inline constexpr const char* kRootPassword = "s3cret-Pw";

struct SlapdOptions {
  std::string ldif;
  // Lines before the database, e.g. a size limit.
  std::string global;
  // Serve ldaps:// on a second port and StartTLS, with a certificate for
  // 127.0.0.1 from a CA of the server's own (ca_file()).
  bool tls = false;
  // The name the certificate is for.
  std::string tls_name = "IP:127.0.0.1";
};

class SlapdServer {
 public:
  SlapdServer() = default;
  ~SlapdServer() { Stop(); }
  SlapdServer(const SlapdServer&) = delete;
  SlapdServer& operator=(const SlapdServer&) = delete;

  static bool Installed();

  // Writes the configuration and loads the data; false with *why.
  bool Prepare(const SlapdOptions& options, std::string* why);
  // The command that serves the prepared directory at uris (in the
  // foreground).
  std::vector<std::string> Command(const std::string& uris) const;
  // Prepares and starts on 127.0.0.1 at free ports; waits until it answers.
  bool Start(const SlapdOptions& options, std::string* why);
  // Stops the server Start started (SIGTERM, then SIGKILL); the data stays.
  void Stop();
  // Freezes (SIGSTOP) or thaws (SIGCONT) it: a frozen server keeps its
  // connections and answers nothing.
  void Freeze(bool frozen);

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }
  std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
  std::string ldaps_uri() const { return "ldaps://127.0.0.1:" + std::to_string(tls_port_); }
  std::string ca_file() const { return dir_.File("ca.pem"); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int tls_port_ = 0;
};

// A port of 127.0.0.1 that nothing listens on at the moment.
int FreeLoopbackPort();
// True once something accepts TCP connections at address:port (within
// timeout_ms).
bool WaitForListener(const std::string& address, int port, int timeout_ms);
// Makes a CA and a certificate signed by it for name (a subjectAltName,
// "IP:..." or "DNS:...") in dir: ca.pem, server.pem, server.key.  False
// with *why.
bool MakeCertificates(const std::string& dir, std::string* why,
                      const std::string& name = "IP:127.0.0.1");

// LDIF of the base entry and the organisational units Users and Computers.
std::string BaseLdif();
// A user entry under ou=Users: objectClass user, cn, and more attribute lines.
std::string UserLdif(const std::string& cn, const std::string& more = "");

}  // namespace vtx::testing
