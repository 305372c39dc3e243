/*
 * Tests the step, progress and time that ReportProgress stores in the registry and ReadProgress
 * gets back. Each test works on a state folder of its own, set up before the first registry
 * access. Values that are missing, of the wrong type or size, or in an unreadable hive have to
 * read as zero.
 */
#include "engine/cycle/keepalive.h"

#include <gtest/gtest.h>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using platform::Registry;
using vtx::testing::ScopedStateDir;

TEST(KeepAlive, EmptyRegistryReadsZeroAndCreatesTheKey) {
  ScopedStateDir state;
  int32_t step = 7, progress = 7;
  platform::DateTime t = 0;
  EXPECT_EQ(ReadProgress(&step, &progress, &t), 1);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(t, 0);
  Registry reg;
  EXPECT_TRUE(reg.KeyExists(common::kServiceKey));
}

TEST(KeepAlive, ReportWritesAllThreeValues) {
  ScopedStateDir state;
  platform::FixedClock clock(46009.25);
  platform::SetClockForTesting(&clock);
  EXPECT_EQ(ReportProgress(1, 950), 1);
  // The clock is a local object, so it is taken out again before the test ends and the pointer
  // goes stale.
  platform::SetClockForTesting(nullptr);
  int32_t step = 0, progress = 0;
  platform::DateTime t = 0;
  ReadProgress(&step, &progress, &t);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(progress, 950);
  EXPECT_EQ(t, 46009.25);
  Registry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(common::kServiceKey));
  EXPECT_EQ(reg.GetDataType(common::kEngineStep), platform::RegDataType::Integer);
  EXPECT_EQ(reg.GetDataType(common::kEngineTime), platform::RegDataType::Binary);
}

// Values are judged one by one: the string step and the 4-byte time read as 0, while the valid
// progress of 500 is kept.
TEST(KeepAlive, BadValuesReadAsMissing) {
  ScopedStateDir state;
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString(common::kEngineStep, "1");
    reg.WriteInteger(common::kEngineProgress, 500);
    const uint8_t short_time[4] = {1, 2, 3, 4};
    reg.WriteBinaryData(common::kEngineTime, short_time, sizeof short_time);
  }
  int32_t step = 9, progress = 9;
  platform::DateTime t = 0;
  ReadProgress(&step, &progress, &t);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(progress, 500);
  EXPECT_EQ(t, 0);
}

TEST(KeepAlive, BrokenHiveIsLeftAloneAndReadsAsEmpty) {
  ScopedStateDir state;
  ReportProgress(2, 2);
  const std::string garbage = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Soft";
  vtx::testing::WriteFile(state.HivePath(), garbage);
  EXPECT_EQ(ReportProgress(3, 3), 1);
  EXPECT_EQ(vtx::testing::ReadFileOrEmpty(state.HivePath()), garbage);
  int32_t step = 5, progress = 5;
  platform::DateTime t = 0;
  // Zeros here, not 2 or 3, show that the values come from the hive on disk and not from an
  // earlier call.
  ReadProgress(&step, &progress, &t);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(progress, 0);
}

}  // namespace
}  // namespace vtx::engine
