// Small helpers of the echo tests of NetFunctions.
#pragma once

#include <cstdint>
#include <string>

#include "engine/discovery/net_functions.h"
#include "platform/echo/echo.h"

namespace vtx::engine {

// What ReportNetError appends for code with the operation "ping", whatever
// its wording: the echo tests check where it is called, not how it words.
inline std::string PingErrorText(uint32_t code) {
  NetFunctions net(nullptr, 0);
  net.ReportNetError(code, "ping");
  return net.NetLog;
}

inline std::string TimeoutText(int attempt, uint32_t status, const std::string& host) {
  return "Ping: Timeout (" + std::to_string(attempt) + ",#" + std::to_string(status) + "), " +
         host + "\r\n";
}

inline platform::EchoAttempt Reply(uint32_t status, uint32_t rtt_ms) {
  return {true, status, rtt_ms};
}
inline platform::EchoAttempt NoReply() {
  return {};
}

// What one Ping call gave.
struct PingOutcome {
  int result = 0;
  int answered = 0;
  uint32_t resolved = 0;
  bool operator==(const PingOutcome&) const = default;
};

inline PingOutcome PingOnce(NetFunctions& net, const std::string& host, uint32_t timeout_ms,
                            int attempts) {
  PingOutcome o;
  o.answered = -7;  // stays when no attempt was answered
  o.result = net.Ping(host, timeout_ms, attempts, &o.answered);
  o.resolved = net.ResolvedAddress;
  return o;
}

}  // namespace vtx::engine
