#include "platform/service/service.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "platform/service/run_lock.h"

namespace vtx::platform {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "INSTALL", "/install", "-Install", "--install" all name the switch.
bool IsSwitch(const char* arg, const char* name) {
  std::string a(arg);
  size_t skip = 0;
  while (skip < a.size() && skip < 2 && (a[skip] == '/' || a[skip] == '-')) ++skip;
  return Upper(a.substr(skip)) == name;
}

std::string SelfPath(const char* argv0) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return p.string();
  return std::filesystem::absolute(argv0, ec).string();
}

// The control requests, blocked in every thread and taken by the
// framework's control thread only.
sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
  return set;
}

// Runs the service body and passes control requests to it; returns the
// exit status.  The control signals are blocked already.
int RunService(Service& service) {
  sigset_t control_set = ControlSignals();
  if (!service.ServiceStart()) return 1;
  const bool allow_pause = service.Definition().allow_pause;
  bool paused = false;
  std::atomic<bool> done{false};
  std::string failure;
  bool failed = false;  // written by the worker before done is set
  std::thread worker([&] {
    try {
      service.ServiceExecute();
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    } catch (...) {
      failed = true;  // not one of ours: reported with an empty message
    }
    done.store(true);
  });
  while (!done.load()) {
    timespec wait{0, 100 * 1000 * 1000};
    int sig = sigtimedwait(&control_set, nullptr, &wait);
    if (sig == SIGTERM || sig == SIGINT) {
      service.RequestStop();
    } else if (sig == SIGUSR1 && allow_pause && !paused && !service.StopRequested()) {
      paused = service.ServicePause();
      if (paused) RecordServicePaused(service.Definition().name, true);
    } else if (sig == SIGUSR2 && paused) {
      paused = !service.ServiceContinue();
      if (!paused) RecordServicePaused(service.Definition().name, false);
    }
  }
  worker.join();
  if (service.StopRequested()) service.ServiceStop();
  if (failed) {
    std::fprintf(stderr, "Service failed on execute: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int RunServiceApplication(int argc, char** argv, Service& service, const std::string& title) {
  bool install = false, uninstall = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    if (IsSwitch(argv[i], "INSTALL")) {
      install = true;
    } else if (IsSwitch(argv[i], "UNINSTALL")) {
      uninstall = true;
    } else if (IsSwitch(argv[i], "SILENT")) {
      silent = true;
    } else {
      std::fprintf(stderr, "%s: unknown switch '%s' (use INSTALL, UNINSTALL, SILENT)\n",
                   title.c_str(), argv[i]);
      return 1;
    }
  }
  const ServiceDefinition& def = service.Definition();
  if (install || uninstall) {
    std::string message;
    bool ok = install ? InstallService(def, SelfPath(argv[0]), &message)
                      : UninstallService(def, &message);
    if (!ok) {
      std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
      return 1;
    }
    if (!silent) {
      std::printf("%s\n",
                  install ? "Service installed successfully" : "Service uninstalled successfully");
    }
    return 0;
  }

  // Blocked before the lock is taken: from then on anyone may send a request,
  // and one that comes early waits for the control thread instead of ending
  // the process.  The service thread (and every thread the service creates)
  // inherits the mask, so nothing interrupts its work.  SIGUSR1 and SIGUSR2
  // are always taken, so that a pause request never ends a service that
  // does not pause.
  sigset_t control_set = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &control_set, nullptr);
  pid_t running_pid = 0;
  std::string lock_error;
  if (!AcquireServiceRun(def.name, &running_pid, &lock_error)) {
    if (running_pid != 0) {
      std::fprintf(stderr, "%s: the service is already running (pid %d)\n", def.name.c_str(),
                   static_cast<int>(running_pid));
    } else {
      std::fprintf(stderr, "%s: %s\n", def.name.c_str(), lock_error.c_str());
    }
    return 1;
  }
  int status = 1;
  try {
    status = RunService(service);
  } catch (...) {
    // A handler that throws ends the program (its caller reports it); the
    // run still ends with a code.
    FinishServiceRun(def.name, status);
    throw;
  }
  FinishServiceRun(def.name, status);
  return status;
}

}  // namespace vtx::platform
