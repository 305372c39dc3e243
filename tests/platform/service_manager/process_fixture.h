// Shared set-up of the service manager's process tests: a fresh state folder
// with the stand-in service (standin_service.cpp) installed, a local manager
// and an open handle, and a bystander process that must never be killed.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/service_manager/service_manager.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {

inline constexpr char kStandIn[] = "VTXStandIn";

// A child of the test that belongs to no service (sleep 30).
class Bystander {
 public:
  Bystander();
  ~Bystander();
  pid_t pid() const { return pid_; }
  // True while it runs (not ended, not a zombie).
  bool Alive() const;

 private:
  pid_t pid_ = -1;
};

// True when no live process has this pid (a zombie counts as gone).
bool ProcessGone(pid_t pid);
// Session and parent of a live process, from /proc.
pid_t SessionOf(pid_t pid);
pid_t ParentOf(pid_t pid);

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Ends whatever still runs as the stand-in and clears VTX_STANDIN_*.
  void TearDown() override;

  ServiceStatusProcess Query();
  // Polls until the service is in state (or timeout_ms passed); returns the
  // last status.
  ServiceStatusProcess WaitForState(ServiceState state, int timeout_ms = 5000);
  // Runs the stand-in directly as a child of the test, not through the
  // manager; returns its pid.
  pid_t StartByHand();
  std::string RunFile(const std::string& suffix) const {
    return state_.path() + "/run/" + kStandIn + suffix;
  }

  vtx::testing::ScopedStateDir state_;
  vtx::testing::TempDir units_;
  std::unique_ptr<ServiceManager> manager_;
  std::unique_ptr<ServiceHandle> service_;
};

}  // namespace vtx::platform
