/*
 * Reads the probes' connect timeout anew on each call: 90000 is cut to 60000, while a missing or
 * zero value leaves 3000.
 */
#include "engine/scan/probe_settings.h"

#include "common/keepalive.h"
#include "platform/registry/registry_value.h"

namespace vtx::engine {

ProbeSettings ReadProbeSettings() {
  ProbeSettings s;
  const int32_t ms =
      platform::ReadIntegerValue(common::kServiceKey, "Probe_ConnectTimeoutMs").value_or(0);
  if (ms > 0) s.ConnectTimeoutMs = ms > kProbeConnectTimeoutMaxMs ? kProbeConnectTimeoutMaxMs : ms;
  return s;
}

}  // namespace vtx::engine
