// The hand-over: a worker taken over while its connector call blocks
// writes nothing shared afterwards, and the ways a worker ends.
#include <cstring>
#include <memory>
#include <thread>

#include "tests/scan/worker/worker_fixture.h"

namespace vtx::engine::testing {
namespace {

using namespace std::chrono_literals;
using Levels = std::vector<int>;

bool WaitLevel(ComputerFinder& w, int level) {
  for (int i = 0; i < 2000 && w.RunLevel != level; ++i) std::this_thread::sleep_for(5ms);
  return w.RunLevel == level;
}

bool WaitGone(const std::weak_ptr<ComputerFinder>& weak) {
  for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(5ms);
  return weak.expired();
}

// Taken over during a blocking WMI call; the node tree is freed before the
// call returns.  Under the address sanitizer a later touch of the node is
// an error; the stored record must stay as it was at the takeover.
TEST_F(WorkerTest, TakenOverDuringTheConnectorCall) {
  Inventory("PC1", R"({"delay_ms": 600, "domain": "OFFICE", "user": "OFFICE\\jane"})");
  DynamicData* stored = AddStored(1);
  for (bool free_node : {false, true}) {
    SCOPED_TRACE(free_node ? "node freed" : "node kept");
    if (!node_) {
      node_ = std::make_unique<NetworkDevices>();
      SetText(node_->Name, "PC1");
      node_->NodeFlags = kNodeBrowsedComputer;
      node_->Address = kLoopback;
      node_->Device = stored;
    }
    node_->NodeState = 0;
    // BuildRecords would take the domain WMI names ("office").
    node_->Domain = nullptr;
    node_->Monitors.clear();
    AddMonitor(3, 2, 0);
    auto w = NewWorker();
    w->Resume();
    ASSERT_TRUE(WaitLevel(*w, kLevelWmiPrepared));
    EXPECT_EQ(w->TakeOver(), kLevelWmiPrepared);

    const DynamicDataRecord stored_before = *stored;
    {
      std::lock_guard lock(w->Lock());
      EXPECT_EQ(w->Records.NewBasic, nullptr);
      EXPECT_EQ(w->Records.ThreadLog, "");
      EXPECT_EQ(node_->NodeState, kNodeWmiTried | kNodeWmiFailed);
    }
    const uint16_t ping_before = node_->PingStatus;
    if (free_node) node_.reset();  // the end of the scan phase

    ASSERT_TRUE(WaitFinished(*w));
    EXPECT_EQ(w->RunLevel, kLevelComparing);
    EXPECT_EQ(w->FinalRunLevel, kLevelWmiPrepared);
    EXPECT_EQ(w->Levels(), (Levels{1, 30, 31, 32, 96}));
    EXPECT_EQ(std::memcmp(&stored_before, static_cast<DynamicDataRecord*>(stored),
                          sizeof(DynamicDataRecord)),
              0);
    if (node_) {
      // The call's success does not reach the node, nor do the monitors.
      EXPECT_EQ(node_->NodeState, kNodeWmiTried | kNodeWmiFailed);
      EXPECT_EQ(node_->PingStatus, ping_before);
      EXPECT_EQ(node_->NodeEvents, nullptr);
      EXPECT_EQ(node_->Domain, nullptr);
    }
    {
      std::lock_guard lock(w->Lock());
      EXPECT_EQ(w->Records.NewBasic, nullptr);
      EXPECT_EQ(w->Records.ThreadLog, "");
      EXPECT_EQ(w->Records.WmiError, 0);
    }
    // The end of the cycle: ended, and destroyed on its own thread.
    std::weak_ptr<ComputerFinder> weak = w;
    w->Terminate();
    w.reset();
    EXPECT_TRUE(WaitGone(weak));
  }
}

// The worker is destroyed by whoever lets go last, never while it runs.
TEST_F(WorkerTest, Destruction) {
  {
    // Never started: its thread ends with it.
    auto w = NewWorker();
    EXPECT_EQ(w->RunLevel, 0);
  }
  {
    // Taken over before it ran: the device is the scheduler's even at
    // level 0, and a late start touches nothing.
    node_->NodeState = 0;
    auto w = NewWorker();
    EXPECT_EQ(w->TakeOver(), 0);
    EXPECT_EQ(w->FinalRunLevel, 1);
    w->Resume();
    ASSERT_TRUE(WaitFinished(*w));
    EXPECT_EQ(w->Levels(), (Levels{96}));
    EXPECT_EQ(node_->NodeState, 0u);
    w->Terminate();
  }
  {
    // Released normally: destroyed on its own thread once the scheduler
    // has let go.
    Inventory("PC1", R"({"user": "a\\b"})");
    auto w = NewWorker();
    Run(*w);
    std::weak_ptr<ComputerFinder> weak = w;
    w->Release();
    w.reset();
    EXPECT_TRUE(WaitGone(weak));
  }
  {
    // The connector refuses to let the record go: it is kept, not freed.
    Inventory("PC1", R"({"clean_memory_result": -5})");
    auto w = NewWorker();
    Run(*w);
    ASSERT_NE(w->Wmi, nullptr);
    w->Release();
  }
  {
    // Abandoned at its end of the road: ended by the cycle.
    Inventory("PC1", R"({"delay_ms": 300})");
    auto w = NewWorker();
    w->Resume();
    ASSERT_TRUE(WaitLevel(*w, kLevelWmiPrepared));
    w->TakeOver();
    ASSERT_TRUE(WaitFinished(*w));
    std::weak_ptr<ComputerFinder> weak = w;
    w->Terminate();
    w.reset();
    EXPECT_TRUE(WaitGone(weak));
  }
}

}  // namespace
}  // namespace vtx::engine::testing
