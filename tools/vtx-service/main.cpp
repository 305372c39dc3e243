// vtx-service: query, start and control services from the command line, in
// the manner of sc.exe.  For the engine's service the query also tells where
// its cycle stands, and watch follows the cycle as it runs.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/service_manager/service_control.h"
#include "platform/service_manager/service_manager.h"
#include "platform/text/ascii_case.h"
#include "tools/vtx-service/cycle_report.h"
#include "tools/vtx-service/cycle_status.h"
#include "tools/vtx-service/cycle_watch.h"

namespace {

using vtx::platform::ServiceControl;
using vtx::platform::ServiceState;
using vtx::platform::ServiceStatusProcess;

const char kUsage[] =
    "usage: vtx-service COMMAND NAME\n"
    "  query NAME [--json]  show the state, process id and last exit code of a\n"
    "                  service; for VTXEngine also where its cycle stands (the\n"
    "                  keep-alive values in words, the age of the stamp) or how the\n"
    "                  last cycle ended and what the next start will log about it\n"
    "  watch VTXEngine follow the engine's cycle until it ends: a progress bar on a\n"
    "                  terminal, one line per change of step or progress otherwise;\n"
    "                  waits for the next cycle when none runs.  Exit status 0 after\n"
    "                  a clean end, 2 after a fatal error or a death, 1 when the\n"
    "                  registry cannot be read, 130 when interrupted (Ctrl-C)\n"
    "  start NAME      start a service (its program runs in a session of its own)\n"
    "  stop NAME       ask a running service to stop (SIGTERM)\n"
    "  pause NAME      ask a running service to pause (SIGUSR1)\n"
    "  continue NAME   ask a paused service to continue (SIGUSR2)\n"
    "  --help          show this text\n"
    "Services are those installed with their program's INSTALL switch; the state\n"
    "folder is $VTX_STATE_DIR (default /var/lib/vantorix).\n"
    "query --json prints one object: service, state, state_code, pid,\n"
    "win32_exit_code (null when unknown) and, for VTXEngine, cycle with the keys\n";

bool IsEngine(const std::string& name) {
  return vtx::platform::SameAsciiText(name, vtx::tools::kEngineService);
}

// The numbers follow the Windows SERVICE_* state values, and callers pass the state already cast
// to uint32_t. A number outside 1 to 7 gives UNKNOWN, and PrintStatus still shows the number
// beside it.
const char* StateName(uint32_t state) {
  switch (state) {
    case 1:
      return "STOPPED";
    case 2:
      return "START_PENDING";
    case 3:
      return "STOP_PENDING";
    case 4:
      return "RUNNING";
    case 5:
      return "CONTINUE_PENDING";
    case 6:
      return "PAUSE_PENDING";
    case 7:
      return "PAUSED";
  }
  return "UNKNOWN";
}

// With exit_known false the exit code line is left out and exit_code is ignored, which is why
// start and the control commands pass false and 0.
void PrintStatus(const std::string& name, uint32_t state, uint32_t pid, bool exit_known,
                 int32_t exit_code) {
  std::printf("SERVICE_NAME: %s\n", name.c_str());
  std::printf("        STATE              : %u  %s\n", state, StateName(state));
  if (exit_known) {
    // The same 32 bits are shown as signed decimal and as hex, so -1 prints as "-1  (0xffffffff)".
    std::printf("        WIN32_EXIT_CODE    : %d  (0x%x)\n", exit_code,
                static_cast<uint32_t>(exit_code));
  }
  std::printf("        PID                : %u\n", pid);
}

int Fail(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "vtx-service: %s: %s\n", name.c_str(), message.c_str());
  return 1;
}

int Query(const std::string& name, const ServiceStatusProcess& status, bool json) {
  vtx::tools::CycleStatus cycle;
  std::string error;
  const bool engine = IsEngine(name);
  if (engine && !vtx::tools::ReadCycleStatus(&cycle, &error)) return Fail(name, error);
  const auto state = static_cast<uint32_t>(status.state);
  if (json) {
    nlohmann::json j;
    j["service"] = name;
    j["state"] = StateName(state);
    j["state_code"] = state;
    j["pid"] = status.process_id;
    j["win32_exit_code"] =
        status.exit_code_known ? nlohmann::json(status.exit_code) : nlohmann::json(nullptr);
    if (engine) j["cycle"] = vtx::tools::CycleJson(cycle);
    std::cout << j.dump(2) << "\n";
    return 0;
  }
  PrintStatus(name, state, status.process_id, status.exit_code_known, status.exit_code);
  if (engine) std::cout << vtx::tools::FormatCycleLines(cycle);
  return 0;
}

int Run(const std::string& command, const std::string& name, bool json) {
  if (command == "watch") {
    // The cycle is told by the registry and the engine's run lock, so the
    // service need not be installed to be watched.
    if (!IsEngine(name)) return Fail(name, "only the engine's cycle can be watched (VTXEngine)");
    return vtx::tools::WatchCycle(vtx::tools::WatchOptionsFor(stdout));
  }
  auto manager = vtx::platform::MakeLocalServiceManager();
  std::string error;
  auto service = manager->OpenService(name, &error);
  if (!service) return Fail(name, error);
  if (command == "query") {
    ServiceStatusProcess status;
    if (!manager->QueryServiceStatusEx(*service, &status, &error)) return Fail(name, error);
    return Query(name, status, json);
  }
  if (command == "start") {
    if (!manager->StartService(*service, &error)) return Fail(name, error);
    ServiceStatusProcess status;
    if (!manager->QueryServiceStatusEx(*service, &status, &error)) return Fail(name, error);
    PrintStatus(name, static_cast<uint32_t>(status.state), status.process_id, false, 0);
    return 0;
  }
  ServiceControl control = command == "stop"    ? ServiceControl::kStop
                           : command == "pause" ? ServiceControl::kPause
                                                : ServiceControl::kContinue;
  pid_t pid = 0;
  if (!vtx::platform::ControlService(name, control, &pid, &error)) return Fail(name, error);
  // The request has been delivered; the service acts on it when it can.
  uint32_t pending = control == ServiceControl::kStop    ? 3
                     : control == ServiceControl::kPause ? 6
                                                         : 5;
  PrintStatus(name, pending, static_cast<uint32_t>(pid), false, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage << vtx::tools::kCycleJsonHelp;
    return 0;
  }
  const bool json =
      argc == 4 && std::strcmp(argv[1], "query") == 0 && std::strcmp(argv[3], "--json") == 0;
  if (argc != 3 && !json) {
    std::cerr << "vtx-service: expected a command and a service name\n" << kUsage;
    return 1;
  }
  std::string command = argv[1];
  if (command != "query" && command != "watch" && command != "start" && command != "stop" &&
      command != "pause" && command != "continue") {
    std::cerr << "vtx-service: unknown command '" << command << "'\n" << kUsage;
    return 1;
  }
  return Run(command, argv[2], json);
}
