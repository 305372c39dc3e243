// The real engine ending a run with a fatal code: the service's status shows
// the full signed code, though the process exit status keeps its low 8 bits
// only, and no pid file is left behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using vtx::testing::ProgramPath;
using vtx::testing::ProgramResult;
using vtx::testing::RunProgram;

// Runs the command line tool on the engine's service and hands back its output, error text and
// exit status.
ProgramResult Tool(const std::string& command) {
  return RunProgram(ProgramPath("vtx-service"), {command, "VTXEngine"});
}

class EngineExit : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VTX_SYSTEMD_UNIT_DIR", units_.path().c_str(), 1);  // never the host's units
    auto installed = RunProgram(ProgramPath("vtx-engine"), {"INSTALL", "SILENT"});
    ASSERT_EQ(installed.exit_status, 0) << installed.err;
  }
  void TearDown() override { unsetenv("VTX_SYSTEMD_UNIT_DIR"); }

  // The query once the engine is stopped (it ends by itself at once).
  std::string StoppedQuery() {
    // Asks up to 500 times with 10 ms between, so at least 5 seconds pass before it gives up. The
    // last output is returned even when the engine never showed as stopped, and the caller's check
    // then prints it.
    std::string out;
    for (int i = 0; i < 500; ++i) {
      out = Tool("query").out;
      if (out.find("STATE              : 1  STOPPED\n") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
  }
  bool PidFileLeft() const { return std::filesystem::exists(state_.path() + "/run/VTXEngine.pid"); }

  vtx::testing::ScopedStateDir state_;
  vtx::testing::TempDir units_;
  vtx::testing::TempDir db_;
};

struct FatalCase {
  const char* name;
  // Called before each start with the database folder; it puts the settings into the state that
  // makes the engine end with code.
  std::function<void(const std::string& db_dir)> arrange;
  int code;
  std::string exit_code_line;
};

// The step and progress are written after ConfigureEngine, so that they are what the engine finds
// when it starts.
void DiedDuringWriteBack(const std::string& db_dir) {
  vtx::testing::ConfigureEngine(db_dir);
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
  reg.WriteInteger(common::kEngineStep, 1);
  reg.WriteInteger(common::kEngineProgress, 950);
}

// The query shows the code twice, signed and as 32-bit two's complement: -2000 is 0x100000000 -
// 0x7d0 = 0xfffff830, and -2039 is 0x100000000 - 0x7f7 = 0xfffff809.
const FatalCase kFatalCases[] = {
    {"SettingsUnreadable",
     [](const std::string& db_dir) { vtx::testing::ConfigureEngine(db_dir, ""); }, -2000,
     "WIN32_EXIT_CODE    : -2000  (0xfffff830)\n"},
    {"DiedDuringWriteBack", DiedDuringWriteBack, -2039,
     "WIN32_EXIT_CODE    : -2039  (0xfffff809)\n"},
};

TEST_F(EngineExit, StartedByHandShowsTheFullCode) {
  // The cases share one installed service and one state folder. Their codes differ, so a record
  // left by the first cannot pass for that of the second.
  for (const FatalCase& c : kFatalCases) {
    SCOPED_TRACE(c.name);
    c.arrange(db_.path());
    ProgramResult run = RunProgram(ProgramPath("vtx-engine"), {});
    // The low 8 bits alone: -2000 gives 0x30 = 48 and -2039 gives 0x09 = 9, which is why the full
    // code has to come from the query.
    EXPECT_EQ(run.exit_status, c.code & 0xFF);
    std::string query = StoppedQuery();
    EXPECT_NE(query.find(c.exit_code_line), std::string::npos) << query;
    EXPECT_FALSE(PidFileLeft());
  }
}

TEST_F(EngineExit, StartedByTheManagerShowsTheFullCode) {
  for (const FatalCase& c : kFatalCases) {
    SCOPED_TRACE(c.name);
    c.arrange(db_.path());
    ProgramResult start = Tool("start");
    // The start itself succeeds although the engine then ends with a fatal code; that code is seen
    // only in the later query.
    ASSERT_EQ(start.exit_status, 0) << start.err;
    std::string query = StoppedQuery();
    EXPECT_NE(query.find(c.exit_code_line), std::string::npos) << query;
    EXPECT_FALSE(PidFileLeft());
  }
}

}  // namespace
}  // namespace vtx::platform
