// A stand-in for the scan engine in the controller's end-to-end tests: a
// service named like the engine, run through the real service framework
// (so it holds the run-time lock the service manager looks for), writing
// the engine's keep-alive values.  What it does comes from the environment,
// which the controller passes on to the engines it starts:
//   VTX_TEST_ENGINE=quick  reports, works VTX_TEST_ENGINE_MS (300), finishes
//   VTX_TEST_ENGINE=fresh  reports every 100 ms for VTX_TEST_ENGINE_MS, finishes
//   VTX_TEST_ENGINE=hang   reports once, then hangs (ignores stop requests)
// A finished run leaves step 0, progress 0, as the engine's clean end does.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/cycle/keepalive.h"
#include "platform/service/service.h"

namespace {

using namespace std::chrono_literals;

class StandInEngine final : public vtx::platform::Service {
 public:
  StandInEngine()
      : Service({.name = "VTXEngine",
                 .display_name = "Vantorix Scan Engine (stand-in)",
                 .systemd_type = "oneshot"}) {}

  void ServiceExecute() override {
    const char* mode_text = std::getenv("VTX_TEST_ENGINE");
    std::string mode = mode_text ? mode_text : "quick";
    const char* ms_text = std::getenv("VTX_TEST_ENGINE_MS");
    auto run = std::chrono::milliseconds(ms_text ? std::atoi(ms_text) : 300);
    vtx::engine::ReportProgress(1, 10);
    if (mode == "hang") {
      for (;;) std::this_thread::sleep_for(1s);
    }
    auto end = std::chrono::steady_clock::now() + run;
    int32_t progress = 1;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(mode == "fresh" ? 100ms : run);
      if (mode == "fresh") vtx::engine::ReportProgress(2, ++progress);
    }
    vtx::engine::ReportProgress(0, 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  StandInEngine service;
  return vtx::platform::RunServiceApplication(argc, argv, service, "Vantorix Engine stand-in");
}
