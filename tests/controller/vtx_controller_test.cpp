// The controller service with its real worker thread: the service starts the
// passes, pause and continue hold and release them wherever they are, and a
// stop ends the worker without waiting for the pass in progress.
#include "controller/vtx_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/temp_dir.h"

namespace vtx::controller {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every pass ends at once: the engine service is not defined.  Counts the
// passes; safe from any thread.
class CountingManager final : public platform::ServiceManager {
 public:
  explicit CountingManager(std::atomic<int>* passes) : passes_(passes) {}
  std::unique_ptr<platform::ServiceHandle> OpenService(const std::string&, std::string*) override {
    passes_->fetch_add(1);
    return nullptr;
  }
  bool StartService(platform::ServiceHandle&, std::string*) override { return false; }
  bool QueryServiceStatusEx(platform::ServiceHandle&, platform::ServiceStatusProcess*,
                            std::string*) override {
    return false;
  }
  std::unique_ptr<platform::ProcessHandle> OpenProcess(platform::ServiceHandle&, uint32_t,
                                                       std::string*) override {
    return nullptr;
  }
  bool TerminateProcess(platform::ProcessHandle&, int32_t, std::string*) override { return false; }

 private:
  std::atomic<int>* passes_;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ControllerService : public ::testing::Test {
 protected:
  // time_scale 1000: the 300000 ms pause after a failed pass takes 300 ms.
  std::unique_ptr<TVtxController> Make(int32_t time_scale) {
    return std::make_unique<TVtxController>(
        [this] { return std::make_unique<CountingManager>(&passes_); }, time_scale);
  }
  vtx::testing::ScopedStateDir state_;
  std::atomic<int> passes_{0};
};

TEST_F(ControllerService, IsDefinedAsTheEngineControl) {
  auto service = Make(1);
  const platform::ServiceDefinition& def = service->Definition();
  EXPECT_EQ(def.name, "VtxController");
  EXPECT_EQ(def.display_name, "Vantorix Engine Control");
  EXPECT_EQ(def.systemd_type, "simple");
  EXPECT_EQ(def.start_type, 2u);
  EXPECT_EQ(def.service_type, 0x10u);
  EXPECT_TRUE(def.allow_pause);
  EXPECT_EQ(service->SparkyThread(), nullptr);
}

TEST_F(ControllerService, PauseHoldsThePassesAndContinueResumesThem) {
  auto service = Make(1000);
  ASSERT_TRUE(service->ServiceStart());
  ASSERT_TRUE(WaitFor([&] { return passes_.load() >= 2; }));
  ASSERT_TRUE(service->ServicePause());
  std::this_thread::sleep_for(100ms);  // a pass already past its checkpoint may finish
  int held = passes_.load();
  std::this_thread::sleep_for(800ms);  // more than two pauses of 300 ms
  EXPECT_EQ(passes_.load(), held);
  ASSERT_TRUE(service->ServiceContinue());
  EXPECT_TRUE(WaitFor([&] { return passes_.load() > held; }));
  EXPECT_TRUE(service->ServiceStop());
}

TEST_F(ControllerService, StopDoesNotWaitForThePause) {
  auto service = Make(1);  // the worker sleeps 5 minutes after its first pass
  ASSERT_TRUE(service->ServiceStart());
  ASSERT_TRUE(WaitFor([&] { return passes_.load() == 1; }));
  auto begin = Clock::now();
  EXPECT_TRUE(service->ServiceStop());
  service.reset();  // joins the worker, which leaves its wait at once
  EXPECT_LT(Clock::now() - begin, 2s);
  EXPECT_EQ(passes_.load(), 1);
}

TEST_F(ControllerService, StopEndsAPausedWorker) {
  auto service = Make(1);
  ASSERT_TRUE(service->ServiceStart());
  ASSERT_TRUE(WaitFor([&] { return passes_.load() == 1; }));
  service->ServicePause();
  auto begin = Clock::now();
  service->ServiceStop();
  service.reset();
  EXPECT_LT(Clock::now() - begin, 2s);
}

}  // namespace
}  // namespace vtx::controller
