/*
 * Keeps one process-wide table of host sets, each stored under the token its DefineHosts call
 * returned. Functions that touch the table hold its mutex, and names are folded to lower case both
 * when stored and when looked up.
 */
#include "platform/netbrowse/host_table.h"

#include <cctype>
#include <map>
#include <mutex>

namespace vtx::platform {
namespace {

std::string Folded(std::string_view name) {
  std::string s(name);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Table {
  std::mutex mutex;
  uint64_t last_token = 0;
  // Definitions by token; a later token overrides an earlier one.
  std::map<uint64_t, std::map<std::string, DefinedHost>> sets;
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed: lookups may run during exit
  return *table;
}

}  // namespace

uint64_t DefineHosts(const std::vector<DefinedHost>& hosts) {
  std::map<std::string, DefinedHost> set;
  for (const DefinedHost& h : hosts) set.emplace(Folded(h.name), h);  // first one of a set wins
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Tokens start at 1 and grow, so the map's order is also the order of definition.
  const uint64_t token = ++t.last_token;
  t.sets.emplace(token, std::move(set));
  return token;
}

void ForgetHosts(uint64_t token) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.sets.erase(token);
}

int LookupDefinedHost(std::string_view name, uint32_t* address) {
  const std::string key = Folded(name);
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Newest set first. The first set that knows the name decides, even without an address;
  // forgetting that set makes an older definition visible again.
  for (auto set = t.sets.rbegin(); set != t.sets.rend(); ++set) {
    auto found = set->second.find(key);
    if (found == set->second.end()) continue;
    if (!found->second.has_address) return -1;
    *address = found->second.address;
    return 1;
  }
  return 0;
}

}  // namespace vtx::platform
