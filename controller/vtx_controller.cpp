/*
 * Turns the service's start, pause, continue and stop requests into calls on one worker, which
 * ServiceStart builds from the factory. Until then the other handlers do nothing and still report
 * success.
 */
#include "controller/vtx_controller.h"

namespace vtx::controller {

TVtxController::TVtxController(ManagerFactory factory, int32_t time_scale)
    : Service({.name = "VtxController",
               .display_name = "Vantorix Engine Control",
               .start_type = 2,
               .service_type = 0x10,
               .systemd_type = "simple"}),
      factory_(std::move(factory)),
      time_scale_(time_scale) {}

bool TVtxController::ServiceStart() {
  // The null sleeper makes the worker use its own thread's waits.
  sparky_ = std::make_unique<TSparkyThread>(factory_(), nullptr, time_scale_);
  sparky_->Start();
  return true;
}

bool TVtxController::ServicePause() {
  if (sparky_) sparky_->Suspend();
  return true;
}

bool TVtxController::ServiceContinue() {
  if (sparky_) sparky_->Resume();
  return true;
}

bool TVtxController::ServiceStop() {
  // Not waited for: the program ends without the worker.
  if (sparky_) sparky_->Terminate();
  return true;
}

}  // namespace vtx::controller
