// Reading what comes back from the network: replies and errors that are
// ours are read right, anything else (other identifiers, our own requests,
// redirects, other protocols, short or inconsistent packets) is passed over
// without reading past its end.
#include "platform/echo/icmp_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/echo/echo.h"

namespace vtx::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// Its two bytes differ, so an identifier read in the wrong byte order does not match.
constexpr uint16_t kId = 0xBEEF;
constexpr uint32_t kUs = 0xC6120001;      // 198.18.0.1
constexpr uint32_t kTarget = 0xC6120702;  // 198.18.7.2
constexpr uint32_t kRouter = 0xC6120802;  // 198.18.8.2

// Network order, highest byte first: 0xC6120702 is stored as C6 12 07 02.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The low half of byte 0 is the header length in words of 4 bytes: 20 gives 0x45, 24 gives 0x46.
// The total length and checksum stay 0, so the parser has to go by the size it is handed.
Bytes Ip(uint32_t src, uint32_t dst, uint8_t protocol = 1, size_t header = 20) {
  Bytes b(header, 0);
  b[0] = static_cast<uint8_t>(0x40 | (header / 4));
  b[8] = 64;
  b[9] = protocol;
  Put32(b, 12, src);
  Put32(b, 16, dst);
  return b;
}

// The 8 bytes of an echo header, with a checksum of 0. In an error, the last four bytes are not an
// identifier and sequence, so Error passes zeros.
Bytes Icmp(uint8_t type, uint8_t code, uint16_t id, uint16_t seq) {
  return {type,
          code,
          0,
          0,
          static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(id),
          static_cast<uint8_t>(seq >> 8),
          static_cast<uint8_t>(seq)};
}

Bytes Cat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An ICMP error from the router quoting a request to the target.
Bytes Error(uint8_t type, uint8_t code, const Bytes& quoted_request, size_t quoted_header = 20,
            uint8_t quoted_protocol = 1) {
  // Outer IP header 20, ICMP error 8, quoted IP header 20 and quoted request 8 make 56 bytes. With
  // a quoted header of 24 the request starts 4 bytes later, so its place must come from the quoted
  // length.
  return Cat({Ip(kRouter, kUs), Icmp(type, code, 0, 0),
              Ip(kUs, kTarget, quoted_protocol, quoted_header), quoted_request});
}

struct RawCase {
  const char* name;
  Bytes packet;
  bool ours;
  // target is the address that was asked, from the one that answered. They are equal in a reply
  // and differ when a router reports an error. Rows that are not ours leave them at 0, unchecked.
  uint32_t target, from, status;
};

TEST(IcmpPacket, RawPacketsOfOursAreReadAndOthersPassedOver) {
  const Bytes request = Icmp(kIcmpEchoRequest, 0, kId, 7);
  // The refused rows each break one condition: a foreign identifier, a type that is no answer, or
  // a protocol other than ICMP (6 is TCP, 17 is UDP), in the outer or in the quoted header.
  const RawCase cases[] = {
      {"our reply", Cat({Ip(kTarget, kUs), Icmp(0, 0, kId, 7)}), true, kTarget, kTarget, 0},
      {"another's reply", Cat({Ip(kTarget, kUs), Icmp(0, 0, kId + 1, 7)}), false},
      {"our own request on lo", Cat({Ip(kUs, kTarget), request}), false},
      {"host unreachable", Error(3, 1, request), true, kTarget, kRouter, kIpDestHostUnreachable},
      {"port unreachable", Error(3, 3, request), true, kTarget, kRouter, kIpDestPortUnreachable},
      {"time exceeded", Error(11, 0, request), true, kTarget, kRouter, kIpTtlExpiredTransit},
      {"quoted header with options", Error(3, 0, request, 24), true, kTarget, kRouter,
       kIpDestNetUnreachable},
      {"a redirect", Error(kIcmpRedirect, 1, request), false},
      {"an error about another's request", Error(3, 1, Icmp(8, 0, kId + 1, 7)), false},
      {"an error about a UDP datagram", Error(3, 3, request, 20, 17), false},
      {"not ICMP", Cat({Ip(kTarget, kUs, 6), Icmp(0, 0, kId, 7)}), false},
      {"header length beyond the packet", Cat({Ip(kTarget, kUs, 1, 60)}), false},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    IcmpArrival a;
    ASSERT_EQ(ParseRawPacket(c.packet.data(), c.packet.size(), kId, &a), c.ours);
    if (!c.ours) continue;
    // The sequence number links an arrival to its request; in an error it has to come from the
    // quoted request.
    EXPECT_EQ(a.sequence, 7);
    EXPECT_EQ(a.target, c.target);
    EXPECT_EQ(a.from, c.from);
    EXPECT_EQ(a.status, c.status);
  }
}

TEST(IcmpPacket, NoShortenedPacketIsTaken) {
  // Both packets are as short as they can be, 28 and 56 bytes, so every cut removes something the
  // parser needs.
  const Bytes whole[] = {
      Cat({Ip(kTarget, kUs), Icmp(0, 0, kId, 7)}),
      Error(3, 1, Icmp(kIcmpEchoRequest, 0, kId, 7)),
  };
  for (const Bytes& packet : whole) {
    // Starts at 0, so an empty buffer is covered as well.
    for (size_t n = 0; n < packet.size(); ++n) {
      // A copy of exactly n bytes, so that a read past it is a fault.
      Bytes cut(packet.begin(), packet.begin() + static_cast<long>(n));
      IcmpArrival a;
      EXPECT_FALSE(ParseRawPacket(cut.data(), cut.size(), kId, &a)) << n << " bytes";
    }
  }
  Bytes bad_ihl = Cat({Ip(kTarget, kUs), Icmp(0, 0, kId, 7)});
  // Less than the 20 bytes an IPv4 header must have. Taken at its word, it would make the
  // destination address look like the ICMP message.
  bad_ihl[0] = 0x44;  // a header of 16 bytes
  IcmpArrival a;
  EXPECT_FALSE(ParseRawPacket(bad_ihl.data(), bad_ihl.size(), kId, &a));
}

TEST(IcmpPacket, PingSocketRepliesAndTheRequestWeSend) {
  IcmpArrival a;
  // A ping socket delivers no IP header, so the caller passes the address. The identifier is not
  // kId and still accepted: this parser is given none to compare with.
  Bytes reply = Icmp(0, 0, 0x1111, 9);
  ASSERT_TRUE(ParsePingReply(reply.data(), reply.size(), kTarget, &a));
  EXPECT_EQ(a.sequence, 9);
  EXPECT_EQ(a.target, kTarget);
  // One byte short of the 8-byte header.
  EXPECT_FALSE(ParsePingReply(reply.data(), 7, kTarget, &a));
  Bytes request = Icmp(kIcmpEchoRequest, 0, 0x1111, 9);
  EXPECT_FALSE(ParsePingReply(request.data(), request.size(), kTarget, &a));

  uint8_t built[kEchoHeaderBytes];
  // The checksum is summed with its own field as 0 and stored high byte first, E5 CA.
  BuildEchoRequest(0x1234, 0x0001, built);
  // 0x0800 + 0x1234 + 0x0001 = 0x1A35, complemented.
  EXPECT_EQ(Bytes(built, built + 8), (Bytes{8, 0, 0xE5, 0xCA, 0x12, 0x34, 0x00, 0x01}));
}

}  // namespace
}  // namespace vtx::platform
