#include "platform/service_manager/service_process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/service_manager/run_files.h"

namespace vtx::platform {
namespace {

std::string NotService(pid_t pid, const std::string& service) {
  return "process " + std::to_string(pid) + " does not run as the service " + service;
}

}  // namespace

std::unique_ptr<ServiceProcess> ServiceProcess::Open(const std::string& service, pid_t pid,
                                                     std::string* error) {
  if (pid <= 0 || !IsValidServiceName(service)) {
    *error = NotService(pid, service);
    return nullptr;
  }
  LockHolder holder;
  if (!QueryLockHolder(service, &holder, error)) return nullptr;
  if (!holder.held || holder.pid != pid) {
    *error = NotService(pid, service);
    return nullptr;
  }
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    *error = "cannot open process " + std::to_string(pid) + ": " + std::strerror(errno);
    return nullptr;
  }
  // The holder may have ended and its pid been reused between the two
  // calls; once the pidfd is open, a holder that is still pid is the process
  // the pidfd refers to.
  std::unique_ptr<ServiceProcess> process(new ServiceProcess(service, pid, pidfd));
  if (!process->StillHolder(error)) return nullptr;
  return process;
}

ServiceProcess::~ServiceProcess() {
  close(pidfd_);
}

bool ServiceProcess::StillHolder(std::string* error) const {
  LockHolder holder;
  if (!QueryLockHolder(service_, &holder, error)) return false;
  if (!holder.held || holder.pid != pid_) {
    *error = NotService(pid_, service_);
    return false;
  }
  return true;
}

bool ServiceProcess::Signal(int sig, std::string* error) {
  if (!StillHolder(error)) return false;
  // Should the holder end right now, the pidfd still names it and the
  // signal fails with ESRCH instead of reaching a newcomer with its pid.
  if (syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) != 0) {
    *error = errno == ESRCH
                 ? "process " + std::to_string(pid_) + " has ended"
                 : "cannot signal process " + std::to_string(pid_) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ServiceProcess::WaitGone(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{pidfd_, POLLIN, 0};
    int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (rc > 0) return true;  // a pidfd becomes readable when its process ends
    if (rc == 0 || errno != EINTR) return false;
  }
}

}  // namespace vtx::platform
