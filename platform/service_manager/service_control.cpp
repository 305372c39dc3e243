/*
 * Turns a control request into a signal: the name is checked, the lock holder looked up, and the
 * signal sent through a ServiceProcess opened for that holder. The first step that fails sets
 * *error and ends the request, with *pid left at 0.
 */
#include "platform/service_manager/service_control.h"

#include <signal.h>

#include "platform/service_manager/run_files.h"
#include "platform/service_manager/service_process.h"

namespace vtx::platform {

bool ControlService(const std::string& service, ServiceControl control, pid_t* pid,
                    std::string* error) {
  *pid = 0;
  if (!IsValidServiceName(service)) {
    *error = "The specified service name is invalid";
    return false;
  }
  LockHolder holder;
  if (!QueryLockHolder(service, &holder, error)) return false;
  if (!holder.held) {
    *error = "The service has not been started";
    return false;
  }
  if (holder.pid == 0) {
    *error = "the process of the service runs in another pid namespace";
    return false;
  }
  // Open and Signal both examine the lock again, so a service that ends after the query above
  // gives an error.
  auto process = ServiceProcess::Open(service, holder.pid, error);
  if (!process) return false;
  int sig = control == ServiceControl::kStop    ? SIGTERM
            : control == ServiceControl::kPause ? SIGUSR1
                                                : SIGUSR2;
  if (!process->Signal(sig, error)) return false;
  *pid = holder.pid;
  return true;
}

}  // namespace vtx::platform
