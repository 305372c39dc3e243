/*
 * Gathers facts about the local machine from system calls and configuration files, and resolves
 * names to IPv4 addresses. The server and workstation calls both start from the host name and fail
 * without it; other details that cannot be read keep their defaults. ResolveIPv4 tries literal
 * text, then the table of defined hosts, then the system resolver, and stops at the first that
 * settles the name.
 */
#include "platform/netbrowse/host_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/netbrowse/host_table.h"

namespace vtx::platform {
namespace {

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The buffer is zeroed and its last byte is withheld from gethostname, so the text is terminated
// even if the name was cut. Failure gives an empty string.
std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// The DNS domain: the part after the first dot of the host name, else the
// "domain" (or first "search") entry of the resolver configuration.  Read
// from files only: asking a name server would send traffic at every start.
std::string DnsDomain(const std::string& host, const std::string& resolv_conf) {
  size_t dot = host.find('.');
  // For example, pc.example.org gives example.org and the file is not opened.
  if (dot != std::string::npos) return host.substr(dot + 1);
  std::ifstream in(resolv_conf);
  std::string line, search;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    // A "domain" line wins at once, even after a "search" line; of "search" only the first word of
    // the first such line is kept.
    if (key == "domain" && !value.empty()) return value;
    if (key == "search" && search.empty()) search = value;
  }
  return search;
}

}  // namespace

// Section and key are compared in lower case, so "[Global]" followed by "WorkGroup = OFFICE" gives
// OFFICE. Lines before the first section header are ignored, and the first matching key decides
// even if its value is empty.
std::string WorkgroupFromSmbConf(const std::string& text) {
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') {
      section = Lower(Trim(t.substr(1, t.size() - 2)));
      continue;
    }
    if (section != "global") continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (Lower(Trim(t.substr(0, eq))) == "workgroup") return Trim(t.substr(eq + 1));
  }
  return "";
}

int GetLocalServerInfo(ServerInfo101* out) {
  *out = ServerInfo101{};
  out->name = HostName();
  // EIO stands in when errno is 0, so a missing name cannot be returned as success.
  if (out->name.empty()) return errno ? errno : EIO;
  utsname u{};
  if (uname(&u) == 0) {
    // "6.1.0-18-amd64": major 6, minor 1.
    char* end = nullptr;
    out->version_major = static_cast<uint32_t>(std::strtoul(u.release, &end, 10));
    if (end && *end == '.')
      out->version_minor = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 10));
  }
  out->type = kServerTypeWorkstation | kServerTypeServer | kServerTypeNt;
  return 0;
}

int GetLocalWorkstationInfo(WorkstationInfo100* out, const std::string& smb_conf) {
  *out = WorkstationInfo100{};
  out->computer_name = HostName();
  if (out->computer_name.empty()) return errno ? errno : EIO;
  std::ifstream conf(smb_conf.empty() ? "/etc/samba/smb.conf" : smb_conf);
  if (conf) {
    std::ostringstream s;
    s << conf.rdbuf();
    out->lan_group = WorkgroupFromSmbConf(s.str());
  }
  // The DNS domain is consulted only when the Samba file is unreadable or names no workgroup.
  if (out->lan_group.empty()) out->lan_group = DnsDomain(out->computer_name, "/etc/resolv.conf");
  ServerInfo101 server;
  if (GetLocalServerInfo(&server) == 0) {
    out->ver_major = server.version_major;
    out->ver_minor = server.version_minor;
  }
  return 0;
}

uint32_t LocalIPv4Address() {
  ifaddrs* list = nullptr;
  uint32_t found = 0x7F000001;  // loopback when no interface has an address
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
    found = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    break;
  }
  freeifaddrs(list);
  return found;
}

int ResolveIPv4(const std::string& host, std::vector<uint32_t>* addresses) {
  addresses->clear();
  in_addr direct{};
  if (inet_pton(AF_INET, host.c_str(), &direct) == 1) {
    addresses->push_back(ntohl(direct.s_addr));
    return 0;
  }
  uint32_t defined = 0;
  // A host defined without an address ends here with ENOENT; only 0, an unknown name, goes on to
  // the resolver.
  switch (LookupDefinedHost(host, &defined)) {
    case 1:
      addresses->push_back(defined);
      return 0;
    case -1:
      return ENOENT;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return rc == EAI_SYSTEM ? errno : ENOENT;
  for (addrinfo* a = res; a; a = a->ai_next) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    addresses->push_back(ntohl(sin->sin_addr.s_addr));
  }
  freeaddrinfo(res);
  return addresses->empty() ? ENOENT : 0;
}

}  // namespace vtx::platform
