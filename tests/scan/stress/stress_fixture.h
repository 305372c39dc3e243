// Hundreds of device nodes on a mounted database, scanned by the real
// scheduler and the real connector, with the means to hold a worker at one
// run level until the scheduler has taken it over, and the checks an
// abandoned worker must pass: once the scan has ended it touches neither
// the node tree (freed then, as the cycle frees it), nor a stored record,
// nor the records the scheduler read from it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "engine/scan/computer_finder.h"
#include "engine/scan/device_scan.h"
#include "tests/scan/post/post_fixture.h"

namespace vtx::engine::testing {

// Once opened, every wait on it ends.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What the scan said of one device: "complete", "volatile" or the run
// level of its time-out.
struct Outcome {
  bool complete = false;
  bool volatile_complete = false;
  int timeout_level = -1;
  int count = 0;
};

class StressFixture : public PostFixture {
 protected:
  // Where the held calls wait (a port probe hook is a plain function).
  static Gate& Held() {
    static Gate gate;
    return gate;
  }

  void SetUp() override {
    Held().Close();
    ::setenv("VTX_CONNECTOR_INVENTORY", inventory_.path().c_str(), 1);
    PostFixture::SetUp();
    corp_ = reg_->RegisterDomain("corp", nullptr);
    monitor_ = new MonitorObject;
    monitor_->MonitorId = 7;
    monitor_->MonitorKind = 2;
    LinkFront(data_->Monitors, monitor_);
    NewTree();
  }
  void TearDown() override {
    // Whatever a failed check left running ends before the data goes.
    Held().Open();
    for (auto& w : aborted_) w->Terminate();
    for (auto& w : aborted_) WaitSoleHolder(w);
    aborted_.clear();
    FreeTree();
    PostFixture::TearDown();
    ::unsetenv("VTX_CONNECTOR_INVENTORY");
  }

  // The node of the domain, without devices.
  void NewTree() {
    tree_ = std::make_unique<NetworkDevices>();
    SetText(tree_->Name, "corp");
    tree_->NodeFlags = kNodeDomain;
  }
  // A device node under the domain node with its stored record, if there
  // is one; stored: registered now if there is none.
  NetworkDevices* AddDevice(const std::string& name, bool stored) {
    auto* n = new NetworkDevices();
    SetText(n->Name, name);
    n->NodeFlags = kNodeBrowsedComputer;
    n->Address = 0x7F000001;
    n->PingStatus = 3;
    n->Domain = corp_;
    tree_->AddChildFront(n);
    n->Device = Named(data_->Devices, name);
    if (stored && n->Device == nullptr) {
      DynamicDataBasic b{};
      b.DeviceType = 1;
      EXPECT_GT(reg_->RegisterDevice(*n, &b, corp_), 0);
    }
    return n;
  }
  void Inventory(const std::string& device, const std::string& json) {
    vtx::testing::WriteFile(inventory_.File(device + ".json"), json);
  }

  // Scans the tree with at most cap workers.  The deadline of a device
  // named in pass_at passes once its worker has reached that run level: the
  // scheduler names each running worker in the log right before it looks at
  // its deadline, and the worker is alive then.  on_log sees every line as
  // the scheduler writes it.
  void Scan(uint32_t cap, uint32_t devices, DeviceScanContext::WorkerHook on_created,
            std::map<std::string, int> pass_at = {},
            std::function<void(std::string_view)> on_log = nullptr) {
    std::map<std::string, ComputerFinder*> watched;
    auto log = [&](int8_t level, int32_t code, std::string_view text) {
      log_.push_back({level, code, std::string(text)});
      if (on_log) on_log(text);
      const size_t at = text.find(": ");
      if (level != 9 || at == std::string_view::npos || text.find(" of ") > at) return;
      auto it = watched.find(std::string(text.substr(at + 2)));
      if (it == watched.end() || it->second->RunLevel < pass_at.at(it->first)) return;
      it->second->Deadline = 0;
      watched.erase(it);
    };
    auto created = [&](ComputerFinder& w) {
      if (pass_at.count(w.Copy().Name) != 0) watched[w.Copy().Name] = &w;
      if (on_created) on_created(w);
    };
    DeviceScanContext ctx{.Data = data_.get(),
                          .Post = post_.get(),
                          .FixedTime = fixed_,
                          .DevicesToScan = devices,
                          .ConnectorDir = VTX_CONNECTOR_DIR,
                          .WorkerCap = cap,
                          .Log = log,
                          .Progress = [](int32_t, int32_t) {},
                          .RunningList = &running_,
                          .AbortedWorkers = &aborted_,
                          .AbortedWorkerCount = &aborted_count_,
                          .OnWorkerCreated = created};
    ASSERT_EQ(ScanDevices(ctx, NextNode(tree_.get(), kNodeScanKinds, false)), 1);
    EXPECT_EQ(aborted_count_, static_cast<int32_t>(aborted_.size()));
  }

  // "level:count ..." of a tally.
  static std::string Spread(const std::map<int, int>& levels) {
    std::string s;
    for (const auto& [level, count] : levels) {
      s += " " + std::to_string(level) + ":" + std::to_string(count);
    }
    return s;
  }

  // Each device's outcome line(s) in the log.
  std::map<std::string, Outcome> Outcomes() const {
    std::map<std::string, Outcome> out;
    static const std::string kComplete = ": Scan complete (99)";
    static const std::string kVolatile = ": Volatile scan complete";
    static const std::string kTimeout = ": Timeout. Runlevel: ";
    for (const LogLine& l : log_) {
      const std::string& t = l.text;
      if (t.size() > kComplete.size() && t.ends_with(kComplete)) {
        Outcome& o = out[t.substr(0, t.size() - kComplete.size())];
        o.complete = true;
        o.count += 1;
      } else if (t.size() > kVolatile.size() && t.ends_with(kVolatile)) {
        Outcome& o = out[t.substr(0, t.size() - kVolatile.size())];
        o.volatile_complete = true;
        o.count += 1;
      } else if (size_t at = t.find(kTimeout); at != std::string::npos) {
        Outcome& o = out[t.substr(0, at)];
        o.timeout_level = std::stoi(t.substr(at + kTimeout.size()));
        o.count += 1;
      }
    }
    return out;
  }

  // The bytes of every stored record and what the scheduler read from each
  // abandoned worker, taken when the scan has ended.
  struct WorkerSnapshot {
    std::string ThreadLog, LoggedOnUser, WmiDomain;
    int32_t WmiError;
    std::string NewBasic, NewPlus;
    bool operator==(const WorkerSnapshot&) const = default;
  };
  struct Snapshot {
    std::map<const void*, std::string> Records;
    std::map<const void*, std::string> Names;
    std::map<const ComputerFinder*, WorkerSnapshot> Workers;
  };
  template <class T>
  static std::string Bytes(const T* p) {
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), sizeof *p);
  }
  Snapshot Take() {
    Snapshot s;
    for (DynamicData* list : {data_->Devices, data_->Users}) {
      for (DynamicData* r = list; r; r = r->Next) {
        s.Records[r] = Bytes(&r->Stored());
        s.Names[r] = TextOf(r->Name);
      }
    }
    for (DomainWorkGroup* d = data_->Domains; d; d = d->Next) {
      s.Records[d] = Bytes(&d->Stored());
      s.Names[d] = TextOf(d->Name);
    }
    for (auto& w : aborted_) {
      std::lock_guard lock(w->Lock());
      const WorkerRecords& r = w->Records;
      s.Workers[w.get()] = {r.ThreadLog, r.LoggedOnUser,          r.WmiDomain,
                            r.WmiError,  Bytes(r.NewBasic.get()), Bytes(r.NewPlus.get())};
    }
    return s;
  }

  // The cycle's end: the node tree goes (with the events the workers
  // raised), the held calls return, every abandoned worker is ended, and
  // nothing any of them could reach has changed since `before`.
  void EndCycle(const Snapshot& before) {
    FreeTree();
    Held().Open();
    for (auto& w : aborted_) w->Terminate();
    for (auto& w : aborted_) {
      ASSERT_TRUE(WaitSoleHolder(w)) << w->Copy().Name << " did not end";
      SCOPED_TRACE(w->Copy().Name);
      // The levels after the takeover: the comparison step's mark only.
      std::vector<int> levels = w->Levels();
      ASSERT_FALSE(levels.empty());
      EXPECT_EQ(levels.back(), kLevelComparing);
      if (w->FinalRunLevel != kLevelComparing) {
        levels.pop_back();
        EXPECT_EQ(levels.empty() ? 1 : levels.back(), w->FinalRunLevel);
      }
    }
    const Snapshot after = Take();
    EXPECT_EQ(after.Records.size(), before.Records.size());
    for (const auto& [record, bytes] : before.Records) {
      EXPECT_TRUE(after.Records.at(record) == bytes) << before.Names.at(record) << " changed";
    }
    for (const auto& [w, records] : before.Workers) {
      EXPECT_TRUE(after.Workers.at(w) == records)
          << w->Copy().Name << ": " << records.ThreadLog << " / " << after.Workers.at(w).ThreadLog;
    }
    aborted_.clear();
  }

  // Waits until the worker's own thread has let go of it (Execute returned).
  static bool WaitSoleHolder(const std::shared_ptr<ComputerFinder>& w) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w.use_count() > 1 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return w.use_count() == 1;
  }

  void FreeTree() {
    if (!tree_) return;
    for (NetworkDevices* n = tree_->FirstChild; n; n = n->NextSibling) {
      if (!n->NodeEvents) continue;
      for (EventObject* e : *n->NodeEvents) delete e;
    }
    tree_.reset();
  }

  vtx::testing::TempDir inventory_;
  DomainWorkGroup* corp_ = nullptr;
  MonitorObject* monitor_ = nullptr;
  std::unique_ptr<NetworkDevices> tree_;
  std::string running_;
  std::vector<std::shared_ptr<ComputerFinder>> aborted_;
  int32_t aborted_count_ = 0;
};

}  // namespace vtx::engine::testing
