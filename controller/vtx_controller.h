// The controller service "VtxController": its one worker, TSparkyThread,
// runs the passes; the service's own handlers only start, pause, resume and
// stop it.
//
// A stop request ends the service at once: the service keeps the framework's
// ServiceExecute, which returns as soon as the request arrives; the worker is
// not waited for, and the program ends with the pass it abandons (an engine
// cycle in progress goes on by itself).  Pause and continue suspend and resume the worker wherever
// it is.
//
// Threads: the handlers run on the service application's control thread,
// the passes on the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "controller/sparky_thread.h"
#include "platform/service/service.h"
#include "platform/service_manager/service_manager.h"

namespace vtx::controller {

inline constexpr const char* kControllerTitle = "Vantorix Engine Controller";

class TVtxController final : public platform::Service {
 public:
  using ManagerFactory = std::function<std::unique_ptr<platform::ServiceManager>()>;

  // factory gives the worker its service manager when the service starts.
  // time_scale: see TSparkyThread (1 in production).
  explicit TVtxController(ManagerFactory factory, int32_t time_scale = 1);

  bool ServiceStart() override;
  bool ServiceStop() override;
  bool ServicePause() override;
  bool ServiceContinue() override;

  // The worker, null before ServiceStart.
  TSparkyThread* SparkyThread() { return sparky_.get(); }

 private:
  ManagerFactory factory_;
  int32_t time_scale_;
  std::unique_ptr<TSparkyThread> sparky_;
};

}  // namespace vtx::controller
