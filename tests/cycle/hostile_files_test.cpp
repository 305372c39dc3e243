// Files planted where the engine writes: a link or a FIFO in place of its
// log never turns the engine against another file, and never holds it up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;

// A FIFO without a reader blocks a plain open for writing, so an engine that opened one that way
// would wait forever. The tests expect such a hang to show as a nonzero term_signal, which they
// check ahead of the exit status.
class PlantedFiles : public ::testing::Test {
 protected:
  void SetUp() override { vtx::testing::ConfigureEngine(db_.path()); }
  ProgramResult Run() {
    return vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-engine"), {},
                                    {{"VTX_STATE_DIR", state_.path()}}, "", 30);
  }
  ScopedStateDir state_;
  TempDir db_, elsewhere_;
};

// Opening the log path in the ordinary way would follow the link and add log lines to victim. The
// engine has to refuse the link, finish its cycle and send the lines to standard error.
TEST_F(PlantedFiles, LinkInPlaceOfTheLogLeavesItsTargetAlone) {
  WriteFile(elsewhere_.File("victim"), "root:x:0:0\n");
  ASSERT_EQ(::symlink(elsewhere_.File("victim").c_str(), db_.File("vantorix.log").c_str()), 0);
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(elsewhere_.File("victim")), "root:x:0:0\n");
  EXPECT_THAT(r.err, HasSubstr("a symbolic link stands where a file is expected"));
  // The lines are not lost: they went to standard error.
  EXPECT_THAT(r.err, HasSubstr("Engine completion time: "));
}

TEST_F(PlantedFiles, FifoInPlaceOfTheLogDoesNotHoldTheCycle) {
  ASSERT_EQ(::mkfifo(db_.File("vantorix.log").c_str(), 0600), 0);
  ProgramResult r = Run();
  EXPECT_EQ(r.term_signal, 0) << "the engine hung on the FIFO";
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Engine completion time: "));
}

TEST_F(PlantedFiles, PlantedDatabaseOrCommitFileIsRefusedAndLeftAsItIs) {
  // What stands in place of the database or the commit file is neither
  // followed, waited on nor replaced.
  struct Case {
    const char* name;
    bool fifo;
    int exit_status;
  };
  // Without a usable database the cycle ends with 226 (-30 & 0xFF), while an unusable commit file
  // is passed over and the cycle ends with 0.
  const Case cases[] = {
      {"vantorix.zdb", true, -30 & 0xFF},
      {"vantorix.zdb", false, -30 & 0xFF},
      {"commit.bdat", true, 0},
      {"commit.bdat", false, 0},
  };
  WriteFile(elsewhere_.File("victim"), "keep");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.fifo ? " fifo" : " link"));
    // Both names are cleared before planting. Otherwise the vantorix.zdb link from the second case
    // would still be there for the commit.bdat cases, which would then end with 226 instead of 0.
    const std::string planted = db_.File(c.name);
    ::unlink(db_.File("vantorix.zdb").c_str());
    ::unlink(planted.c_str());
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::symlink(elsewhere_.File("victim").c_str(), planted.c_str()), 0);
    }
    ProgramResult r = Run();
    EXPECT_EQ(r.term_signal, 0) << "the engine hung";
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    struct stat st {};
    // lstat looks at the planted entry itself; stat would follow the link and report the regular
    // file behind it.
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(c.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode), true);
  }
  EXPECT_EQ(ReadFileOrEmpty(elsewhere_.File("victim")), "keep");
}

TEST(HostileSettings, DatabaseNameWithAPathStopsTheEngineBeforeAnyFile) {
  ScopedStateDir state;
  TempDir root;
  // One level below root, so that ../escape would land in root itself, where the test can look for
  // it.
  const std::string db = root.File("db");
  ASSERT_EQ(::mkdir(db.c_str(), 0750), 0);
  vtx::testing::ConfigureEngine(db, "../escape");
  ProgramResult r = vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-engine"), {},
                                             {{"VTX_STATE_DIR", state.path()}});
  EXPECT_EQ(r.exit_status, -2000 & 0xFF);
  EXPECT_THAT(r.err, HasSubstr("must be a plain name"));
  for (const char* planted : {"escape.zdb", "escape.log"}) {
    EXPECT_EQ(ReadFileOrEmpty(root.File(planted)), "") << planted;
    // An empty file also reads as an empty string, so access checks that no file was created at
    // all.
    EXPECT_NE(::access(root.File(planted).c_str(), F_OK), 0) << planted;
  }
}

}  // namespace
}  // namespace vtx::engine
