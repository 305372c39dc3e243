// What a fixture tells of one machine (docs/remote-registry.md); shared by
// the fixture reader and the keys that point into it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::platform {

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
