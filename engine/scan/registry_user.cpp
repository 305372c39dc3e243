#include <string>

#include "engine/scan/logged_on_user.h"

namespace vtx::engine {

namespace {

// Keys that are never a logged-on user's: the default profile and the
// classes keys that sit beside each user's own.
bool PassedOver(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(".default") != std::string::npos || name.find("Classes") != std::string::npos;
}

// The identifier of the fields read from a key name: the authority in the
// last four of its six bytes, as many sub-authorities as fields after it.
platform::SecurityId BuildSid(const uint32_t fields[10], int count) {
  platform::SecurityId sid;
  const uint32_t authority = fields[1];
  sid.Authority[2] = static_cast<uint8_t>(authority >> 24);
  sid.Authority[3] = static_cast<uint8_t>(authority >> 16);
  sid.Authority[4] = static_cast<uint8_t>(authority >> 8);
  sid.Authority[5] = static_cast<uint8_t>(authority);
  sid.SubAuthorities.assign(fields + 2, fields + count);
  return sid;
}

}  // namespace

int VolatileEnvironmentTime(const platform::RemoteKey& users, const std::string& name) {
  platform::RemoteKey key;
  if (int rc = users.OpenKey(name + "\\Volatile Environment", &key); rc != platform::kRegSuccess)
    return rc;
  uint64_t last_write = 0;
  int result = key.QueryInfo(&last_write) == platform::kRegSuccess ? 0 : -1;
  key.Close();
  return result;
}

int FindRegistryUser(const std::string& folder, const std::string& machine, std::string* user,
                     std::string* domain) {
  platform::RemoteUsers users;
  if (int rc = platform::RemoteUsers::Connect(folder, machine, &users, nullptr); rc != 0)
    return -rc;
  bool no_candidate = true;
  int status = 0;
  uint32_t index = 0;
  for (std::string name; users.Users().EnumKey(index, &name) == platform::kRegSuccess; ++index) {
    if (PassedOver(name)) continue;
    uint32_t fields[10] = {};
    const int count = ReadSidFields(name, fields);
    if (count < 4) continue;
    std::string account, account_domain;
    if (users.LookupAccountSid(BuildSid(fields, count), &account, &account_domain) != 0) continue;
    if (no_candidate) {
      *domain = account_domain;
      *user = account;
      no_candidate = false;
    }
    if (account != *user) continue;
    const int confirmed = VolatileEnvironmentTime(users.Users(), name);
    if (confirmed == platform::kRegAccessDenied) {
      status = -5;
    } else if (confirmed != 0) {
      // The profile is loaded but nobody is logged on with it: the next
      // account becomes the candidate.
      user->clear();
      status = 0;
      no_candidate = true;
    }
  }
  users.Close();
  const int keys = static_cast<int>(index);
  if (!no_candidate && status != -5) return keys;
  return status - keys;
}

}  // namespace vtx::engine
