// The directory side: connects to the directory server of a domain (from the
// configuration file, or the domain's DNS service records), counts its
// computers and users and hands back their requested attributes as text.
//
// One session a process.  The engine calls these from one thread; the lock
// keeps two callers from tearing the session apart all the same.
#include "connector/directory_side.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connector/dns_srv.h"
#include "connector/exports.h"
#include "connector/ldap_config.h"
#include "connector/ldap_session.h"
#include "connector/ldap_socket.h"
#include "connector/ldap_text.h"

namespace vtx::connector {
namespace {

// Computers are the class "computer"; users "user" (directories of the
// Windows kind, where computers are users too) or "inetOrgPerson" (the
// usual class of other directories), never a computer.
constexpr const char* kComputerFilter = "(objectClass=computer)";
constexpr const char* kUserFilter =
    "(&(|(objectClass=user)(objectClass=inetOrgPerson))(!(objectClass=computer)))";

constexpr size_t kMaxDomainName = 253;
constexpr uint32_t kMaxAttributes = 16;
constexpr size_t kMaxAttributeName = 64;

std::mutex g_mutex;
std::unique_ptr<LdapSession> g_session;  // guarded by g_mutex
char16_t* g_text = nullptr;              // the last result text we set, guarded by g_mutex

int Fail(int code, const std::string& why) {
  const char* debug = std::getenv("VTX_CONNECTOR_LDAP_DEBUG");
  if (debug != nullptr && *debug != '\0' && std::string(debug) != "0")
    std::fprintf(stderr, "Pelmcon: %s\n", why.c_str());
  return code;
}

bool IsDomainName(const std::string& d) {
  if (d.empty() || d.size() > kMaxDomainName || d.front() == '.' || d.front() == '-' ||
      d.find("..") != std::string::npos)
    return false;
  for (char c : d)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
      return false;
  return true;
}

bool IsAttributeName(const std::string& a) {
  if (a.empty() || a.size() > kMaxAttributeName || !std::isalnum(static_cast<unsigned char>(a[0])))
    return false;
  for (char c : a)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != ';' && c != '.')
      return false;
  return true;
}

// The servers to try for domain: its configured one, or those of its
// service records.
int Candidates(const std::string& domain, std::vector<DirectoryServer>* out) {
  std::string error;
  DirectoryServer configured;
  bool srv_lookup = true;
  const int rc =
      FindDirectoryServer(DirectoryConfigPath(), domain, &configured, &srv_lookup, &error);
  if (rc < 0) return Fail(kDirectoryBadConfig, error);
  if (rc == 1) {
    out->push_back(configured);
  } else if (!srv_lookup) {
    return Fail(kDirectoryNoServer, domain + ": no entry, and DNS look-ups are off");
  } else {
    for (const SrvTarget& t : LookUpLdapServers(domain, &error)) {
      DirectoryServer s;
      s.uri = "ldap://" + t.host + ":" + std::to_string(t.port);
      out->push_back(s);
    }
    if (out->empty()) return Fail(kDirectoryNoServer, domain + ": " + error);
  }
  for (DirectoryServer& s : *out)
    if (s.base_dn.empty()) s.base_dn = BaseDnOfDomain(domain);
  return 1;
}

int Connect(const std::string& domain) {
  std::vector<DirectoryServer> servers;
  if (int rc = Candidates(domain, &servers); rc < 0) return rc;
  std::string password, error;
  if (!servers[0].bind_dn.empty() &&
      ReadPasswordFile(servers[0].password_file, &password, &error) < 0)
    return Fail(kDirectoryBadConfig, domain + ": " + error);
  for (const DirectoryServer& s : servers) {
    if (LdapSession::Open(s, password, &g_session, &error) == 1) return 1;
    Fail(kDirectoryFailed, domain + ": " + error);
  }
  return kDirectoryFailed;
}

int Search(int computers, LDAP_Structure* rec) {
  if (rec == nullptr || (computers != 0 && computers != 1) ||
      rec->AttributeCount > kMaxAttributes ||
      (rec->AttributeCount > 0 && rec->Attributes == nullptr))
    return Fail(kDirectoryBadArgument, "search: a bad record");
  std::vector<std::string> attributes(rec->AttributeCount);
  for (uint32_t i = 0; i < rec->AttributeCount; ++i)
    if (!AsciiFromUtf16(rec->Attributes[i], kMaxAttributeName + 1, &attributes[i]) ||
        !IsAttributeName(attributes[i]))
      return Fail(kDirectoryBadArgument, "search: a bad attribute name");
  // The text of an earlier search goes, whatever this one gives.
  if (rec->ResultText != nullptr && rec->ResultText == g_text) {
    std::free(rec->ResultText);
    rec->ResultText = nullptr;
  }
  g_text = nullptr;
  if (!g_session) return Fail(kDirectoryNotConnected, "search: not connected");
  std::u16string text;
  std::string error;
  const int n =
      g_session->Search(computers ? kComputerFilter : kUserFilter, attributes, &text, &error);
  if (n < 0) return Fail(kDirectoryFailed, error);
  rec->ResultText = g_text = MallocCopy(text);
  return rec->ResultText ? n : Fail(kDirectoryNoMemory, "search: out of memory");
}

}  // namespace
}  // namespace vtx::connector

using namespace vtx::connector;

int VtxOpenLdapObject(bool, char16_t*, int, int, char16_t* domain, char16_t*, char16_t*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SigpipeGuard no_sigpipe;
  g_session.reset();
  g_text = nullptr;
  std::string name;
  if (!AsciiFromUtf16(domain, kMaxDomainName + 1, &name) || !IsDomainName(name))
    return Fail(kDirectoryBadArgument, "connect: not a domain name");
  return Connect(name);
}

int VtxSearchLdap(int computers, char16_t*, void* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SigpipeGuard no_sigpipe;
  return Search(computers, static_cast<LDAP_Structure*>(record));
}

void VtxCloseLdap() {
  std::lock_guard<std::mutex> lock(g_mutex);
  SigpipeGuard no_sigpipe;
  g_session.reset();
  g_text = nullptr;
}
