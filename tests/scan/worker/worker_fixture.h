// A device node with its domain and, on request, its stored record; the
// real connector answering from a fresh inventory folder; and helpers that
// run a worker to its end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "engine/model/network_devices.h"
#include "engine/scan/computer_finder.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine::testing {

inline constexpr uint32_t kCycleTime = 0x0B2D4258;
inline constexpr uint32_t kLoopback = 0x7F000001;

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    ::setenv("VTX_CONNECTOR_INVENTORY", inventory_.path().c_str(), 1);
    domain_ = new DomainWorkGroup("office", 5, nullptr);
    LinkFront(data_.Domains, domain_);
    node_ = std::make_unique<NetworkDevices>();
    SetText(node_->Name, "PC1");
    node_->NodeFlags = kNodeBrowsedComputer;
    node_->Address = kLoopback;
    node_->PingStatus = 3;
    node_->Domain = domain_;
  }
  ~WorkerTest() override {
    // A test may already have freed the node to imitate the end of a scan phase.
    if (node_) DropEvents(*node_);
    ::unsetenv("VTX_CONNECTOR_INVENTORY");
  }

  // The record is linked into data_ and the node merely points at it, so it can still be examined
  // after node_ is reset.
  DynamicData* AddStored(uint8_t type) {
    auto* d = new DynamicData(type);
    SetText(d->Name, "PC1");
    d->DeviceId = 40;
    LinkFront(data_.Devices, d);
    node_->Device = d;
    return d;
  }
  MonitorObject* AddMonitor(uint16_t id, uint8_t kind, uint32_t flags) {
    auto* m = new MonitorObject;
    m->MonitorId = id;
    m->MonitorKind = kind;
    m->MonitorFlags = flags;
    LinkFront(data_.Monitors, m);
    // The monitor now sits in two lists. Clearing node_->Monitors detaches it from the node but
    // leaves it in data_.
    node_->Monitors.push_back(m);
    return m;
  }
  void Inventory(const std::string& device, const std::string& json) {
    vtx::testing::WriteFile(inventory_.File(device + ".json"), json);
  }

  // The worker receives the node as a raw pointer, so node_ has to stay alive until the worker has
  // finished or been taken over. Passing an empty folder as dir gives a worker without a
  // connector.
  std::shared_ptr<ComputerFinder> NewWorker(const std::string& dir = VTX_CONNECTOR_DIR) {
    return ComputerFinder::Create(node_.get(), &data_, kCycleTime, dir);
  }
  // Waits for the worker's Finished signal (at most 20 s).
  static bool WaitFinished(ComputerFinder& w) {
    uint64_t seen = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen == 0 && std::chrono::steady_clock::now() < end) {
      // Waiting in short slices lets the loop look at the time limit in between; 0 means no signal
      // has come yet.
      seen = w.Finished->WaitAfter(seen, 100);
    }
    return seen != 0;
  }
  // Resumes the worker and waits for run level 99.
  static void Run(ComputerFinder& w) {
    w.Resume();
    ASSERT_TRUE(WaitFinished(w));
    // A worker that was taken over finishes at another level, so tests of that case call
    // WaitFinished directly.
    ASSERT_EQ(w.RunLevel, kLevelFinished);
  }
  static void DropEvents(NetworkDevices& n) {
    if (!n.NodeEvents) return;
    for (EventObject* e : *n.NodeEvents) delete e;
    // Back to null, not just empty, because tests read a null list as "no event raised".
    n.NodeEvents.reset();
  }

  vtx::testing::TempDir inventory_;
  // Declared before node_ and so destroyed after it, since the node points at objects linked here.
  EngineData data_;
  DomainWorkGroup* domain_;
  std::unique_ptr<NetworkDevices> node_;
};

}  // namespace vtx::engine::testing
