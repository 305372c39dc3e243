#include <cstdlib>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "platform/remote_registry/remote_registry.h"

namespace vtx::platform {

// The environment wins over the key, so that a test suite (or an
// administrator trying things out) can point the engine at fixtures of its
// own whatever the key says.
std::string RemoteRegistryFixtureFolder() {
  if (const char* env = std::getenv("VTX_REMOTE_REGISTRY_FIXTURE"); env != nullptr && *env != '\0')
    return env;
  try {
    Registry reg;
    if (!reg.OpenKeyReadOnly(common::kServiceKey)) return {};
    RegDataType t = reg.GetDataType("RemoteRegistry_Fixture");
    if (t != RegDataType::String && t != RegDataType::ExpandString) return {};
    return reg.ReadString("RemoteRegistry_Fixture");
  } catch (const RegistryError&) {
    return {};
  }
}

}  // namespace vtx::platform
