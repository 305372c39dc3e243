/*
 * Checks what ScanningEngine::Log writes to the log file, what it collects in InfoMessages, and
 * which codes end the process. The fixture puts the folders and the database name in the registry,
 * then builds an engine, and the tests change that engine's Data fields before they call Log.
 * Results are read back from the log file on disk, from InfoMessages in memory, and for a fatal
 * code also from the progress values in the registry.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/keepalive.h"
#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/model/engine_data.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;

// Clears only the bit that puts the time of day before a line, leaving 0x1177D, so expected log
// texts can be compared exactly.
constexpr uint32_t kNoTimePrefix = 0x11F7D & ~0x800u;

class EngineLog : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString("DatabaseDir", db_.path());
    reg.WriteString("DatabaseName", "scan");
    reg.WriteString("DatabaseLog", logs_.path());
    engine_ = std::make_unique<ScanningEngine>();
    engine_->Data->OptionFlags = kNoTimePrefix;
  }
  std::string LogText() { return ReadFileOrEmpty(logs_.File("scan.log")); }

  ScopedStateDir state_;
  TempDir db_, logs_;
  std::unique_ptr<ScanningEngine> engine_;
};

// Expected outcome of one Log call. The written and collected flags are separate because neither
// implies the other: at log level 3, level 1 with code 0 is written only; at log level 0, level 5
// with code 10 is collected only.
struct LogCase {
  const char* name;
  int8_t log_level;
  bool initial_scan;
  int8_t level;
  int32_t code;
  bool written;
  bool collected;
};

TEST_F(EngineLog, LevelsCodesAndInitialScan) {
  const LogCase cases[] = {
      {"within level", 3, false, 3, 0, true, false},
      {"above level", 3, false, 4, 0, false, false},
      {"level 0 only", 0, false, 1, 0, false, false},
      {"notice always written", 0, false, 1, 1, true, true},
      {"notice written at level -1", -1, false, 1, 1, true, true},
      {"initial scan shifts by two", 3, true, 5, 0, true, false},
      {"initial scan, still too detailed", 3, true, 6, 0, false, false},
      {"initial scan does not shift notices", -5, true, 1, 1, true, true},
      {"level 0 code 0 is collected", 3, false, 0, 0, true, true},
      {"level 1 code 0 is not", 3, false, 1, 0, true, false},
      {"positive code collected even when not written", 0, false, 5, 10, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->Data->LogLevel = c.log_level;
    engine_->InitialScan = c.initial_scan;
    engine_->InfoMessages.clear();
    // The log file grows across the cases, so only the text added after the old length belongs to
    // this one.
    std::string before = LogText();
    EXPECT_EQ(engine_->Log(c.level, c.code, c.name), 1);
    std::string added = LogText().substr(before.size());
    EXPECT_EQ(added, c.written ? std::string(c.name) + "\r\n" : "");
    if (c.collected) {
      EXPECT_EQ(engine_->InfoMessages, (std::vector<std::string>{std::to_string(c.code), c.name}));
    } else {
      EXPECT_TRUE(engine_->InfoMessages.empty());
    }
  }
}

TEST_F(EngineLog, EmptyTextWritesThePrefixAloneAndIsNotCollected) {
  engine_->Data->OptionFlags = 0x11F7D;
  platform::FixedClock clock(platform::EncodeDateTime(2026, 12, 18, 9, 8, 7));
  platform::SetClockForTesting(&clock);
  engine_->Log(1, 2, "");
  platform::SetClockForTesting(nullptr);
  EXPECT_EQ(LogText(), "09:08:07: \r\n");
  EXPECT_TRUE(engine_->InfoMessages.empty());
}

TEST_F(EngineLog, OptionBitsAndFolderChoice) {
  engine_->Data->OptionFlags = kNoTimePrefix & ~0x100u;  // no collection
  engine_->Log(1, 1, "not collected");
  EXPECT_TRUE(engine_->InfoMessages.empty());
  // Starts again from kNoTimePrefix, so collection is back on here and only the file bit is off.
  engine_->Data->OptionFlags = kNoTimePrefix & ~0x200u;  // no log file
  engine_->Log(1, 1, "not written");
  EXPECT_EQ(LogText(), "not collected\r\n");
  engine_->Data->OptionFlags = kNoTimePrefix;
  engine_->Data->File_LogSame = 0;  // next to the database
  engine_->Log(1, 0, "beside the database");
  EXPECT_EQ(ReadFileOrEmpty(db_.File("scan.log")), "beside the database\r\n");
}

TEST_F(EngineLog, UnwritableFolderLosesTheLineQuietly) {
  engine_->Data->DatabaseLog = logs_.File("missing/");
  EXPECT_EQ(engine_->Log(1, 2, "lost"), 1);
  EXPECT_EQ(engine_->InfoMessages.size(), 2u);
}

TEST_F(EngineLog, FatalCodeWritesStatusAndEndsTheProcess) {
  // The call runs in a child process, so its changes in memory are lost, but the log line and the
  // status it stored on disk can be read here. The exit status keeps the low byte: -2030 gives 18.
  EXPECT_EXIT(engine_->Log(0, -2030, "STOP error: Database movement error"),
              ::testing::ExitedWithCode(-2030 & 0xFF), "");
  EXPECT_EQ(LogText(), "[E2030]: STOP error: Database movement error\r\n");
  int32_t step = 0, progress = 0;
  platform::DateTime t = 0;
  ReadProgress(&step, &progress, &t);
  EXPECT_EQ(step, -1);
  EXPECT_EQ(progress, -2030);
}

TEST_F(EngineLog, FatalCodeEndsTheProcessEvenWithoutALogFile) {
  engine_->Data->OptionFlags = kNoTimePrefix & ~0x200u;
  EXPECT_EXIT(engine_->Log(0, -2665, "x"), ::testing::ExitedWithCode(-2665 & 0xFF), "");
  EXPECT_EQ(LogText(), "");
}

}  // namespace
}  // namespace vtx::engine
