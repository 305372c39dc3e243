// The directory servers of a domain from its DNS service records
// "_ldap._tcp.DOMAIN", through the system's resolver (resolv.conf).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtx::connector {

struct SrvTarget {
  std::string host;
  uint16_t port = 0;
  uint16_t priority = 0;
  uint16_t weight = 0;
};

// The targets in the order to try them: lowest priority first, within one
// priority the heavier first.  At most kMaxSrvTargets; empty when the name
// has no such records, the answer is malformed or no server answered (the
// resolver waits at most 2 s an attempt, two attempts a server).
inline constexpr size_t kMaxSrvTargets = 3;
std::vector<SrvTarget> LookUpLdapServers(const std::string& domain, std::string* error);

}  // namespace vtx::connector
