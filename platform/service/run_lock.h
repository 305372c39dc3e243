// How a running service makes itself known to the service manager: it holds
// the lock of NAME.lock in the run folder for the life of its process, and
// keeps NAME.pid, NAME.exit and NAME.paused there (see
// platform/service_manager/run_files.h).
//
// Threads: call from the thread that runs the service application.
#pragma once

#include <sys/types.h>

#include <string>

namespace vtx::platform {

// Creates the run folder, takes the service's lock, writes NAME.pid,
// removes a stale NAME.exit and NAME.paused, and prepares ExitServiceProcess
// (platform/service/service_exit.h) to record this run's end.  The lock's
// descriptor (close-on-exec) stays open until the process ends, so the
// kernel releases the lock however the process ends.  Taking it again in
// the process that holds it succeeds.
// When another process holds it, returns false with *running_pid set to
// that process (0 when it cannot be seen); on any other failure false with
// *running_pid 0 and *error set.
bool AcquireServiceRun(const std::string& service, pid_t* running_pid, std::string* error);

// At the normal end of a run: records exit_status in NAME.exit and removes
// NAME.paused and NAME.pid (RecordServiceExit); ExitServiceProcess then only
// exits.  The lock stays held until the process ends.
void FinishServiceRun(const std::string& service, int exit_status);

// While the running service is paused NAME.paused exists: created (empty,
// mode 0644, never through a link) when paused is true, removed when false.
// Only information for the status query: a failure is not reported.
void RecordServicePaused(const std::string& service, bool paused);

}  // namespace vtx::platform
