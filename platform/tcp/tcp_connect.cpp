/*
 * Probes a TCP endpoint with a non-blocking connect, so that the caller's timeout limits the wait.
 * TcpConnect parses the address and starts the handshake; if that is still pending, WaitConnected
 * polls the socket and fetches the outcome. The Socket object closes the descriptor on return.
 */
#include "platform/tcp/tcp_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vtx::platform {
namespace {

// Closes the descriptor on every way out.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits for the pending connect to finish; EINTR restarts the wait with
// what is left of the time.
int WaitConnected(int fd, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Rounded up, because 0.4 ms cut to 0 would end the wait before its time.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    // A negative timeout would make poll wait without limit.
    if (left < 0) left = 0;
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) return -ETIMEDOUT;
    // The socket also becomes ready when the connect has failed; SO_ERROR tells the two apart.
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -errno;
    return err == 0 ? kTcpConnected : -err;
  }
}

}  // namespace

int TcpConnect(const std::string& address, uint16_t port, int timeout_ms) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return kTcpBadAddress;
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return -errno;
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) {
    return kTcpConnected;
  }
  // EINPROGRESS means the handshake has begun; any other error is final.
  if (errno != EINPROGRESS) return -errno;
  return WaitConnected(s.fd(), timeout_ms < 1 ? 1 : timeout_ms);
}

}  // namespace vtx::platform
