#include <cstdlib>

#include "common/keepalive.h"
#include "platform/registry/registry_value.h"
#include "platform/remote_registry/remote_registry.h"

namespace vtx::platform {

// The environment wins over the key, so that a test suite (or an
// administrator trying things out) can point the engine at fixtures of its
// own whatever the key says.
std::string RemoteRegistryFixtureFolder() {
  if (const char* env = std::getenv("VTX_REMOTE_REGISTRY_FIXTURE"); env != nullptr && *env != '\0')
    return env;
  return ReadTextValue(common::kServiceKey, "RemoteRegistry_Fixture").value_or(std::string());
}

}  // namespace vtx::platform
