#include "engine/discovery/discovery_settings.h"

#include "common/keepalive.h"
#include "platform/registry/registry.h"

namespace vtx::engine {

DiscoverySettings ReadDiscoverySettings() {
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

}  // namespace vtx::engine
