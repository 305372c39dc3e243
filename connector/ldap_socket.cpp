/*
 * Makes TCP connections with a limit on each connection attempt, and guards the exchanges that
 * follow. ConnectBounded walks the resolved addresses and hands each to ConnectTo, which connects
 * without blocking, waits with poll, then returns a blocking descriptor with read and write
 * timeouts. SocketWatchdog runs a thread that shuts the socket down at a deadline, which makes a
 * blocked call on it return. SigpipeGuard keeps writes to a socket closed that way from raising a
 * fatal signal.
 */
#include "connector/ldap_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vtx::connector {
namespace {

// One attempt at one address: the descriptor, or -errno.
int ConnectTo(const addrinfo* ai, int timeout_ms) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return -errno;
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  // EINPROGRESS means the handshake has begun; poll reports the socket writable when it succeeds
  // and also when it fails, so SO_ERROR must tell which.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    do {
      rc = ::poll(&p, 1, timeout_ms);
    } while (rc < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    if (rc == 0) {
      err = ETIMEDOUT;
    } else if (rc < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      err = errno;
    }
    rc = err == 0 ? 0 : -1;
    errno = err;
  }
  if (rc != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return -err;
  }
  // For example, 2500 ms becomes 2 s and 500000 microseconds.
  const timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    const int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

}  // namespace

int ConnectBounded(const std::string& host, uint16_t port, int timeout_ms, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    *error = "cannot find " + host + ": " + ::gai_strerror(rc);
    return -1;
  }
  // Any negative start value lets the loop run; afterwards fd holds the error of the last address
  // tried.
  int fd = -ENOENT;
  for (const addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next)
    fd = ConnectTo(ai, timeout_ms);
  ::freeaddrinfo(list);
  if (fd < 0) *error = "cannot connect to " + host + " port " + service + ": " + std::strerror(-fd);
  return fd < 0 ? -1 : fd;
}

// Destroy the watchdog before closing fd: the number could be reused, and a late shutdown would
// then hit another connection.
SocketWatchdog::SocketWatchdog(int fd, std::chrono::steady_clock::time_point deadline) {
  thread_ = std::thread([this, fd, deadline] {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wake-ups and a destructor that ran before the wait began;
    // false means the deadline passed with done_ still unset.
    if (!wake_.wait_until(lock, deadline, [this] { return done_; })) {
      ::shutdown(fd, SHUT_RDWR);
      fired_ = true;
    }
  });
}

SocketWatchdog::~SocketWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_one();
  // The thread uses this object's members, so it must have ended before they go.
  thread_.join();
}

bool SocketWatchdog::Fired() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

SigpipeGuard::SigpipeGuard() {
  sigset_t pipe, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigemptyset(&pending);
  // One that was pending before belongs to someone else and stays.
  was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe, &old_);
}

SigpipeGuard::~SigpipeGuard() {
  if (!was_pending_) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{0, 0};
    // A zero timeout only collects what is already pending. This must come before the old mask
    // returns, or the pending signal would be delivered then.
    while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace vtx::connector
