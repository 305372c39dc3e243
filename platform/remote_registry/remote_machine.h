// What a fixture tells of one machine (docs/remote-registry.md); shared by
// the fixture reader and the keys that point into it.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::platform {

// Key names compare without regard to letter case, as on Windows.
inline bool SameKeyName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

struct RemoteKeyNode {
  std::string Name;
  uint64_t LastWrite = 0;
  int OpenError = 0;   // opening the key fails with this code
  int QueryError = 0;  // querying the open key fails with this code
  std::vector<RemoteKeyNode> Keys;
};

struct RemoteAccount {
  std::string Sid;  // text form, as SecurityId::Text() gives it
  std::string Name;
  std::string Domain;
};

struct RemoteMachine {
  int ConnectError = 0;
  RemoteKeyNode Users;  // HKEY_USERS
  std::vector<RemoteAccount> Accounts;
};

}  // namespace vtx::platform
