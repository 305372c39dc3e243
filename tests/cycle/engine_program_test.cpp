// The real vtx-engine program, run as a child process on a state folder of
// its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>

#include "common/keepalive.h"
#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "platform/registry/registry.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::RunProgram;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;

// The test and the child program share one state folder: the fixture writes the settings through
// its own registry access, passes the folder on as VTX_STATE_DIR, and reads the child's log and
// stored status afterwards. A test that runs the program twice therefore sees the second cycle
// start from what the first one left.
class EngineProgram : public ::testing::Test {
 protected:
  void Configure(bool with_name = true) {
    vtx::testing::ConfigureEngine(db_.path(), with_name ? "vantorix" : "");
  }
  ProgramResult Run() {
    return RunProgram(vtx::testing::ProgramPath("vtx-engine"), {},
                      {{"VTX_STATE_DIR", state_.path()}});
  }
  // The log without the time-of-day prefixes.
  std::string Log() {
    return vtx::testing::WithoutTimePrefixes(ReadFileOrEmpty(db_.File("vantorix.log")));
  }
  void Status(int32_t* step, int32_t* progress) {
    platform::DateTime t = 0;
    ReadProgress(step, progress, &t);
  }

  ScopedStateDir state_;
  TempDir db_;
};

TEST_F(EngineProgram, CleanCycleLeavesStepZeroAndWritesSettingsBack) {
  Configure();
  ProgramResult r = Run();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string log = Log();
  EXPECT_THAT(log, ::testing::StartsWith("--------------------\r\nVantorix Engine Started: "));
  EXPECT_THAT(log, HasSubstr("[Initial scan]: Upon scanning problems - please check the "));
  EXPECT_THAT(log, HasSubstr("\r\nFixed time: "));
  // Start values that a clean cycle does not leave, so the zeros below must come from the stored
  // status.
  int32_t step = -5, progress = -5;
  Status(&step, &progress);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(progress, 0);
  platform::Registry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(common::kServiceKey));
  EXPECT_EQ(reg.ReadString("DatabaseLog"), db_.path() + "/");
  EXPECT_EQ(reg.ReadInteger("NonSyncConn"), 4);

  // The second cycle finds "DatabaseLog": no longer an initial scan.
  std::string first = log;
  r = Run();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The log is appended to, so cutting off the first cycle's length leaves only the lines of the
  // second.
  EXPECT_THAT(Log().substr(first.size()), Not(HasSubstr("[Initial scan]")));
}

TEST_F(EngineProgram, RecordsTheLocalHostInTheHeader) {
  Configure();
  // Built inside the test process: the constructor alone fills these header fields, so they can be
  // compared with this host directly.
  ScanningEngine engine;
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // The header keeps at most 32 characters of the host name, so a longer name is compared by its
  // first 32.
  EXPECT_EQ(std::string(TextOf(engine.Data->EngineHostName)), std::string(host).substr(0, 32));
  EXPECT_NE(engine.Data->EngineHostAddress, 0u);
  EXPECT_EQ(engine.Data->EngineHostVersion & 0xF, 0xF);
  std::string domain(TextOf(engine.Data->EngineHostDomain));
  for (char c : domain) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << domain;
}

TEST_F(EngineProgram, MissingDatabaseNameExitsWith2000AndNoLog) {
  Configure(/*with_name=*/false);
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_status, -2000 & 0xFF);
  EXPECT_EQ(r.exit_status, 48);
  EXPECT_THAT(r.err, HasSubstr("could not be read"));
  // An empty name joined with the extension would give a log called just .log, so that path is
  // checked beside the usual one.
  EXPECT_EQ(ReadFileOrEmpty(db_.File(".log")), "");
  EXPECT_EQ(ReadFileOrEmpty(db_.File("vantorix.log")), "");
}

TEST_F(EngineProgram, GarbageHiveExitsWith2000AndIsKept) {
  Configure();
  // The bad hex digits are on the fourth line, which is the line number the error message has to
  // name.
  const std::string garbage = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n\"a\"=hex:zz\n";
  vtx::testing::WriteFile(state_.HivePath(), garbage);
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_status, 48);
  EXPECT_THAT(r.err, HasSubstr("HKLM.reg:4"));
  EXPECT_EQ(ReadFileOrEmpty(state_.HivePath()), garbage);
}

TEST_F(EngineProgram, DeathDuringWriteBackStopsOnceThenRecovers) {
  Configure();
  // Leaves the status of a cycle that died at step 1, progress 950, which the message prints as
  // 1E950. The stop replaces it with -1 and -2039, and with that stored the next run goes through.
  ReportProgress(1, 950);
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_status, -2039 & 0xFF);
  EXPECT_THAT(Log(), HasSubstr("[E2039]: Vantorix detected that the last scan crashed at a "
                               "non-recoverable time. The status when the crash occurred "
                               "was: 1E950 ["));
  int32_t step = 0, progress = 0;
  Status(&step, &progress);
  EXPECT_EQ(step, -1);
  EXPECT_EQ(progress, -2039);

  r = Run();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  Status(&step, &progress);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(progress, 0);
}

// The shell gets the engine path as $0 and the log path as $1, and wait passes the engine's own
// exit status on. Had SIGTERM killed the engine, the status would be 143 (128 + 15) instead of 0.
TEST_F(EngineProgram, StopRequestDoesNotInterruptTheCycle) {
  Configure();
  // SIGTERM as soon as the cycle has written its first log line: the cycle
  // still completes and the program exits 0.
  ProgramResult r = RunProgram("/bin/sh",
                               {"-c",
                                "\"$0\" & pid=$!; while [ ! -s \"$1\" ]; do sleep 0.001; done; "
                                "kill -TERM $pid 2>/dev/null; wait $pid",
                                vtx::testing::ProgramPath("vtx-engine"), db_.File("vantorix.log")},
                               {{"VTX_STATE_DIR", state_.path()}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  int32_t step = -5, progress = -5;
  Status(&step, &progress);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(progress, 0);
}

}  // namespace
}  // namespace vtx::engine
