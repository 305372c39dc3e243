// Settings of the monitors' port probes, from the service key.
#pragma once

#include <cstdint>

namespace vtx::engine {

// How long one connection attempt may wait for the handshake.  Three
// seconds let a SYN that was lost be sent again once (the first resend
// goes out after one second) and still be answered over a slow link, while
// three silent ports fit in the ten seconds a worker gets for a monitor.
inline constexpr int kProbeConnectTimeoutDefaultMs = 3000;
inline constexpr int kProbeConnectTimeoutMaxMs = 60000;

struct ProbeSettings {
  int ConnectTimeoutMs = kProbeConnectTimeoutDefaultMs;
};

// "Probe_ConnectTimeoutMs" (REG_DWORD, milliseconds) of the service key:
// missing, of another type, 0 or negative gives the default, more than
// kProbeConnectTimeoutMaxMs gives that.  An unreadable key gives the
// defaults.
ProbeSettings ReadProbeSettings();

}  // namespace vtx::engine
