// The device scan over a node tree of the test's own, on a mounted
// database, with the real connector answering from a fresh inventory
// folder.  The clock is the test's: it stands still unless a worker hook
// moves it, so a deadline passes exactly where a test wants it to.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/scan/computer_finder.h"
#include "engine/scan/device_scan.h"
#include "tests/scan/post/post_fixture.h"

namespace vtx::engine {

// A clock that workers may move while the scheduler reads it.
class SharedClock final : public platform::Clock {
 public:
  explicit SharedClock(platform::DateTime t) : t_(t) {}
  platform::DateTime Now() override { return t_.load(); }
  void AdvanceSeconds(double s) { t_.store(t_.load() + s / 86400.0); }

 private:
  std::atomic<platform::DateTime> t_;
};

class SchedulerTest : public PostFixture {
 protected:
  void SetUp() override {
    PostFixture::SetUp();
    ::setenv("VTX_CONNECTOR_INVENTORY", inventory_.path().c_str(), 1);
    platform::SetClockForTesting(&shared_clock_);
  }
  void TearDown() override {
    for (auto& w : aborted_) w->Terminate();
    aborted_.clear();
    PostFixture::TearDown();
    ::unsetenv("VTX_CONNECTOR_INVENTORY");
  }

  // A computer of the workgroup "home" (whose new members get every scan
  // option, WMI among them), after the nodes added so far.
  NetworkDevices* Add(const std::string& name) {
    if (home_ == nullptr) {
      home_ = new DomainWorkGroup("home", 3, nullptr);
      LinkFront(data_->Domains, home_);
    }
    return Add(name, kNodeBrowsedComputer, home_);
  }
  // A node after the ones added so far (the scan takes them in this order).
  NetworkDevices* Add(const std::string& name, uint32_t kind, DomainWorkGroup* domain) {
    auto* n = new NetworkDevices();
    n->NodeFlags = kind;
    SetText(n->Name, name);
    n->Address = 0x7F000001;
    n->PingStatus = 1;
    n->Domain = domain;
    if (last_ == nullptr) {
      root_.AddChildFront(n);
    } else {
      n->Parent = &root_;
      last_->NextSibling = n;
    }
    last_ = n;
    return n;
  }
  void Inventory(const std::string& device, const std::string& json) {
    vtx::testing::WriteFile(inventory_.File(device + ".json"), json);
  }

  // Runs the device scan over the tree; DevicesToScan is the number of
  // nodes added unless set.
  int Scan() {
    uint32_t nodes = 0;
    for (NetworkDevices* n = NextNode(&root_, kNodeScanKinds, false); n != nullptr;
         n = NextNode(n, kNodeScanKinds, true))
      ++nodes;
    DeviceScanContext ctx{
        .Data = data_.get(),
        .Post = post_.get(),
        .FixedTime = fixed_,
        .DevicesToScan = devices_to_scan_ >= 0 ? static_cast<uint32_t>(devices_to_scan_) : nodes,
        .ConnectorDir = connector_dir_,
        .WorkerCap = cap_,
        .Log =
            [this](int8_t level, int32_t code, std::string_view text) {
              log_.push_back({level, code, std::string(text)});
            },
        .Progress =
            [this](int32_t step, int32_t p) {
              progress_.push_back({step, p});
            },
        .RunningList = &running_,
        .AbortedWorkers = &aborted_,
        .AbortedWorkerCount = &aborted_count_,
        .OnWorkerCreated = on_created_};
    return ScanDevices(ctx, NextNode(&root_, kNodeScanKinds, false));
  }

  // The texts of the log lines at `level` (all levels: -1), in order.
  std::vector<std::string> Lines(int level = -1) const {
    std::vector<std::string> out;
    for (const LogLine& l : log_)
      if (level < 0 || l.level == level) out.push_back(l.text);
    return out;
  }
  // Where a line with exactly `text` is, or -1.
  int IndexOf(const std::string& text) const {
    for (size_t i = 0; i < log_.size(); ++i)
      if (log_[i].text == text) return static_cast<int>(i);
    return -1;
  }
  std::vector<int> ProgressValues() const {
    std::vector<int> out;
    for (auto [step, p] : progress_) {
      EXPECT_EQ(step, 3);
      out.push_back(p);
    }
    return out;
  }

  // A worker hook that holds the worker at `level` and, once there, moves
  // the clock past its deadline; it lets the worker go when the scheduler
  // has taken the device over (or after 10 s).
  static std::function<void(ComputerFinder&, int)> TimeOutAt(SharedClock& clock, int level) {
    return [&clock, level](ComputerFinder& w, int reached) {
      if (reached != level) return;
      clock.AdvanceSeconds(3600);
      for (int i = 0; i < 2000 && w.FinalRunLevel == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
  }

  SharedClock shared_clock_{platform::EncodeDateTime(2025, 3, 1, 8, 0, 0)};
  vtx::testing::TempDir inventory_;
  NetworkDevices* last_ = nullptr;
  DomainWorkGroup* home_ = nullptr;
  std::string connector_dir_ = VTX_CONNECTOR_DIR;
  uint32_t cap_ = kDefaultWorkerCap;
  int64_t devices_to_scan_ = -1;
  std::vector<std::pair<int32_t, int32_t>> progress_;
  std::string running_;
  std::vector<std::shared_ptr<ComputerFinder>> aborted_;
  int32_t aborted_count_ = 0;
  DeviceScanContext::WorkerHook on_created_;
};

}  // namespace vtx::engine
