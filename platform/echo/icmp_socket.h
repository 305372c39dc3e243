// One ICMP socket that sends echo requests and reads what comes back for
// them.  Two kinds: an unprivileged ping socket (SOCK_DGRAM, allowed by the
// net.ipv4.ping_group_range sysctl; the kernel picks the identifier and
// passes ICMP errors through the error queue) and a raw socket (needs
// CAP_NET_RAW; it sees every ICMP packet of the host, its own requests on
// lo included, so it filters on its own identifier).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/echo/icmp_packet.h"

namespace vtx::platform {

enum IcmpSocketKind : unsigned {
  kPingSocket = 1,
  kRawSocket = 2,
};

// A sequence number no other request of this process uses at the moment
// (they wrap after 65536 requests).
uint16_t NextEchoSequence();

class IcmpSocket {
 public:
  // A socket of the first kind in kinds (ping before raw) that opens in the
  // calling thread's network namespace.  kEchoOpened; kEchoNoSocket and
  // *why naming what is missing; kEchoSetupFailed and *why.
  static int Open(unsigned kinds, std::unique_ptr<IcmpSocket>* out, std::string* why);
  ~IcmpSocket();
  IcmpSocket(const IcmpSocket&) = delete;
  IcmpSocket& operator=(const IcmpSocket&) = delete;

  IcmpSocketKind kind() const { return kind_; }
  // 0 or an errno.
  int SetTtl(uint8_t ttl);
  // Sends an echo request without data.  0 or the errno of the failure.
  int Send(uint32_t address, uint16_t sequence);
  // Waits until something may be read or the deadline passes.
  void WaitUntil(std::chrono::steady_clock::time_point deadline);
  // The next arrival for this socket's requests: true and *out; false when
  // nothing more is waiting (or after a long run of packets that were not
  // ours).  Packets of other sockets and malformed ones are passed over.
  bool Receive(IcmpArrival* out);

 private:
  IcmpSocket(int fd, IcmpSocketKind kind, uint16_t identifier)
      : fd_(fd), kind_(kind), identifier_(identifier) {}
  // One read each: true for an arrival of ours; *more when another read
  // may find something.
  bool ReceiveRaw(IcmpArrival* out, bool* more);
  bool ReceivePing(IcmpArrival* out, bool* more);
  bool ReceivePingError(IcmpArrival* out, bool* more);
  int fd_;
  IcmpSocketKind kind_;
  uint16_t identifier_;  // raw sockets only: the kernel sets it for ping sockets
};

}  // namespace vtx::platform
