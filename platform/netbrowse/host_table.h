// Host names that a fixture network defines.  ResolveIPv4 consults this
// table before the system resolver, so that a program browsing a fixture
// network never sends a name query for one of its computers: a name defined
// with an address resolves to it, a name defined without one fails at once.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::platform {

struct DefinedHost {
  std::string name;  // compared without regard to ASCII letter case
  bool has_address = false;
  uint32_t address = 0;  // IPv4, first octet in the most significant byte
};

// Adds hosts to the table and returns the token that removes them again.
// Within one call the first definition of a name counts; across calls the
// latest call's.
uint64_t DefineHosts(const std::vector<DefinedHost>& hosts);
// Removes the hosts that DefineHosts returned token for.
void ForgetHosts(uint64_t token);

// 1 and *address for a name defined with an address; -1 for a name defined
// without one; 0 for a name the table does not know.
int LookupDefinedHost(std::string_view name, uint32_t* address);

}  // namespace vtx::platform
