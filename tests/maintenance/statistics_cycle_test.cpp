// The statistics step of real engine objects over several cycles at other
// hours, the clock set through its seam: the domains' and the engine's
// minima and maxima, the file's records as vtx-db reads them back, and the
// step's log lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/cycle/scanning_engine.h"
#include "engine/model/engine_data.h"
#include "engine/model/lookups.h"
#include "engine/model/pack_time.h"
#include "platform/datetime/datetime.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/statistics_bytes.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::U32At;

// The default options without the time prefix of log lines (bit 11).
constexpr uint32_t kNoTimePrefix = 0x11F7D & ~0x800u;
constexpr int16_t kFloor = 5;

struct Seen {
  uint16_t users, computers, servers, others;
};

class StatisticsCycles : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetClockForTesting(&clock_);
    vtx::testing::ConfigureEngine(db_.path(), "scan");
    engine_ = std::make_unique<ScanningEngine>();
    EngineData& d = *engine_->Data;
    d.OptionFlags = kNoTimePrefix;
    d.LogLevel = 9;
    floor_ = new DomainWorkGroup("FLOOR", kFloor, nullptr);
    LinkFront(d.Domains, floor_);
  }
  void TearDown() override {
    engine_.reset();
    platform::SetClockForTesting(nullptr);
  }

  DynamicData* AddDevice(uint8_t type, uint32_t user) {
    auto* dev = new DynamicData(type);
    dev->SetDomainId(kFloor);
    dev->Basic.UserId = user;
    LinkFront(engine_->Data->Devices, dev);
    return dev;
  }

  // The statistics step of a cycle that starts at t, as the scan phase
  // runs it; the results of the FLOOR domain's update.
  int Cycle(platform::DateTime t, Seen seen) {
    clock_.Set(t);
    ScanningEngine& e = *engine_;
    e.StartTime = platform::Now();
    e.StartHour = platform::DecodeTime(e.StartTime).hour;
    e.FixedTime = PackTime(e.StartTime);
    e.UsersSeen = seen.users;
    e.ComputersSeen = seen.computers;
    e.ServersSeen = seen.servers;
    e.OtherDevicesSeen = seen.others;
    int floor_result = -1;
    for (DomainWorkGroup* dom = e.Data->Domains; dom; dom = dom->Next) {
      const int r = e.UpdateDomainStatistics(dom);
      if (dom == floor_) floor_result = r;
    }
    e.UpdateDomainStatistics(nullptr);
    return floor_result;
  }

  std::string StatsFile() const { return db_.File("scan.zs3"); }
  std::string LogText() { return ReadFileOrEmpty(db_.File("scan.log")); }

  platform::FixedClock clock_{platform::EncodeDateTime(2027, 1, 4, 8, 0, 0)};
  vtx::testing::ScopedStateDir state_;
  vtx::testing::TempDir db_;
  std::unique_ptr<ScanningEngine> engine_;
  DomainWorkGroup* floor_ = nullptr;
};

TEST_F(StatisticsCycles, ThreeCyclesAtTwoHoursFillTheBlocksAndTheFile) {
  const platform::DateTime t1 = platform::EncodeDateTime(2027, 1, 4, 9, 5, 0);
  const platform::DateTime t2 = platform::EncodeDateTime(2027, 1, 4, 14, 30, 0);
  const platform::DateTime t3 = platform::EncodeDateTime(2027, 1, 5, 9, 40, 0);
  DynamicData* pc = AddDevice(1, 42);
  DynamicData* printer = AddDevice(10, 0);
  DynamicData* server = AddDevice(5, 0);

  EXPECT_EQ(Cycle(t1, {4, 10, 2, 3}), 4) << "two computers, a network device, a user";
  pc->Basic.UserId = 0;
  server->SetReachStatus(kReachNoAnswer);
  EXPECT_EQ(Cycle(t2, {2, 7, 1, 0}), 2);
  printer->SetReachStatus(kReachNoAnswer);
  pc->Basic.UserId = 43;
  EXPECT_EQ(Cycle(t3, {6, 12, 2, 5}), 2);

  const StatisticsBlock& f = floor_->Statistics;
  EXPECT_EQ(f.HourMinComputers[9], 1);
  EXPECT_EQ(f.HourMaxComputers[9], 2);
  EXPECT_EQ(f.HourMinComputers[14], 1);
  EXPECT_EQ(f.HourMinUsers[9], 1);
  EXPECT_EQ(f.HourMinUsers[14], 0) << "no user at 14:xx leaves the minimum empty";
  EXPECT_EQ(f.HourMaxUsers[14], 0);
  EXPECT_EQ(f.HourMinNetDevices[9], 0) << "the 0 of 09:40 empties the minimum";
  EXPECT_EQ(f.HourMaxNetDevices[9], 1);
  EXPECT_EQ(f.DayMinComputers, 1);
  EXPECT_EQ(f.DayMaxComputers, 2);
  EXPECT_EQ(f.DayMinNetDevices, 0);
  EXPECT_EQ(f.DayMaxNetDevices, 1);

  // Engine-wide: C = computers + servers, N = other devices.
  const StatisticsBlock& g = engine_->Data->Statistics;
  EXPECT_EQ(g.HourMinComputers[9], 12);
  EXPECT_EQ(g.HourMaxComputers[9], 14);
  EXPECT_EQ(g.HourMinComputers[14], 8);
  EXPECT_EQ(g.HourMaxUsers[9], 6);
  EXPECT_EQ(g.HourMinUsers[9], 4);
  EXPECT_EQ(g.HourMinNetDevices[14], 0);
  EXPECT_EQ(g.HourMinNetDevices[9], 3);
  EXPECT_EQ(g.DayMinComputers, 8) << "no backup ran: the day goes on";
  EXPECT_EQ(g.DayMaxComputers, 14);
  EXPECT_EQ(g.DayMinNetDevices, 5) << "3, then 0 emptied it, then 5";
  EXPECT_EQ(g.DayMaxNetDevices, 5);
  for (int h : {0, 8, 10, 13, 15, 23}) EXPECT_EQ(g.HourMaxComputers[h], 0) << h;

  // The file, byte by byte: the header, then FixedTime, devices, users.
  const std::string bytes = ReadFileOrEmpty(StatsFile());
  ASSERT_EQ(bytes.size(), 144u + 3 * 12);
  EXPECT_EQ(bytes.substr(0, 144), vtx::testing::EngineStatsHeader());
  const uint32_t want[3][3] = {{PackTime(t1), 15, 4}, {PackTime(t2), 8, 2}, {PackTime(t3), 19, 6}};
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) EXPECT_EQ(U32At(bytes, 144 + 12 * r + 4 * c), want[r][c]);
  }

  // vtx-db reads the same three records back.
  vtx::testing::ProgramResult out = vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-db"),
                                                             {"stats", StatsFile(), "--json"},
                                                             {{"VTX_STATE_DIR", state_.path()}});
  ASSERT_EQ(out.exit_status, 0) << out.err;
  const auto j = nlohmann::json::parse(out.out);
  ASSERT_EQ(j["records"].size(), 3u);
  const char* times[] = {"2027-01-04 09:05", "2027-01-04 14:30", "2027-01-05 09:40"};
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(j["records"][r]["time"], times[r]);
    EXPECT_EQ(j["records"][r]["devices"], want[r][1]);
    EXPECT_EQ(j["records"][r]["users"], want[r][2]);
  }

  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("Update Stat: FLOOR\r\n"));
  EXPECT_THAT(log, HasSubstr("Update Stat: [default]\r\n"));
  EXPECT_THAT(log, HasSubstr("Update Stat, global\r\n"));
  EXPECT_THAT(log, HasSubstr("Creating statistics file\r\n"));
  EXPECT_THAT(log, HasSubstr("Inserting statistics data. 0\r\nInserting statistics data. ok\r\n"));
  EXPECT_THAT(log, Not(HasSubstr("0 devices reported")));
}

TEST_F(StatisticsCycles, SilentCyclesDeletedFilesAndStatisticsSwitchedOff) {
  const platform::DateTime t1 = platform::EncodeDateTime(2027, 1, 4, 9, 5, 0);
  const platform::DateTime t2 = platform::EncodeDateTime(2027, 1, 4, 10, 5, 0);
  const platform::DateTime t3 = platform::EncodeDateTime(2027, 1, 4, 11, 5, 0);
  AddDevice(1, 42)->SetReachStatus(kReachNoAnswer);
  AddDevice(10, 0)->SetReachStatus(kReachNoAnswer);

  // Nothing answered: the error line, the record all the same, and the
  // domain of failed devices counts 0.
  EXPECT_EQ(Cycle(t1, {0, 0, 0, 0}), 0);
  EXPECT_THAT(LogText(), HasSubstr("Error: 0 devices reported as being online\r\n"));
  EXPECT_EQ(ReadFileOrEmpty(StatsFile()), vtx::testing::EngineStatsHeader() +
                                              vtx::testing::EngineStatsRecord(PackTime(t1), 0, 0));
  EXPECT_EQ(floor_->Statistics.HourMinComputers[9], 0);
  EXPECT_EQ(engine_->Data->Statistics.HourMaxComputers[9], 0);

  // The file deleted: the next cycle starts a new one, header first.
  std::filesystem::remove(StatsFile());
  Cycle(t2, {1, 2, 0, 0});
  EXPECT_EQ(ReadFileOrEmpty(StatsFile()), vtx::testing::EngineStatsHeader() +
                                              vtx::testing::EngineStatsRecord(PackTime(t2), 2, 1));

  // Switched off: the blocks go on, the file is not touched.
  engine_->Data->OptionFlags &= ~kOptionStatisticsFile;
  const std::string before = ReadFileOrEmpty(StatsFile());
  Cycle(t3, {3, 4, 0, 1});
  EXPECT_EQ(ReadFileOrEmpty(StatsFile()), before);
  EXPECT_EQ(engine_->Data->Statistics.HourMinComputers[11], 4);
  EXPECT_EQ(engine_->Data->Statistics.HourMinNetDevices[11], 1);
  std::filesystem::remove(StatsFile());
  Cycle(t3, {3, 4, 0, 1});
  EXPECT_FALSE(std::filesystem::exists(StatsFile()));
}

}  // namespace
}  // namespace vtx::engine
