// A process known to run as a service: the holder of that service's lock,
// held by a pidfd so that a later signal reaches that very process and never
// one that reused its pid.
//
// Threads: an object may be used from one thread at a time.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace vtx::platform {

class ServiceProcess final {
 public:
  // The process pid, only when it holds the lock of service right now (a
  // pid file or an earlier status counts for nothing).  Null with *error
  // otherwise.
  static std::unique_ptr<ServiceProcess> Open(const std::string& service, pid_t pid,
                                              std::string* error);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t Pid() const { return pid_; }
  const std::string& Service() const { return service_; }

  // Sends sig, after checking that the process still holds the lock.  False
  // with *error when it no longer runs as the service or has ended.
  bool Signal(int sig, std::string* error);
  // Waits up to timeout_ms for the process to end; true when it has.
  bool WaitGone(int timeout_ms);

 private:
  ServiceProcess(std::string service, pid_t pid, int pidfd)
      : service_(std::move(service)), pid_(pid), pidfd_(pidfd) {}
  bool StillHolder(std::string* error) const;

  std::string service_;
  pid_t pid_;
  int pidfd_;
};

}  // namespace vtx::platform
