// What a worker does on its own: the run levels of each road through
// Execute and what it leaves in the node and its records.
#include <memory>
#include <vector>

#include "platform/datetime/datetime.h"
#include "platform/echo/fake_echo.h"
#include "tests/scan/worker/worker_fixture.h"

namespace vtx::engine::testing {
namespace {

using Levels = std::vector<int>;

int probes = 0;
void CountProbe(ComputerFinder&, MonitorObject&) {
  ++probes;
}

struct SilentCase {
  const char* name;
  bool monitor;
  uint32_t monitor_flags;
  Levels levels;
  uint32_t event_flags;  // 0: no event
  uint32_t node_state;
  int probes;
};

// A device that did not answer the echo and is not inventoried anyway.
TEST_F(WorkerTest, SilentDevice) {
  const SilentCase cases[] = {
      {"no monitors", false, 0, {1, 90, 92, 96, 99}, 0, 0, 0},
      {"monitor raises the missing answer", true, 0, {1, 90, 92, 95, 96, 99}, 0x2000, 0x8000, 0},
      {"monitor that applies without an answer probes",
       true,
       kMonitorAppliesWithoutAnswer,
       {1, 90, 92, 95, 96, 99},
       0,
       0x4000,
       1},
  };
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.name);
    DropEvents(*node_);
    node_->Monitors.clear();
    node_->NodeState = 0;
    node_->PingStatus = kReachNoAnswer;
    if (c.monitor) AddMonitor(7, 2, c.monitor_flags);
    probes = 0;
    auto w = NewWorker();
    w->ProbePorts = CountProbe;
    Run(*w);
    EXPECT_EQ(w->Levels(), c.levels);
    EXPECT_EQ(node_->NodeState, c.node_state);
    EXPECT_EQ(probes, c.probes);
    ASSERT_EQ(node_->NodeEvents != nullptr, c.event_flags != 0);
    if (c.event_flags != 0) {
      ASSERT_EQ(node_->NodeEvents->size(), 1u);
      EXPECT_EQ(node_->NodeEvents->front()->EventFlags, c.event_flags);
      EXPECT_EQ(node_->NodeEvents->front()->EventCode, 7u);
    }
    // The records are built from the node alone.
    std::lock_guard lock(w->Lock());
    ASSERT_NE(w->Records.NewBasic, nullptr);
    EXPECT_EQ(w->Records.NewBasic->ReachStatus, kReachNoAnswer);
    EXPECT_EQ(w->Records.WmiError, 0);
    w->Release();
  }
}

struct InventoryCase {
  const char* name;
  const char* json;  // nullptr: no inventory file
  const char* log;
  int32_t wmi_error;
  uint32_t node_state;
  const char* user;
};

// A device inventoried through the real connector.
TEST_F(WorkerTest, InventoryThroughTheConnector) {
  const InventoryCase cases[] = {
      {"answering device",
       R"({"os_version": "5.0", "product_type": 1, "product_suite": 256,
           "domain": "OFFICE", "user": "OFFICE\\Jane"})",
       "WMI return value: 0. ", 0, kNodeWmiTried, "office\\jane"},
      {"no inventory file", nullptr, "WMI return value: -2147023174. ",
       static_cast<int32_t>(0x800706BA), kNodeWmiTried | kNodeWmiFailed, ""},
  };
  for (const InventoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(inventory_.File("PC1.json").c_str());
    if (c.json != nullptr) Inventory("PC1", c.json);
    node_->NodeState = 0;
    auto w = NewWorker();
    Run(*w);
    EXPECT_EQ(w->Levels(), (Levels{1, 30, 31, 32, 33, 39, 90, 92, 96, 99}));
    EXPECT_EQ(node_->NodeState, c.node_state);
    std::lock_guard lock(w->Lock());
    EXPECT_NE(w->Records.ThreadLog.find(c.log), std::string::npos) << w->Records.ThreadLog;
    EXPECT_EQ(w->Records.WmiError, c.wmi_error);
    EXPECT_EQ(w->Records.LoggedOnUser, c.user);
    ASSERT_NE(w->Records.NewBasic, nullptr);
    EXPECT_EQ(w->Records.NewBasic->ReachStatus & 0xF0000, StatusClassOf(c.wmi_error));
    EXPECT_EQ(w->Wmi != nullptr && w->Wmi->Result != nullptr, c.json != nullptr);
    if (c.json != nullptr) {
      EXPECT_EQ(std::string(w->Wmi->Namespace), "\\\\PC1\\root\\cimv2");
      EXPECT_EQ(w->Records.NewPlus->OsVersion, 0x5000);
    }
    w->Release();
  }
}

// Without WMI: the connector missing, WMI not among the scan options.
TEST_F(WorkerTest, InventoryWithoutWmi) {
  // A monitor of a WMI kind cannot be evaluated and says so; the device
  // answered, so its probes get ten seconds more.
  AddMonitor(9, 3, 0);
  vtx::testing::TempDir empty;
  auto w = NewWorker(empty.path());
  const double deadline = w->Deadline;
  probes = 0;
  w->ProbePorts = CountProbe;
  Run(*w);
  EXPECT_EQ(w->Levels(), (Levels{1, 30, 39, 90, 92, 95, 96, 99}));
  EXPECT_EQ(node_->NodeState, kNodeWmiTried | kNodeWmiFailed | 0x8000);
  ASSERT_NE(node_->NodeEvents, nullptr);
  ASSERT_EQ(node_->NodeEvents->size(), 1u);
  EXPECT_EQ(node_->NodeEvents->front()->EventFlags, 0x1000u);
  EXPECT_EQ(probes, 0);
  EXPECT_NEAR(w->Deadline - deadline, 10 / 86400.0, 1e-9);
  w->Release();
  DropEvents(*node_);
  node_->Monitors.clear();

  domain_->ScanOptions = 0;
  node_->NodeState = 0;
  w = NewWorker();
  Run(*w);
  EXPECT_EQ(w->Levels(), (Levels{1, 30, 39, 90, 92, 96, 99}));
  EXPECT_EQ(node_->NodeState, 0u);
  w->Release();
}

// An address of an IP range monitor: one echo, no inventory, no records.
TEST_F(WorkerTest, VolatileNode) {
  struct Case {
    const char* name;
    bool replied;
    uint16_t ping;
  };
  for (const Case& c : {Case{"answers", true, 0x1007}, Case{"silent", false, kReachNoAnswer}}) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<platform::FakeEchoFacility>();
    platform::ScopedFakeEcho scoped(fake);
    node_->NodeFlags = kNodeRangeAddress;
    node_->Address = 0x7F000005;
    node_->PingStatus = 0;
    fake->Script(node_->Address, {platform::EchoAttempt{c.replied, 0, 7}});
    auto w = NewWorker();
    Run(*w);
    EXPECT_EQ(node_->PingStatus, c.ping);
    EXPECT_EQ(w->Levels(), (Levels{1, 90, 92, 96, 99}));
    std::lock_guard lock(w->Lock());
    EXPECT_EQ(w->Records.NewBasic, nullptr);
    w->Release();
  }
}

// The deadline is the worker time from creation on.
TEST_F(WorkerTest, Deadline) {
  data_.WorkerTimeSec = 90;
  const double before = platform::Now();
  auto w = NewWorker();
  const double after = platform::Now();
  EXPECT_GE(w->Deadline.load(), before + 90 / 86400.0);
  EXPECT_LE(w->Deadline.load(), after + 90 / 86400.0);
}

}  // namespace
}  // namespace vtx::engine::testing
