/*
 * Builds echo requests and turns received bytes into an IcmpArrival, holding no state between
 * calls. Numbers are put together byte by byte from network order, so results are in host order
 * and the buffer needs no alignment. A raw packet passes IcmpOffset once for its own IP header
 * and, if it is an error, again for the quoted one; the fixed offsets read afterwards rely on
 * those checks.
 */
#include "platform/echo/icmp_packet.h"

#include "platform/echo/echo.h"

namespace vtx::platform {
namespace {

constexpr size_t kIpHeaderMin = 20;
constexpr uint8_t kProtocolIcmp = 1;

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Ones' complement sum of big-endian 16-bit words, an odd last byte taken as the high half of a
// word. Identifier 0x1234 and sequence 1 give 0x0800 + 0x1234 + 0x0001 = 0x1A35, so the checksum
// is 0xE5CA.
uint16_t Checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += Be16(p + i);
  if (n & 1) sum += uint32_t{p[n - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// The length of the IPv4 header at p when n bytes hold it, an ICMP header
// after it and the protocol is ICMP; 0 otherwise.
size_t IcmpOffset(const uint8_t* p, size_t n) {
  if (n < kIpHeaderMin || (p[0] >> 4) != 4) return 0;
  // The low four bits count 32-bit words: a first byte of 0x45 means 5 * 4 = 20 bytes. Fewer than
  // five words cannot hold the fixed fields and is refused below.
  const size_t ihl = size_t{static_cast<uint8_t>(p[0] & 0xF)} * 4;
  if (ihl < kIpHeaderMin || n < ihl + kEchoHeaderBytes || p[9] != kProtocolIcmp) return 0;
  return ihl;
}

}  // namespace

void BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint8_t out[kEchoHeaderBytes]) {
  out[0] = kIcmpEchoRequest;
  out[1] = 0;
  // The sum runs over its own field too, which must be zero until the result is stored.
  out[2] = out[3] = 0;
  out[4] = static_cast<uint8_t>(identifier >> 8);
  out[5] = static_cast<uint8_t>(identifier);
  out[6] = static_cast<uint8_t>(sequence >> 8);
  out[7] = static_cast<uint8_t>(sequence);
  const uint16_t sum = Checksum(out, kEchoHeaderBytes);
  out[2] = static_cast<uint8_t>(sum >> 8);
  out[3] = static_cast<uint8_t>(sum);
}

bool IsEchoErrorType(uint8_t type) {
  return type == kIcmpUnreachable || type == kIcmpSourceQuench || type == kIcmpTimeExceeded ||
         type == kIcmpParamProblem;
}

uint32_t IcmpErrorStatus(uint8_t type, uint8_t code) {
  switch (type) {
    case kIcmpUnreachable:
      switch (code) {
        case 0:   // network
        case 6:   // network unknown
        case 9:   // network prohibited
        case 11:  // network for this type of service
          return kIpDestNetUnreachable;
        case 2:
          return kIpDestProtUnreachable;
        case 3:
          return kIpDestPortUnreachable;
        case 4:
          return kIpPacketTooBig;
        case 5:
          return kIpBadRoute;
        default:  // host, host unknown, isolated, prohibited, filtered
          return kIpDestHostUnreachable;
      }
    case kIcmpTimeExceeded:
      // Code 1 is a fragment reassembly that ran out of time; other codes are taken as expiry on
      // the way.
      return code == 1 ? kIpTtlExpiredReassembly : kIpTtlExpiredTransit;
    case kIcmpParamProblem:
      return kIpParamProblem;
    case kIcmpSourceQuench:
      return kIpSourceQuench;
    default:
      return kIpGeneralFailure;
  }
}

bool ParseRawPacket(const uint8_t* p, size_t n, uint16_t identifier, IcmpArrival* out) {
  const size_t ihl = IcmpOffset(p, n);
  if (ihl == 0) return false;
  const uint8_t* icmp = p + ihl;
  const uint32_t from = Be32(p + 12);
  if (icmp[0] == kIcmpEchoReply) {
    if (Be16(icmp + 4) != identifier) return false;
    out->sequence = Be16(icmp + 6);
    out->target = out->from = from;
    out->status = kIpSuccess;
    return true;
  }
  if (!IsEchoErrorType(icmp[0])) return false;
  // The error quotes the IP header of our request and its first 8 bytes.
  const uint8_t* inner = icmp + kEchoHeaderBytes;
  // Cannot wrap below zero, since IcmpOffset has found room for the header and 8 bytes more. A
  // 56-byte packet with two 20-byte IP headers leaves 28 here, just enough for the quoted header
  // and request.
  const size_t inner_n = n - ihl - kEchoHeaderBytes;
  const size_t inner_ihl = IcmpOffset(inner, inner_n);
  if (inner_ihl == 0) return false;
  const uint8_t* request = inner + inner_ihl;
  // Errors about other programs' traffic arrive on a raw socket too; the quoted identifier tells
  // ours apart.
  if (request[0] != kIcmpEchoRequest || Be16(request + 4) != identifier) return false;
  out->sequence = Be16(request + 6);
  // The quoted header is that of our request, so its destination is the target, while the outer
  // source may be a router on the way.
  out->target = Be32(inner + 16);
  out->from = from;
  out->status = IcmpErrorStatus(icmp[0], icmp[1]);
  return true;
}

// There is no IP header in front here, so the ICMP fields start at offset 0 and the address has to
// come from the caller.
bool ParsePingReply(const uint8_t* p, size_t n, uint32_t from, IcmpArrival* out) {
  if (n < kEchoHeaderBytes || p[0] != kIcmpEchoReply) return false;
  out->sequence = Be16(p + 6);
  out->target = out->from = from;
  out->status = kIpSuccess;
  return true;
}

}  // namespace vtx::platform
