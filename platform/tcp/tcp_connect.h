// One TCP connection attempt: does a listener at address:port accept?  The
// connection is closed again at once; nothing is sent.
#pragma once

#include <cstdint>
#include <string>

namespace vtx::platform {

// Result of TcpConnect beside the negative errno of a failed attempt.
inline constexpr int kTcpConnected = 0;
inline constexpr int kTcpBadAddress = -1000;  // address is not dotted IPv4 text

// Tries to connect to address (dotted IPv4 text) and port, waiting at most
// timeout_ms for the handshake (at least 1 ms).  kTcpConnected when the
// peer accepted; otherwise a negative code: -ECONNREFUSED for a refusal,
// -ETIMEDOUT when no answer came in time, -errno for any other failure,
// kTcpBadAddress for text that is not an address.  Port 0 is attempted
// like any other (the kernel refuses it).
int TcpConnect(const std::string& address, uint16_t port, int timeout_ms);

}  // namespace vtx::platform
