#include "engine/discovery/discovery_settings.h"

#include <cstdlib>

#include "common/keepalive.h"
#include "platform/registry/registry.h"

namespace vtx::engine {

namespace {

// The environment names the backend over the registry, so that a test
// suite (or an administrator trying things out) can keep every cycle off
// the real network whatever the key says.
void ApplyEnvironment(DiscoverySettings* s) {
  if (const char* b = std::getenv("VTX_NETWORK_BROWSER"); b != nullptr && *b != '\0') {
    s->Browser = b;
    if (const char* f = std::getenv("VTX_NETWORK_FIXTURE"); f != nullptr) s->FixtureFile = f;
  }
}

DiscoverySettings ReadFromRegistry() {
  DiscoverySettings s;
  try {
    platform::Registry reg;
    if (!reg.OpenKeyReadOnly(common::kServiceKey)) return s;
    using platform::RegDataType;
    auto text = [&](const char* name, std::string* out) {
      RegDataType t = reg.GetDataType(name);
      if (t == RegDataType::String || t == RegDataType::ExpandString) *out = reg.ReadString(name);
    };
    text("Network_Browser", &s.Browser);
    text("Network_Fixture", &s.FixtureFile);
    if (reg.GetDataType("Echo_Parallel") == RegDataType::Integer)
      s.EchoParallel = reg.ReadInteger("Echo_Parallel") != 0;
  } catch (const platform::RegistryError&) {
    return DiscoverySettings{};
  }
  return s;
}

}  // namespace

DiscoverySettings ReadDiscoverySettings() {
  DiscoverySettings s = ReadFromRegistry();
  ApplyEnvironment(&s);
  return s;
}

}  // namespace vtx::engine
