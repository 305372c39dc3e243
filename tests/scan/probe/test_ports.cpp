/*
 * Makes ports in a known state by holding sockets on them. Bound creates each socket, and Open,
 * Closed and Silent then differ in whether it listens and whether its queue is filled. Every
 * socket is kept in fds_ until the destructor, because closing it would give up the port's state.
 */
#include "tests/scan/probe/test_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vtx::engine::testing {
namespace {

sockaddr_in At(const std::string& address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

TestPorts::~TestPorts() {
  for (int fd : fds_) ::close(fd);
}

int TestPorts::Bound(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Stored before the bind, so that the destructor closes the socket on the failing paths as well.
  fds_.push_back(fd);
  // Port 0 lets the kernel pick a free port; getsockname below reads which one it was.
  sockaddr_in a = At(address_, 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return -1;
  socklen_t len = sizeof(a);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

void TestPorts::AcceptQueued() {
  // Taking the connection out of the queue is all that matters, so it is closed at once. Without a
  // silent port silent_ is -1 and the accept simply fails.
  int fd = ::accept4(silent_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

uint16_t TestPorts::Open() {
  uint16_t port = 0;
  int fd = Bound(&port);
  if (fd < 0 || ::listen(fd, 64) != 0) return 0;
  return port;
}

uint16_t TestPorts::Closed() {
  uint16_t port = 0;
  return Bound(&port) < 0 ? 0 : port;
}

uint16_t TestPorts::Silent() {
  uint16_t port = 0;
  int fd = Bound(&port);
  // A backlog of 0 holds one finished connection; the filler takes it.
  if (fd < 0 || ::listen(fd, 0) != 0) return 0;
  silent_ = fd;
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler < 0) return 0;
  fds_.push_back(filler);
  sockaddr_in a = At(address_, port);
  // The kernel completes this connection without an accept, so once connect returns the queue is
  // full and further SYNs are dropped.
  if (::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 0;
  return port;
}

}  // namespace vtx::engine::testing
