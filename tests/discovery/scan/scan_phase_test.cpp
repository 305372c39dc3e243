// The scan phase's own rules: the gap between cycles, presence counters and
// events of devices and users, the domains' active and inactive time, the
// list steps' summary lines and the stamps it leaves in the header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/cycle/scanning_engine.h"
#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/lookups.h"
#include "tests/support/engine_setup.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;

// The default options without the time prefix of log lines (bit 11).
constexpr uint32_t kNoTimePrefix = 0x11F7D & ~0x800u;

class ScanPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    vtx::testing::ConfigureEngine(db_.path(), "scan");
    engine_ = std::make_unique<ScanningEngine>();
    // The events of the phase are stored: a database must be open.
    ASSERT_GE(MountDatabase(*engine_->Data, *engine_->Database, &engine_->Sections), 1);
    EngineData& d = *engine_->Data;
    d.OptionFlags = kNoTimePrefix;
    d.LogLevel = 9;
    d.ScanFlags = 0;  // no browsing, no lists: the bookkeeping alone
    engine_->FixedTime = kFixed;
    engine_->StartTime = 46000.5;
  }
  std::string LogText() { return ReadFileOrEmpty(db_.File("scan.log")); }

  DynamicData* AddDevice(const char* name, bool found, int16_t alert, uint32_t created) {
    auto* dev = new DynamicData(10);
    SetText(dev->Name, name);
    dev->DeviceId = ++engine_->Data->LastId;
    dev->CreatedDate = created;
    dev->SetPresenceAlert(alert);
    dev->Basic.ConfirmedTime = found ? kFixed : kFixed - 1;
    dev->Basic.ServerType = 0x1003;
    dev->Basic.UserId = 77;
    dev->SetUsageCount(9);
    dev->Basic.MonitorEventCount = 3;
    dev->Reserved177[0] = 5;
    LinkFront(engine_->Data->Devices, dev);
    return dev;
  }

  static constexpr uint32_t kFixed = 0x0B2C3004;
  ScopedStateDir state_;
  TempDir db_;
  std::unique_ptr<ScanningEngine> engine_;
};

TEST_F(ScanPhase, PresenceCountersAndEventsFollowWhatTheCycleFound) {
  EngineData& d = *engine_->Data;
  d.LastScanStart = engine_->StartTime - 1.0 / 24;  // one hour ago
  DynamicData* found = AddDevice("found", true, 2, kFixed - 100);
  DynamicData* missing = AddDevice("missing", false, 1, kFixed - 100);
  DynamicData* fresh = AddDevice("fresh", false, 0, kFixed);
  DynamicData* flagged = AddDevice("flagged", true, 0, kFixed - 100);
  flagged->SetReachStatus(0x00030000);
  auto* used = new DynamicData(0);
  used->CycleUses = 2;
  used->CreatedDate = kFixed - 5;
  used->SetReachStatus(kReachNoAnswer);
  auto* idle = new DynamicData(0);
  idle->CreatedDate = kFixed;
  LinkFront(d.Users, used);
  LinkFront(d.Users, idle);

  ASSERT_EQ(engine_->RunScanPhase(600), 1);  // ten minutes of outage
  const uint32_t gap = 3600 - 600;
  EXPECT_EQ(engine_->ScanGap, static_cast<int32_t>(gap));

  EXPECT_EQ(found->OnlineSeconds, gap);
  EXPECT_EQ(found->LastOnlineTime, kFixed);
  EXPECT_EQ(found->Basic.ServerType, 0x1003u);
  EXPECT_EQ(missing->OfflineSeconds, gap);
  EXPECT_EQ(missing->ReachStatus() & kReachNoAnswer, kReachNoAnswer);
  EXPECT_EQ(missing->Basic.ServerType, 0u);
  EXPECT_EQ(missing->Basic.UserId, 0u);
  EXPECT_EQ(missing->UsageCount(), 0);
  EXPECT_EQ(fresh->OfflineSeconds, 0u) << "created in this cycle";
  for (DynamicData* dev : {found, missing, fresh}) {
    EXPECT_EQ(dev->Basic.MonitorEventCount, 0);
    EXPECT_EQ(dev->Reserved177[0], 0);
  }
  // The device scan starts every user's count of this cycle afresh, and no
  // device reported this one.
  EXPECT_EQ(used->CycleUses, 0u);
  EXPECT_EQ(used->OfflineSeconds, gap);
  EXPECT_EQ(used->ReachStatus() & kReachNoAnswer, kReachNoAnswer);
  EXPECT_EQ(idle->OfflineSeconds, gap) << "users count offline time even when new";
  EXPECT_EQ(idle->ReachStatus() & kReachNoAnswer, kReachNoAnswer);

  // found (alert 2), missing (alert 1), and the one with upper ReachStatus
  // bits, in the order of the device list.
  ASSERT_EQ(d.Events.size(), 3u);
  EXPECT_EQ(d.Events[0]->SubjectId, flagged->DeviceId);
  EXPECT_EQ(d.Events[0]->EventValue, 0x00030000u);
  EXPECT_EQ(d.Events[1]->SubjectId, missing->DeviceId);
  EXPECT_EQ(d.Events[1]->EventFlags, 0x2000u);
  EXPECT_EQ(d.Events[2]->SubjectId, found->DeviceId);
  EXPECT_EQ(d.Events[2]->EventFlags, 0u);
  for (const EventObject* e : d.Events) EXPECT_EQ(e->EventKind, kEventKindEngine);

  // Domains whose statistics found nothing count the gap as inactive.
  for (DomainWorkGroup* dom = d.Domains; dom; dom = dom->Next) {
    EXPECT_EQ(dom->InactiveSeconds, gap);
    EXPECT_EQ(dom->ActiveSeconds, 0u);
  }
  EXPECT_EQ(d.LastScanStart, engine_->StartTime);
  EXPECT_EQ(d.LastScanFixedTime, kFixed);
  EXPECT_EQ(d.TotalScanGap, gap);
  EXPECT_EQ(d.CycleCount, 1u);
}

TEST_F(ScanPhase, FirstCycleAddsNothingAndListStepsStillSayWhatTheyFound) {
  DynamicData* dev = AddDevice("found", true, 0, kFixed - 100);
  ASSERT_EQ(engine_->RunScanPhase(0), 1);
  EXPECT_EQ(engine_->ScanGap, 0);
  EXPECT_EQ(dev->OnlineSeconds, 0u);
  EXPECT_EQ(engine_->Data->ScanFlags & 0xC0u, 0xC0u) << "both list families are on from now on";
  std::string log = LogText();
  // Bit 6 was clear: the device list step logs its summary all the same;
  // the computer list step ran (bit 7 is set by then) and found no file.
  EXPECT_NE(log.find("Discovery, Device list: 0 devices []\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Discovery, Computer list: 0 devices []\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Discovery, Windows network"), std::string::npos) << "bit 0 clear";
  const char* order[] = {"Device scan: Start. Devices in this scan: 0", "Device scan: Complete",
                         "Processing events"};
  size_t at = 0;
  for (const char* line : order) {
    at = log.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
  }
}

// Two scans of a listed computer whose inventory changes in between: the
// replaced states go to the history sections of the mounted database, the
// basic one to Tracking and the extended one to Meta.
TEST_F(ScanPhase, ReplacedStatesGoToTheirHistorySections) {
  TempDir inventory;
  ::setenv("VTX_CONNECTOR_INVENTORY", inventory.path().c_str(), 1);
  EngineData& d = *engine_->Data;
  d.ScanFlags = 1u << 7;  // the computer lists only
  vtx::testing::WriteFile(db_.File("qm2_pc_floor.txt"),
                          "[quillmarch device list 2]=Floor\r\n127.0.0.21=Desk\r\n");
  const std::string file = inventory.File("127.0.0.21.json");
  vtx::testing::WriteFile(file, R"({"os_version": "6.1", "user": "FLOOR\\jane"})");
  ASSERT_EQ(engine_->RunScanPhase(0), 1);
  DynamicData* dev = FindRecordByName(d.Devices, "127.0.0.21");
  ASSERT_NE(dev, nullptr) << LogText();

  engine_->FixedTime = kFixed + 60;
  engine_->StartTime += 1.0 / 24;
  vtx::testing::WriteFile(file, R"({"os_version": "10.0", "user": "FLOOR\\omar"})");
  ASSERT_EQ(engine_->RunScanPhase(0), 1);
  ::unsetenv("VTX_CONNECTOR_INVENTORY");

  auto section_of = [](uint64_t address) { return static_cast<uint32_t>(address >> 57); };
  ASSERT_NE(dev->Basic.PreviousBasic, 0u) << LogText();
  ASSERT_NE(dev->Plus.PreviousPlus, 0u) << LogText();
  EXPECT_EQ(section_of(dev->Basic.PreviousBasic), engine_->Sections.Tracking);
  EXPECT_EQ(section_of(dev->Plus.PreviousPlus), engine_->Sections.Meta);
  EXPECT_NE(engine_->Sections.Tracking, engine_->Sections.Meta);
}

}  // namespace
}  // namespace vtx::engine
