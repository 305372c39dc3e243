// The service control manager: what the controller uses to start the engine
// service, learn whether it runs and which process it is, and terminate a
// hung engine process.  Shaped like the Windows calls it stands for
// (open manager, open service, start, query status with process id, open
// process, terminate process), behind an interface so that the controller's
// passes can be tested with a fake.
//
// Local backend: service definitions live in the registry store under
// System\CurrentControlSet\Services\NAME (ImagePath, DisplayName, Start,
// Type), written by each program's INSTALL switch.  A running service holds
// a lock on $VTX_STATE_DIR/run/NAME.lock and writes its pid to NAME.pid
// (platform/service does this for every service program), so a service
// started by hand counts as running too; paused while it keeps NAME.paused
// there.  Start launches ImagePath as its own session (it survives the
// caller).  Terminate acts only on a process that still holds that
// service's lock, never on an unrelated process that reused the pid.
//
// Threads: an object may be used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vtx::platform {

// Values of the Windows service states we use.
enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kPaused = 7,
};

// Exit code of a run that ended without recording its end (killed by
// someone else, crashed): Windows' ERROR_PROCESS_ABORTED, "The process
// terminated unexpectedly".
inline constexpr int32_t kProcessAbortedExitCode = 1067;

struct ServiceStatusProcess {
  ServiceState state = ServiceState::kStopped;
  uint32_t process_id = 0;  // 0 when not running
  // Exit code of the last run when known (-999 for a terminated engine,
  // kProcessAbortedExitCode for one that ended unrecorded).
  int32_t exit_code = 0;
  bool exit_code_known = false;
};

class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual const std::string& Name() const = 0;
};

class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual uint32_t ProcessId() const = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Null when the service is not defined (or the store cannot be read);
  // *error says why.
  virtual std::unique_ptr<ServiceHandle> OpenService(const std::string& name,
                                                     std::string* error) = 0;
  // False when the service runs already or cannot be launched.
  virtual bool StartService(ServiceHandle& service, std::string* error) = 0;
  virtual bool QueryServiceStatusEx(ServiceHandle& service, ServiceStatusProcess* status,
                                    std::string* error) = 0;
  // The process pid, only while it still runs as that service.
  virtual std::unique_ptr<ProcessHandle> OpenProcess(ServiceHandle& service, uint32_t pid,
                                                     std::string* error) = 0;
  // Ends the process at once and records exit_code for the service's status
  // (the pid file goes, as at any recorded end).  False when it no longer
  // runs as that service.
  virtual bool TerminateProcess(ProcessHandle& process, int32_t exit_code, std::string* error) = 0;
};

// The local backend described above.
std::unique_ptr<ServiceManager> MakeLocalServiceManager();

// The run-time folder of the services: $VTX_STATE_DIR/run.
std::string ServiceRunDir();

}  // namespace vtx::platform
