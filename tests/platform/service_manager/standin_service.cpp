// A stand-in service program for the service manager's tests, run through
// the real service framework.  Its behaviour comes from the environment:
//   VTX_STANDIN_WAIT_FOR  wait (up to 10 s) until this file exists before
//                         the framework starts: a program slow to load, so
//                         its start stays pending as long as the test needs
//   VTX_STANDIN_RUN_MS    work this long, ignoring stop requests; when
//                         unset, work until a stop request
//   VTX_STANDIN_FATAL     end the process with _exit(226) while working,
//                         past the framework, as a crash does
//   VTX_STANDIN_NO_PAUSE  a service that does not allow pausing
// It prints "pause", "continue" and "stop" when those requests reach it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/service/service.h"

namespace {

int EnvMs(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

class StandInService final : public vtx::platform::Service {
 public:
  StandInService()
      : Service({.name = "VTXStandIn",
                 .display_name = "Vantorix Stand-in Service",
                 .systemd_type = "oneshot",
                 .allow_pause = std::getenv("VTX_STANDIN_NO_PAUSE") == nullptr}) {}
  bool ServicePause() override {
    Say("pause");
    return true;
  }
  bool ServiceContinue() override {
    Say("continue");
    return true;
  }
  bool ServiceStop() override {
    Say("stop");
    return true;
  }
  void ServiceExecute() override {
    int run_ms = EnvMs("VTX_STANDIN_RUN_MS", -1);
    if (std::getenv("VTX_STANDIN_FATAL")) _exit(226);
    if (run_ms < 0) {
      Service::ServiceExecute();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(run_ms));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* wait_for = std::getenv("VTX_STANDIN_WAIT_FOR");
  for (int i = 0; wait_for && argc == 1 && i < 2000 && access(wait_for, F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StandInService service;
  return vtx::platform::RunServiceApplication(argc, argv, service, "Vantorix Stand-in");
}
