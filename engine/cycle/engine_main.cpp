// vtx-engine: the scan engine service.  Each start runs one scan cycle and
// then the service stops by itself; the controller starts it again.
#include <cstdio>
#include <exception>
#include <memory>

#include "engine/cycle/scanning_engine.h"
#include "platform/service/service.h"

namespace {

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
    TVTXEngine service;
    return vtx::platform::RunServiceApplication(argc, argv, service, "Vantorix Engine");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Vantorix Engine: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Vantorix Engine: \n");
  }
  return 1;
}
