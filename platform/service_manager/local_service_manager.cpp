// The local backend of the service control manager (see service_manager.h
// and run_files.h for the files it reads).
//
// State of a service, decided in this order:
//   running        a process holds NAME.lock (its pid is the status's pid);
//                  paused when NAME.paused exists as well;
//   start pending  NAME.start names a process we launched that is still
//                  alive (same pid and start time) and at most
//                  kStartPendingSeconds old: it has not taken the lock yet;
//   stopped        otherwise, with the exit code of NAME.exit when present,
//                  else kProcessAbortedExitCode when NAME.pid is left over
//                  (the run ended without recording its end).
// A query only reads: nothing left over is removed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/service_manager/launch.h"
#include "platform/service_manager/run_files.h"
#include "platform/service_manager/service_manager.h"
#include "platform/service_manager/service_process.h"

extern char** environ;

namespace vtx::platform {
namespace {

// How long a launched program may take to take its lock before it no
// longer counts as starting (the Windows manager's start time-out).
constexpr int64_t kStartPendingSeconds = 30;
// How long TerminateProcess waits for the killed process to be gone.
constexpr int kTerminateWaitMs = 5000;

const char kNoSuchService[] = "The specified service does not exist as an installed service";

class LocalServiceHandle final : public ServiceHandle {
 public:
  explicit LocalServiceHandle(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const override { return name_; }

 private:
  std::string name_;
};

class LocalProcessHandle final : public ProcessHandle {
 public:
  explicit LocalProcessHandle(std::unique_ptr<ServiceProcess> process)
      : process_(std::move(process)) {}
  uint32_t ProcessId() const override { return static_cast<uint32_t>(process_->Pid()); }
  ServiceProcess& Process() { return *process_; }

 private:
  std::unique_ptr<ServiceProcess> process_;
};

// The launch recorded in NAME.start when it has not yet taken the lock and
// may still do so.
std::optional<StartRecord> PendingStart(const std::string& service) {
  auto record = ReadStartRecord(service);
  if (!record) return std::nullopt;
  int64_t age = static_cast<int64_t>(std::time(nullptr)) - record->started_at;
  if (age > kStartPendingSeconds || age < -kStartPendingSeconds) return std::nullopt;
  auto ticks = ProcessStartTicks(record->pid);
  if (!ticks || *ticks != record->start_ticks) return std::nullopt;  // ended, or a reused pid
  return record;
}

// This process's environment for the service; a relative state folder is
// made absolute because the service runs in "/".
std::vector<std::string> ServiceEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("VTX_STATE_DIR=", 0) == 0) {
      std::error_code ec;
      auto absolute = std::filesystem::absolute(entry.substr(14), ec);
      if (!ec) entry = "VTX_STATE_DIR=" + absolute.string();
    }
    env.push_back(std::move(entry));
  }
  return env;
}

bool ReadImagePath(const std::string& service, std::string* image_path, std::string* error) {
  try {
    Registry reg;
    if (!reg.OpenKeyReadOnly(ServiceKeyPath(service))) {
      *error = kNoSuchService;
      return false;
    }
    *image_path = reg.ReadString("ImagePath");
  } catch (const RegistryError& e) {
    *error = e.what();
    return false;
  }
  if (image_path->empty()) {
    *error = "the service " + service + " has no program (ImagePath)";
    return false;
  }
  return true;
}

class LocalServiceManager final : public ServiceManager {
 public:
  std::unique_ptr<ServiceHandle> OpenService(const std::string& name, std::string* error) override {
    if (!IsValidServiceName(name)) {
      *error = "The specified service name is invalid";
      return nullptr;
    }
    try {
      Registry reg;
      if (!reg.KeyExists(ServiceKeyPath(name))) {
        *error = kNoSuchService;
        return nullptr;
      }
    } catch (const RegistryError& e) {
      *error = e.what();
      return nullptr;
    }
    return std::make_unique<LocalServiceHandle>(name);
  }

  bool StartService(ServiceHandle& service, std::string* error) override {
    const std::string& name = service.Name();
    LockHolder holder;
    if (!QueryLockHolder(name, &holder, error)) return false;
    if (holder.held) {
      *error =
          "An instance of the service is already running (pid " + std::to_string(holder.pid) + ")";
      return false;
    }
    if (auto pending = PendingStart(name)) {
      *error = "An instance of the service is already starting (pid " +
               std::to_string(pending->pid) + ")";
      return false;
    }
    std::string image_path;
    if (!ReadImagePath(name, &image_path, error) || !MakeRunDir(error)) return false;
    // A run that never takes its lock must not show the previous run's code.
    unlink(RunFilePath(name, RunFile::kExit).c_str());

    LaunchRequest request{ImagePathCommand(image_path), ServiceEnvironment(),
                          RunFilePath(name, RunFile::kOut)};
    auto record_start = [&name](pid_t pid, std::string* why) {
      // The process waits for us, so it is alive and its start time is its own.
      auto ticks = ProcessStartTicks(pid);
      if (!ticks) {
        *why = "the new process " + std::to_string(pid) + " vanished";
        return false;
      }
      return WriteStartRecord(name, {pid, *ticks, static_cast<int64_t>(std::time(nullptr))}, why);
    };
    pid_t pid = 0;
    if (!LaunchDetached(request, record_start, &pid, error)) {
      unlink(RunFilePath(name, RunFile::kStart).c_str());
      return false;
    }
    return true;
  }

  bool QueryServiceStatusEx(ServiceHandle& service, ServiceStatusProcess* status,
                            std::string* error) override {
    const std::string& name = service.Name();
    *status = {};
    LockHolder holder;
    if (!QueryLockHolder(name, &holder, error)) return false;
    if (holder.held) {
      status->state =
          RunFileIsRegular(name, RunFile::kPaused) ? ServiceState::kPaused : ServiceState::kRunning;
      status->process_id = static_cast<uint32_t>(holder.pid);
      return true;
    }
    if (auto pending = PendingStart(name)) {
      status->state = ServiceState::kStartPending;
      status->process_id = static_cast<uint32_t>(pending->pid);
      return true;
    }
    status->state = ServiceState::kStopped;
    if (auto text = ReadSmallFile(RunFilePath(name, RunFile::kExit))) {
      auto code = ParseInteger(*text);
      if (code && *code >= INT32_MIN && *code <= INT32_MAX) {
        status->exit_code = static_cast<int32_t>(*code);
        status->exit_code_known = true;
        return true;
      }
    }
    if (RunFileIsRegular(name, RunFile::kPid)) {
      status->exit_code = kProcessAbortedExitCode;
      status->exit_code_known = true;
    }
    return true;
  }

  std::unique_ptr<ProcessHandle> OpenProcess(ServiceHandle& service, uint32_t pid,
                                             std::string* error) override {
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) {
      *error = "invalid process id " + std::to_string(pid);
      return nullptr;
    }
    auto process = ServiceProcess::Open(service.Name(), static_cast<pid_t>(pid), error);
    if (!process) return nullptr;
    return std::make_unique<LocalProcessHandle>(std::move(process));
  }

  bool TerminateProcess(ProcessHandle& process, int32_t exit_code, std::string* error) override {
    auto* local = dynamic_cast<LocalProcessHandle*>(&process);
    if (!local) {
      *error = "not a process handle of the local service manager";
      return false;
    }
    ServiceProcess& target = local->Process();
    if (!target.Signal(SIGKILL, error)) return false;
    // Recorded once the process is gone, so that nothing it wrote on its
    // way out can replace the code.  A process that does not end within the
    // wait (stuck in the kernel) still has the kill pending: done as well.
    target.WaitGone(kTerminateWaitMs);
    std::string ignored;
    if (WriteFileReplacing(RunFilePath(target.Service(), RunFile::kExit),
                           std::to_string(exit_code) + "\n", &ignored)) {
      unlink(RunFilePath(target.Service(), RunFile::kPaused).c_str());
      unlink(RunFilePath(target.Service(), RunFile::kPid).c_str());
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<ServiceManager> MakeLocalServiceManager() {
  return std::make_unique<LocalServiceManager>();
}

}  // namespace vtx::platform
