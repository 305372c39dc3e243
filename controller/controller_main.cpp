// vtx-controller: the service that starts the scan engine periodically and
// terminates it when it hangs.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "controller/time_scale.h"
#include "controller/vtx_controller.h"
#include "platform/service/service.h"
#include "platform/service_manager/service_manager.h"

int main(int argc, char** argv) {
  using vtx::controller::kControllerTitle;
  try {
    vtx::controller::TVtxController service(&vtx::platform::MakeLocalServiceManager,
                                            vtx::controller::TimeScale());
    int status = vtx::platform::RunServiceApplication(argc, argv, service, kControllerTitle);
    // The service has stopped: end here, with the worker wherever it is, so
    // that nothing waits for (or tears down state under) a pass in progress.
    std::fflush(nullptr);
    std::_Exit(status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kControllerTitle, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: \n", kControllerTitle);
  }
  return 1;
}
