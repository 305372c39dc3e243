// The service application: what the class library's service framework does
// for a Windows service program, on Linux.
//
//   program INSTALL [SILENT]    record the service definition in the registry
//                               store (System\CurrentControlSet\Services\NAME)
//                               and, when systemd runs, write its unit file
//                               (mode 0644)
//   program UNINSTALL [SILENT]  remove both
//
// INSTALL and UNINSTALL change both or neither: a command that fails says
// why and exits with status 1, leaving the registry store and the unit
// folder as they were.  A link, FIFO or folder at the unit's name is
// refused, never written through or removed.
//   program                     run the service: ServiceStart, then
//                               ServiceExecute on the service thread; when it
//                               returns the service reports stopped and the
//                               program exits
//
// Switches are case-insensitive and may be written with "/", "-" or "--".
// SIGTERM and SIGINT are the stop request.  Like the framework, the service
// thread is never interrupted: a request received while ServiceExecute runs
// is acted upon only after it returns (ServiceStop is then called).  A
// service without work of its own keeps the default ServiceExecute, which
// returns as soon as a stop is requested, so such a service ends at once.
// SIGUSR1 and SIGUSR2 are the pause and continue requests (ignored when the
// definition does not allow pausing); ServicePause and ServiceContinue run on
// the framework's control thread, while ServiceExecute may be running.
//
// While it runs, the program holds the service's lock in the run folder
// (platform/service/run_lock.h), which is how the service manager knows it
// runs; the exit status of a run that ends normally (or through
// ExitServiceProcess, platform/service/service_exit.h) is recorded there for
// the manager's status query, and so is a pause that the service accepted,
// until it continues.  A second instance finds the lock held, says
// "NAME: the service is already running (pid N)" and exits with status 1
// without running.  A stop request that arrives before the service has
// started is kept and acted upon once it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vtx::platform {

// How a service is registered.  The registry values mirror the Windows
// service database: ImagePath (REG_EXPAND_SZ), DisplayName, Start, Type.
struct ServiceDefinition {
  std::string name;              // "VTXEngine"
  std::string display_name;      // "Vantorix Scan Engine"
  uint32_t start_type = 2;       // automatic
  uint32_t service_type = 0x10;  // own process
  // systemd: "oneshot" for a service that ends by itself, "simple" otherwise.
  std::string systemd_type = "simple";
  // Whether pause and continue requests are passed to the service.
  bool allow_pause = true;
};

// Registry key of a service definition, below HKEY_LOCAL_MACHINE.
std::string ServiceKeyPath(const std::string& name);

// Where the unit file of a service goes: $VTX_SYSTEMD_UNIT_DIR when set,
// otherwise /etc/systemd/system when systemd runs (/run/systemd/system
// exists), otherwise empty (no unit is written).
std::string SystemdUnitDir();
// The unit text for a definition and the program's path.
std::string SystemdUnitText(const ServiceDefinition& def, const std::string& image_path);

class Service {
 public:
  explicit Service(ServiceDefinition def) : def_(std::move(def)) {}
  virtual ~Service() = default;
  const ServiceDefinition& Definition() const { return def_; }

  // Framework events; the defaults accept.  Pause and continue come only
  // from the running state and the paused state respectively; one that
  // returns false leaves the state as it was.
  virtual bool ServiceStart() { return true; }
  virtual bool ServiceStop() { return true; }
  virtual bool ServicePause() { return true; }
  virtual bool ServiceContinue() { return true; }
  // The work of the service, on the service thread.  The default waits for
  // a stop request.
  virtual void ServiceExecute() { stop_requested_.wait(false); }

  // True once a stop request has been received.
  bool StopRequested() const { return stop_requested_.load(); }
  void RequestStop() {
    stop_requested_.store(true);
    stop_requested_.notify_all();
  }

 private:
  ServiceDefinition def_;
  std::atomic<bool> stop_requested_{false};
};

// Runs the program as described above and returns its exit status.  title is
// the application title used in messages.
int RunServiceApplication(int argc, char** argv, Service& service, const std::string& title);

// Install and uninstall on their own (also used by the tests), as above.  On
// failure *message says why.  image_path is the program to record.
bool InstallService(const ServiceDefinition& def, const std::string& image_path,
                    std::string* message);
bool UninstallService(const ServiceDefinition& def, std::string* message);

}  // namespace vtx::platform
