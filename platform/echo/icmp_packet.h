// The bytes of ICMP echo: the request we send and what comes back for it.
// Everything read here comes from the network, so every length is checked
// before a byte of it is read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vtx::platform {

inline constexpr uint8_t kIcmpEchoReply = 0;
inline constexpr uint8_t kIcmpUnreachable = 3;
inline constexpr uint8_t kIcmpSourceQuench = 4;
inline constexpr uint8_t kIcmpRedirect = 5;
inline constexpr uint8_t kIcmpEchoRequest = 8;
inline constexpr uint8_t kIcmpTimeExceeded = 11;
inline constexpr uint8_t kIcmpParamProblem = 12;
inline constexpr size_t kEchoHeaderBytes = 8;

// Something that came back for one of our requests.
struct IcmpArrival {
  uint16_t sequence = 0;
  uint32_t target = 0;  // where the request went
  uint32_t from = 0;    // who answered
  uint32_t status = 0;  // 0 echo reply, else an IP_* code
  std::chrono::steady_clock::time_point at;
};

// An echo request without data, its checksum set.
void BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint8_t out[kEchoHeaderBytes]);

// The ICMP errors that answer a request (unreachable, source quench, time
// exceeded, parameter problem); a redirect, for one, does not.
bool IsEchoErrorType(uint8_t type);
// The IP_* status of an ICMP error message.
uint32_t IcmpErrorStatus(uint8_t type, uint8_t code);

// A whole IPv4 packet as a raw socket reads it: true and *out (all but the
// time) for an echo reply carrying identifier, or an ICMP error that quotes
// a request carrying it.  Our own requests, seen on lo, are not replies.
bool ParseRawPacket(const uint8_t* p, size_t n, uint16_t identifier, IcmpArrival* out);

// The ICMP message a ping socket reads (the kernel matched the identifier);
// from is its sender.  True and *out for an echo reply.
bool ParsePingReply(const uint8_t* p, size_t n, uint32_t from, IcmpArrival* out);

}  // namespace vtx::platform
