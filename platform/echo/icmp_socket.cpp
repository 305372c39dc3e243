/*
 * Opens a nonblocking ICMP socket, ping or raw, and hides the difference behind one way to send
 * and receive. A caller sets the time-to-live, sends with a number from NextEchoSequence, then
 * alternates between calling Receive until it gives false and sleeping in WaitUntil. Receive
 * repeats single reads that tell separately whether the arrival was ours and whether to read on.
 * Addresses are in host order for callers and converted at the system calls. The object owns the
 * descriptor and closes it.
 */
#include "platform/echo/icmp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/echo/echo.h"

namespace vtx::platform {
namespace {

constexpr int kBufferBytes = 1 << 20;  // a round's replies must not overflow the socket
constexpr int kReadsPerReceive = 4096;

// Results are not passed on: a smaller buffer is no reason to refuse the socket.
void EnlargeBuffers(int fd) {
  int bytes = kBufferBytes;
  // The forced size passes over net.core.rmem_max where we may.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// The sysctl as one line ("1 0"), read from this namespace's /proc.
std::string PingGroupRange() {
  int fd = open("/proc/sys/net/ipv4/ping_group_range", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unreadable";
  char buf[64];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return "unreadable";
  std::string out;
  for (ssize_t i = 0; i < n; ++i) {
    // Each run of blanks becomes one space and leading ones vanish, so "1\t0\n" ends as "1 0".
    bool blank = buf[i] == ' ' || buf[i] == '\t' || buf[i] == '\n';
    if (!blank)
      out += buf[i];
    else if (!out.empty() && out.back() != ' ')
      out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string PingSocketMissing(int err) {
  if (err == EACCES || err == EPERM) {
    // Group and range stand side by side so that the reader can compare them. A range whose first
    // number is the larger, such as "1 0", admits no group.
    return "its group " + std::to_string(getegid()) + " is outside net.ipv4.ping_group_range \"" +
           PingGroupRange() + "\" for a ping socket";
  }
  return "a ping socket fails (" + std::string(strerror(err)) + ")";
}

std::string RawSocketMissing(int err) {
  if (err == EPERM || err == EACCES) return "the process lacks CAP_NET_RAW for a raw socket";
  return "a raw ICMP socket fails (" + std::string(strerror(err)) + ")";
}

// Gives 0 with *fd_out set, a positive errno when no socket could be made, or -1 with *setup_why
// when one was made but refused an option. Open tells its two kinds of failure apart by this;
// OpenRawKind keeps to the same convention.
int OpenPingKind(int* fd_out, std::string* setup_why) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return errno;
  // ICMP errors about our requests arrive on the error queue only with this.
  int on = 1;
  if (setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
    *setup_why = "a ping socket does not take IP_RECVERR (" + std::string(strerror(errno)) + ")";
    // Comes after the message is built, because close may change errno.
    close(fd);
    return -1;
  }
  EnlargeBuffers(fd);
  *fd_out = fd;
  return 0;
}

int OpenRawKind(int* fd_out, std::string* setup_why) {
  int fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return errno;
  // Only replies and errors reach us; the kernel drops the rest (our own
  // requests seen on lo among them).
  icmp_filter filter{};
  // A set bit blocks its type, hence the inversion. Types 0, 3, 4, 11 and 12 make the mask 0x1819,
  // inverted 0xFFFFE7E6, so echo requests (8) and redirects (5) stay out.
  filter.data = ~((1u << kIcmpEchoReply) | (1u << kIcmpUnreachable) | (1u << kIcmpSourceQuench) |
                  (1u << kIcmpTimeExceeded) | (1u << kIcmpParamProblem));
  if (setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
    *setup_why = "a raw socket does not take ICMP_FILTER (" + std::string(strerror(errno)) + ")";
    close(fd);
    return -1;
  }
  EnlargeBuffers(fd);
  *fd_out = fd;
  return 0;
}

// The multiplier is odd, so process ids that differ in their low 16 bits start from different
// values. The serial then gives each raw socket of the process its own identifier until 65536 have
// been made.
uint16_t NextIdentifier() {
  static std::atomic<uint32_t> serial{0};
  return static_cast<uint16_t>((static_cast<uint32_t>(getpid()) * 40503u + serial++) & 0xFFFF);
}

}  // namespace

// The atomic step gives concurrent callers different numbers. Only the low 16 bits are used, so
// 65535 is followed by 0.
uint16_t NextEchoSequence() {
  static std::atomic<uint32_t> next{1};
  return static_cast<uint16_t>(next.fetch_add(1) & 0xFFFF);
}

int IcmpSocket::Open(unsigned kinds, std::unique_ptr<IcmpSocket>* out, std::string* why) {
  std::string setup_why;
  int ping_err = 0, raw_err = 0, fd = -1;
  if (kinds & kPingSocket) {
    ping_err = OpenPingKind(&fd, &setup_why);
    if (ping_err == 0) {
      // The identifier 0 only fills the field; the kernel puts its own into what a ping socket
      // sends.
      out->reset(new IcmpSocket(fd, kPingSocket, 0));
      return kEchoOpened;
    }
  }
  // Reached also when the ping socket opened but failed its setup; that failure matters only if no
  // raw socket opens either.
  if (kinds & kRawSocket) {
    raw_err = OpenRawKind(&fd, &setup_why);
    if (raw_err == 0) {
      out->reset(new IcmpSocket(fd, kRawSocket, NextIdentifier()));
      return kEchoOpened;
    }
  }
  // A socket that opened but could not be set up outranks one that was not permitted. If both
  // kinds fail in setup, the text of the raw one is reported, as it was written last.
  if (!setup_why.empty()) {
    if (why) *why = setup_why;
    return kEchoSetupFailed;
  }
  std::string text = "no ICMP socket opens: ";
  if (kinds & kRawSocket) text += RawSocketMissing(raw_err);
  if ((kinds & kRawSocket) && (kinds & kPingSocket)) text += ", and ";
  if (kinds & kPingSocket) text += PingSocketMissing(ping_err);
  if (why) *why = text;
  return kEchoNoSocket;
}

IcmpSocket::~IcmpSocket() {
  close(fd_);
}

// The value stays on the socket for all later sends until it is set again.
int IcmpSocket::SetTtl(uint8_t ttl) {
  int value = ttl;
  return setsockopt(fd_, IPPROTO_IP, IP_TTL, &value, sizeof value) == 0 ? 0 : errno;
}

int IcmpSocket::Send(uint32_t address, uint16_t sequence) {
  uint8_t packet[kEchoHeaderBytes];
  BuildEchoRequest(identifier_, sequence, packet);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  // Counts only the waits for a full queue, not interrupted calls. Twenty waits of at most 5 ms
  // hold the caller up for about 100 ms before the errno is returned.
  for (int busy = 0;;) {
    ssize_t n =
        sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n == static_cast<ssize_t>(sizeof packet)) return 0;
    // A short send sets no errno, so one is chosen here.
    if (n >= 0) return EMSGSIZE;
    if (errno == EINTR) continue;
    // A full send queue drains quickly; give it a few short waits.
    if ((errno == EAGAIN || errno == ENOBUFS) && ++busy <= 20) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 5);
      continue;
    }
    return errno;
  }
}

// May return before the deadline, on a signal or a pending socket error for instance, so callers
// look at the clock again.
void IcmpSocket::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  // A negative timeout would make ppoll fail with EINVAL; zero makes it a quick look.
  if (left < std::chrono::nanoseconds(0)) left = std::chrono::nanoseconds(0);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  // ppoll takes nanoseconds. With whole milliseconds, the last 0.4 ms before a deadline would
  // round to no wait at all and the caller would spin.
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  pollfd p{fd_, POLLIN, 0};
  ppoll(&p, 1, &ts, nullptr);
}

bool IcmpSocket::Receive(IcmpArrival* out) {
  // A raw socket sees all ICMP of the namespace: after this many foreign
  // packets the caller gets its turn to look at its deadlines again.
  for (int read = 0; read < kReadsPerReceive; ++read) {
    bool more = false;
    bool ours = kind_ == kRawSocket ? ReceiveRaw(out, &more) : ReceivePing(out, &more);
    if (ours) return true;
    // Neither ours nor more means the socket is drained. Not ours but more means a packet was
    // consumed and dropped, and the next read follows.
    if (!more) return false;
  }
  return false;
}

bool IcmpSocket::ReceiveRaw(IcmpArrival* out, bool* more) {
  uint8_t buf[1500];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n < 0) {
    *more = errno == EINTR;
    return false;
  }
  *more = true;
  // This is the time of reading, so a wait in the socket's queue counts towards the round trip. It
  // is set even if the packet then proves foreign; *out means something only when true is
  // returned.
  out->at = std::chrono::steady_clock::now();
  return ParseRawPacket(buf, static_cast<size_t>(n), identifier_, out);
}

// A ping socket reads replies as plain ICMP messages; its errors wait on
// the error queue.
bool IcmpSocket::ReceivePing(IcmpArrival* out, bool* more) {
  // The error queue goes first. While it yields entries that are not ours, *more sends Receive
  // back here, and the plain read runs only once the queue is empty.
  if (ReceivePingError(out, more)) return true;
  if (*more) return false;
  uint8_t buf[576];
  sockaddr_in from{};
  socklen_t from_len = sizeof from;
  ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
  if (n < 0) {
    // A pending ICMP error is reported once by a plain read too; its
    // message is on the error queue.
    *more = errno != EAGAIN && errno != EWOULDBLOCK;
    return false;
  }
  *more = true;
  out->at = std::chrono::steady_clock::now();
  return ParsePingReply(buf, static_cast<size_t>(n), ntohl(from.sin_addr.s_addr), out);
}

bool IcmpSocket::ReceivePingError(IcmpArrival* out, bool* more) {
  uint8_t data[64];
  // The CMSG macros read cmsghdr structures in place, so the bytes need that alignment.
  alignas(cmsghdr) uint8_t control[512];
  sockaddr_in target{};
  iovec iov{data, sizeof data};
  msghdr msg{};
  // On the error queue the name is the address the request was sent to, not that of the host
  // reporting the error.
  msg.msg_name = &target;
  msg.msg_namelen = sizeof target;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd_, &msg, MSG_ERRQUEUE);
  if (n < 0) {
    *more = errno == EINTR;
    return false;
  }
  *more = true;
  // The queue hands back the request the error is about.
  if (static_cast<size_t>(n) < kEchoHeaderBytes || data[0] != kIcmpEchoRequest) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
    if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
    sock_extended_err err;
    // Copied out because the payload of a control message need not be aligned for the structure.
    std::memcpy(&err, CMSG_DATA(c), sizeof err);
    // A redirect is advice about the route, not an answer to the request.
    if (err.ee_origin != SO_EE_ORIGIN_ICMP || !IsEchoErrorType(err.ee_type)) return false;
    out->at = std::chrono::steady_clock::now();
    // Bytes 6 and 7 of the returned request, high byte first: 1 and 2 give 258.
    out->sequence = static_cast<uint16_t>((data[6] << 8) | data[7]);
    out->target = ntohl(target.sin_addr.s_addr);
    // Stands when no reporting address follows the error record. Otherwise it is replaced below,
    // so that an expired time-to-live names the router while target keeps the host that was asked.
    out->from = out->target;
    if (c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
      sockaddr_in offender;
      std::memcpy(&offender, CMSG_DATA(c) + sizeof(sock_extended_err), sizeof offender);
      out->from = ntohl(offender.sin_addr.s_addr);
    }
    out->status = IcmpErrorStatus(err.ee_type, err.ee_code);
    return true;
  }
  return false;
}

}  // namespace vtx::platform
