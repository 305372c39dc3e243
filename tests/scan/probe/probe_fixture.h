// A node at 127.0.0.9 with the ports of a test on that address, a worker
// that is never resumed (the probes run on the test's thread, as they run
// on the worker's own), and a monitor to probe with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "engine/model/network_devices.h"
#include "engine/scan/computer_finder.h"
#include "engine/scan/port_probe.h"
#include "tests/scan/probe/test_ports.h"

namespace vtx::engine::testing {

inline constexpr uint32_t kProbeAddress = 0x7F000009;  // 127.0.0.9
inline constexpr uint8_t kKindPorts = 2;

class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() { node_.Address = kProbeAddress; }
  ~ProbeTest() override {
    if (worker_) worker_->Terminate();
    if (node_.NodeEvents) {
      for (EventObject* e : *node_.NodeEvents) delete e;
    }
    delete stored_;
  }
  void Store(uint32_t device_id) {
    stored_ = new DynamicData(1);
    stored_->DeviceId = device_id;
    node_.Device = stored_;
  }
  ComputerFinder& Worker() {
    if (!worker_) worker_ = ComputerFinder::Create(&node_, &data_, 0, "");
    return *worker_;
  }
  // Enables slots 0.. for the given ports.
  void SetPorts(const std::vector<uint16_t>& ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
      monitor_.Ports[i] = ports[i];
      monitor_.PortEnabled[i] = 1;
    }
  }
  int Probe(int timeout_ms = 1000) { return ProbePorts(Worker(), monitor_, {timeout_ms}); }
  std::vector<EventObject*> Events() const {
    return node_.NodeEvents ? *node_.NodeEvents : std::vector<EventObject*>{};
  }
  std::string Log() {
    std::lock_guard lock(Worker().Lock());
    return Worker().Records.ThreadLog;
  }

  TestPorts ports_{"127.0.0.9"};
  EngineData data_;
  NetworkDevices node_;
  DynamicData* stored_ = nullptr;
  MonitorObject monitor_;
  std::shared_ptr<ComputerFinder> worker_;
};

}  // namespace vtx::engine::testing
