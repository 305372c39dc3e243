// The TCP connection under a directory session, made here rather than by
// libldap so that every step on it is bounded: the connection attempt by a
// timeout, each blocking read and write by the socket's own timeouts, and a
// whole exchange (TLS handshake, bind, a search) by a watchdog that shuts
// the socket down when its deadline passes.  libldap's TLS handshake does
// not keep to its network timeout when the server says nothing (it spins on
// a socket without data), so the watchdog is what ends it.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vtx::connector {

// Connects to host (a name or an address) and port, trying each address the
// name has until one accepts within timeout_ms.  The descriptor (blocking,
// close-on-exec, reads and writes bounded by timeout_ms), or -1 with *error.
int ConnectBounded(const std::string& host, uint16_t port, int timeout_ms, std::string* error);

// Shuts fd down (both ways) unless it is destroyed before deadline; the
// descriptor stays open for its owner to close.
class SocketWatchdog final {
 public:
  SocketWatchdog(int fd, std::chrono::steady_clock::time_point deadline);
  ~SocketWatchdog();
  SocketWatchdog(const SocketWatchdog&) = delete;
  SocketWatchdog& operator=(const SocketWatchdog&) = delete;

  // Whether the deadline passed and the socket was shut down.
  bool Fired();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;   // guarded by mutex_
  bool fired_ = false;  // guarded by mutex_
  std::thread thread_;
};

// While it lives, a write to a socket the peer (or the watchdog) closed
// fails with EPIPE in this thread instead of raising SIGPIPE, which would
// end the process; a SIGPIPE raised meanwhile is taken away again.  Only
// this thread's signal mask changes, and only for the guard's life.
class SigpipeGuard final {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace vtx::connector
