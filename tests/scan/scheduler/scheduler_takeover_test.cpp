// How the device scan ends its workers: the normal end, the time-out
// takeover at each run level a worker can be held at, volatile nodes, and
// the history of two scans read back by vtx-db.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/scan/scheduler/scheduler_fixture.h"

namespace vtx::engine {
namespace {

using namespace std::chrono_literals;

bool Has(const std::vector<LogLine>& log, const LogLine& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

class SchedulerEnd : public SchedulerTest {
 protected:
  // A stored Windows computer PC1 whose inventory answers at once.
  DynamicData* StoredComputer() {
    NetworkDevices* n = Add("PC1");
    auto* dev = new DynamicData(1);
    SetText(dev->Name, "PC1");
    dev->DeviceId = 40;
    dev->Basic.StateTime = fixed_ - 100;
    LinkFront(data_->Devices, dev);
    n->Device = dev;
    Inventory("PC1", R"({"os_version": "10.0", "domain": "OFFICE", "user": "OFFICE\\jane"})");
    return dev;
  }
};

TEST_F(SchedulerEnd, NormalEnd) {
  DynamicData* dev = StoredComputer();
  ASSERT_EQ(Scan(), 1);
  for (const LogLine& l : {LogLine{5, 0, "PC1: Scan complete (99)"},
                           LogLine{9, 0, "PC1: Delete normally"}, LogLine{9, 0, "Deleted"}})
    EXPECT_TRUE(Has(log_, l)) << l;
  EXPECT_FALSE(Has(log_, LogLine{5, 0, "PC1: -> WMI scan failure"}));
  EXPECT_EQ(data_->CompletedWorkerCount, 1u);
  EXPECT_EQ(aborted_count_, 0);
  EXPECT_TRUE(aborted_.empty());
  EXPECT_EQ(dev->Basic.StateTime, fixed_) << "the new state is stored";
  EXPECT_EQ(dev->ReachStatus() & 0xF0000, 0u);
  EXPECT_EQ(running_, "[PC1]");
  EXPECT_EQ(post_->Seen().Computers + post_->Seen().Servers, 1);
}

TEST_F(SchedulerEnd, WmiFailureIsNamed) {
  Add("PC2");  // no inventory file: the RPC server is unavailable
  ASSERT_EQ(Scan(), 1);
  EXPECT_TRUE(Has(log_, LogLine{5, 0, "PC2: -> WMI scan failure"}));
  EXPECT_NE(Named(data_->Devices, "PC2"), nullptr) << "registered by the post-processing";
}

// A connector that cannot be used: every device's WMI step fails, the scan
// goes on, and the log says why once.
TEST_F(SchedulerEnd, ConnectorThatCannotBeUsed) {
  vtx::testing::TempDir not_a_library;
  vtx::testing::WriteFile(not_a_library.File("Pelmcon.dll"), "MZ this is not a shared object");
  struct Case {
    std::string dir, why;
  } cases[] = {
      {inventory_.path() + "/no-such-folder", "cannot open shared object file"},
      {not_a_library.path(), "Pelmcon.dll"},
      {VTX_STUB_MISSING_DIR, "lacks 1 entry point: ?LaunchWMIControl@@YAHPAUWMI_Interface@@@Z"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    // New devices each time: a stored one that never answered WMI is no
    // longer a WMI candidate.
    const std::vector<std::string> names = {"PC1-" + std::to_string(round),
                                            "PC2-" + std::to_string(round)};
    ++round;
    for (const std::string& name : names) Add(name);
    Inventory(names[0], "{}");
    log_.clear();
    connector_dir_ = c.dir;
    ASSERT_EQ(Scan(), 1);
    int connector_lines = 0;
    for (const LogLine& l : log_) {
      if (l.text.rfind("Connector: ", 0) != 0) continue;
      ++connector_lines;
      EXPECT_EQ(l.level, 2);
      EXPECT_NE(l.text.find(c.why), std::string::npos) << l.text;
    }
    EXPECT_EQ(connector_lines, 1);
    for (const std::string& name : names) {
      EXPECT_TRUE(Has(log_, LogLine{5, 0, name + ": -> WMI scan failure"})) << name;
      EXPECT_TRUE(Has(log_, LogLine{9, 0, name + ": Delete normally"})) << name;
    }
  }
}

struct TimeoutCase {
  int level;
  bool processed;  // records built and compared on the scheduler's thread
};

class SchedulerTimeout : public SchedulerEnd, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SchedulerTimeout, TakenOverAtTheLevelReached) {
  const TimeoutCase c = GetParam();
  DynamicData* dev = StoredComputer();
  on_created_ = [this, c](ComputerFinder& w) {
    w.LevelReached = TimeOutAt(shared_clock_, c.level);
  };
  ASSERT_EQ(Scan(), 1);
  const std::string level = std::to_string(c.level);
  EXPECT_TRUE(Has(log_, LogLine{2, 10, "PC1: Timeout. Runlevel: " + level}));
  EXPECT_TRUE(Has(log_, LogLine{5, 0, "PC1: Non threaded worker postprocess"}));
  EXPECT_EQ(Has(log_, LogLine{5, 0, "PC1: Processing data"}), c.processed);
  EXPECT_TRUE(Has(log_, LogLine{9, 0, "Worker thread aborted"}));
  EXPECT_FALSE(Has(log_, LogLine{9, 0, "PC1: Delete normally"}));
  ASSERT_EQ(aborted_.size(), 1u);
  EXPECT_EQ(aborted_count_, 1);
  EXPECT_EQ(data_->CompletedWorkerCount, 0u);
  EXPECT_EQ(aborted_[0]->FinalRunLevel, c.level);
  EXPECT_EQ(aborted_[0]->Records.WmiError, -1);
  EXPECT_NE(aborted_[0]->Records.ThreadLog.find("Postprocess. "), std::string::npos);
  // The time-out is the WMI status class 15; the new state is stored only
  // when the records were built.
  EXPECT_EQ(dev->ReachStatus() & 0xF0000, 0xF0000u);
  EXPECT_EQ(dev->Basic.StateTime == fixed_, c.processed);
  EXPECT_EQ(post_->CurrentUser(), nullptr);

  // The worker, let go, ends by itself without touching the record.
  const DynamicDataRecord before = *dev;
  std::weak_ptr<ComputerFinder> weak = aborted_[0];
  aborted_[0]->Terminate();
  aborted_.clear();
  for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(std::memcmp(&before, static_cast<DynamicDataRecord*>(dev), sizeof before), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SchedulerTimeout,
    ::testing::Values(TimeoutCase{kLevelStarted, false}, TimeoutCase{kLevelInventory, false},
                      TimeoutCase{kLevelWmiPrepared, false}, TimeoutCase{kLevelWmiReturned, false},
                      TimeoutCase{kLevelInventoryDone, false}, TimeoutCase{kLevelBuilding, true},
                      TimeoutCase{kLevelProbing, true}, TimeoutCase{kLevelComparing, true}),
    [](const auto& p) { return "Level" + std::to_string(p.param.level); });

// A worker that reaches its last level just as its deadline passes still
// ends normally.
TEST_F(SchedulerEnd, FinishedAtTheDeadline) {
  StoredComputer();
  on_created_ = [this](ComputerFinder& w) {
    w.LevelReached = [this](ComputerFinder&, int level) {
      if (level == kLevelFinished) shared_clock_.AdvanceSeconds(3600);
    };
  };
  ASSERT_EQ(Scan(), 1);
  EXPECT_TRUE(Has(log_, LogLine{9, 0, "PC1: Delete normally"}));
  EXPECT_EQ(aborted_count_, 0);
}

TEST_F(SchedulerEnd, VolatileNode) {
  Add("127.0.0.1", kNodeRangeAddress, nullptr);
  ASSERT_EQ(Scan(), 1);
  for (const LogLine& l : {LogLine{5, 0, "127.0.0.1: Volatile scan complete"},
                           LogLine{9, 0, "Volatile device. Nothing to postprocess"},
                           LogLine{9, 0, "127.0.0.1: Delete normally"}})
    EXPECT_TRUE(Has(log_, l)) << l;
  EXPECT_EQ(Named(data_->Devices, "127.0.0.1"), nullptr) << "volatile nodes are not stored";
}

// Two scans of one computer: the second keeps the first state as history,
// and vtx-db reads the chain back.
TEST_F(SchedulerEnd, HistoryOfTwoScans) {
  NetworkDevices* n = Add("ws-07");
  Inventory("ws-07", R"({"os_version": "6.1", "domain": "OFFICE", "user": "OFFICE\\jane"})");
  ASSERT_EQ(Scan(), 1);
  ASSERT_NE(n->Device, nullptr);

  StartCycle(Packed(2, 8));
  log_.clear();
  Inventory("ws-07", R"({"os_version": "10.0", "domain": "OFFICE", "user": "OFFICE\\bob"})");
  ASSERT_EQ(Scan(), 1);
  StoreAndClose();

  const nlohmann::json h = nlohmann::json::parse(Ok({"history", path_, "ws-07", "--json"}));
  const nlohmann::json& states = h["extended"]["states"];
  ASSERT_EQ(states.size(), 2u) << h.dump();
  // The version word keeps the major version above the minor's low digit.
  EXPECT_EQ(states[0]["fields"]["OsVersion"], 0xA000) << h.dump();
  EXPECT_EQ(states[1]["fields"]["OsVersion"], 0x6010) << h.dump();
  // One earlier basic state (another user) and one earlier extended state.
  EXPECT_EQ(h["device"]["history_count"], 2) << h.dump();
  EXPECT_EQ(h["basic"]["states"].size(), 2u) << h.dump();
  const nlohmann::json u = nlohmann::json::parse(Ok({"usage", path_, "jane", "--json"}));
  EXPECT_NE(u.dump().find("ws-07"), std::string::npos) << u.dump();
}

}  // namespace
}  // namespace vtx::engine
