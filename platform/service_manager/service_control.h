// Control requests to a running service, as an administrator sends them
// with vtx-service (sc.exe's stop, pause and continue): a signal to the
// process that holds the service's lock, which the service framework turns
// into the request (platform/service/service.h).
//
// Threads: may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace vtx::platform {

enum class ServiceControl {
  kStop,      // SIGTERM
  kPause,     // SIGUSR1
  kContinue,  // SIGUSR2
};

// Sends the request to the running instance of service and sets *pid to its
// process.  False with *error when the service does not run (or ends just
// now); nothing is sent to any process that does not hold the lock.
bool ControlService(const std::string& service, ServiceControl control, pid_t* pid,
                    std::string* error);

}  // namespace vtx::platform
