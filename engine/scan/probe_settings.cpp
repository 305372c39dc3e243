#include "engine/scan/probe_settings.h"

#include "common/keepalive.h"
#include "platform/registry/registry.h"

namespace vtx::engine {

ProbeSettings ReadProbeSettings() {
  ProbeSettings s;
  try {
    platform::Registry reg;
    if (!reg.OpenKeyReadOnly(common::kServiceKey)) return s;
    if (reg.GetDataType("Probe_ConnectTimeoutMs") != platform::RegDataType::Integer) return s;
    int32_t ms = reg.ReadInteger("Probe_ConnectTimeoutMs");
    if (ms > 0)
      s.ConnectTimeoutMs = ms > kProbeConnectTimeoutMaxMs ? kProbeConnectTimeoutMaxMs : ms;
  } catch (const platform::RegistryError&) {
    return ProbeSettings{};
  }
  return s;
}

}  // namespace vtx::engine
