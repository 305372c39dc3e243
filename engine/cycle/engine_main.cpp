// vtx-engine: the scan engine service.  Each start runs one scan cycle and
// then the service stops by itself; the controller starts it again.
// "vtx-engine status" only looks: it tells where the cycle stands and runs
// none.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "engine/cycle/scanning_engine.h"
#include "platform/service/service.h"
#include "platform/text/ascii_case.h"
#include "tools/vtx-service/cycle_report.h"
#include "tools/vtx-service/cycle_status.h"

namespace {

const char kStatusUsage[] =
    "usage: vtx-engine status [--json]   (also STATUS, /status, --status)\n"
    "Shows where the engine's cycle stands, from the keep-alive values in the\n"
    "registry and the engine's run lock: the step and progress in words, the age\n"
    "of the stamp, the start of a running cycle, and after a cycle how it ended and\n"
    "what the next start will log about it.  Changes nothing.  To follow a cycle\n"
    "as it runs: vtx-service watch VTXEngine.\n"
    "--json prints one object with the keys\n";

// Written like the framework's switches: any letter case, and "/", "-" or
// "--" in front or nothing.
bool IsStatusSwitch(const char* arg) {
  std::string_view a = arg;
  if (a.starts_with("--")) {
    a.remove_prefix(2);
  } else if (a.starts_with("-") || a.starts_with("/")) {
    a.remove_prefix(1);
  }
  return vtx::platform::SameAsciiText(a, "status");
}

// Returns the exit status of the status switch, or -1 when the arguments
// are not the status switch (the service framework reads them then).
int StatusSwitch(int argc, char** argv) {
  if (argc < 2 || !IsStatusSwitch(argv[1])) return -1;
  const bool json = argc == 3 && std::strcmp(argv[2], "--json") == 0;
  const bool help =
      argc == 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0);
  if (help || (argc != 2 && !json)) {
    (help ? std::cout : std::cerr) << kStatusUsage << vtx::tools::kCycleJsonHelp;
    return help ? 0 : 1;
  }
  vtx::tools::CycleStatus status;
  std::string error;
  if (!vtx::tools::ReadCycleStatus(&status, &error)) {
    std::fprintf(stderr, "vtx-engine: %s\n", error.c_str());
    return 1;
  }
  if (json) {
    std::cout << vtx::tools::CycleJson(status).dump(2) << "\n";
  } else {
    std::cout << "SERVICE_NAME: " << vtx::tools::kEngineService << "\n"
              << vtx::tools::FormatCycleLines(status);
  }
  return 0;
}

class TVTXEngine final : public vtx::platform::Service {
 public:
  TVTXEngine()
      : Service({.name = "VTXEngine",
                 .display_name = "Vantorix Scan Engine",
                 .start_type = 2,
                 .service_type = 0x10,
                 .systemd_type = "oneshot",
                 .allow_pause = false}) {}

  void ServiceExecute() override {
    Engine = std::make_unique<vtx::engine::ScanningEngine>();
    Engine->RunCycle();
    Engine.reset();
  }

  std::unique_ptr<vtx::engine::ScanningEngine> Engine;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = StatusSwitch(argc, argv);
    if (status >= 0) return status;
    TVTXEngine service;
    return vtx::platform::RunServiceApplication(argc, argv, service, "Vantorix Engine");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Vantorix Engine: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Vantorix Engine: \n");
  }
  return 1;
}
