// The probes as a worker's hook: run on the worker's thread from its monitor
// step, writing the node's events and NewBasic under the worker's lock.
#include <gtest/gtest.h>

#include "engine/scan/port_probe.h"
#include "tests/scan/probe/test_ports.h"
#include "tests/scan/worker/worker_fixture.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine::testing {
namespace {

// Two monitors share an open port and only the first also lists a closed one, so a whole run of
// the worker must leave exactly one event.
TEST_F(WorkerTest, TheProbeHookReportsTheRefusedPortsOfEachMonitor) {
  vtx::testing::ScopedStateDir state;  // the settings' defaults
  TestPorts ports("127.0.0.1");
  const uint16_t open = ports.Open(), closed = ports.Closed();
  ASSERT_NE(open, 0);
  ASSERT_NE(closed, 0);
  // Id 11 and flag 0x10 should come back as the event's code and flags.
  MonitorObject* refused = AddMonitor(11, 2, 0x10);
  MonitorObject* fine = AddMonitor(12, 2, 0);
  for (MonitorObject* m : {refused, fine}) {
    m->ProbeBudget = 30;
    m->Ports[0] = open;
    m->PortEnabled[0] = 1;
  }
  refused->Ports[1] = closed;
  refused->PortEnabled[1] = 1;
  vtx::testing::TempDir empty;
  auto w = NewWorker(empty.path());
  // Set before Run, since the worker calls the hook during its monitor step.
  w->ProbePorts = PortProbeHook;
  Run(*w);
  EXPECT_FALSE(w->Unbound);
  ASSERT_NE(node_->NodeEvents, nullptr);
  ASSERT_EQ(node_->NodeEvents->size(), 1u);
  const EventObject& e = *node_->NodeEvents->front();
  EXPECT_EQ(e.EventCode, 11u);
  EXPECT_EQ(e.EventFlags, 0x10u);
  EXPECT_EQ(e.EventData, (WordArray{1, closed}));
  {
    // The worker writes its records under this lock, so they are read under it too.
    std::lock_guard lock(w->Lock());
    ASSERT_NE(w->Records.NewBasic, nullptr);
    EXPECT_EQ(w->Records.NewBasic->MonitorEventCount, 1);
    const std::string open_text = "Port: " + std::to_string(open) + ". ";
    // The two entries side by side can come only from the first monitor, as the second has no
    // closed port. A search is used because the log may hold other text around them.
    EXPECT_NE(w->Records.ThreadLog.find(open_text + "Port: " + std::to_string(closed) + ". "),
              std::string::npos)
        << w->Records.ThreadLog;
  }
  w->Release();
}

}  // namespace
}  // namespace vtx::engine::testing
