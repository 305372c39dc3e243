// Folder settings and the moves a commit makes: whatever a cycle does, the
// \Service key names the folders the files are in, and an empty folder
// setting is never taken for the file-system root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "common/keepalive.h"
#include "engine/config/settings.h"
#include "engine/database/zdb_database.h"
#include "engine/model/engine_data_store.h"
#include "platform/files/files.h"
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
using vtx::testing::WriteFile;

// Three folders exist from the start, but only db is configured; new and logs are there as targets
// for moves. A typical test runs the engine, writes a commit, runs it again, then compares where
// the files are with what the \Service key says.
class FolderMoves : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::FileSystem& fs = platform::DefaultFileSystem();
    for (const char* sub : {"db", "new", "logs"}) {
      ASSERT_EQ(fs.CreateDirectories(root_.File(sub), 0750), 0);
    }
    vtx::testing::ConfigureEngine(Dir("db"));
  }
  // Ends in a slash, as the folder values written back to the \Service key do, so the two can be
  // compared as plain strings.
  std::string Dir(const std::string& sub) const { return root_.File(sub) + "/"; }
  ProgramResult Run() {
    return RunProgram(vtx::testing::ProgramPath("vtx-engine"), {},
                      {{"VTX_STATE_DIR", state_.path()}});
  }
  ProgramResult RunClean() {
    ProgramResult r = Run();
    // A committed move can leave the log in a different folder, so a failure prints the logs of
    // all three.
    EXPECT_EQ(r.exit_status, 0) << r.err << Log(Dir("db")) << Log(Dir("new")) << Log(Dir("logs"));
    return r;
  }
  static std::string Log(const std::string& folder) {
    // Stripping the prefixes changes the length, so an offset taken from one Log result fits other
    // Log results but not the raw file.
    return vtx::testing::WithoutTimePrefixes(ReadFileOrEmpty(folder + "vantorix.log"));
  }
  static bool Exists(const std::string& path) { return platform::DefaultFileSystem().Exists(path); }
  // Replaces the \Commit key with these string values.
  void Commit(const std::map<std::string, std::string>& values) {
    platform::Registry reg;
    // Drops the whole key first, so a value from an earlier commit, such as DatabaseLog, cannot
    // linger into the next one.
    reg.DeleteKey(kCommitKey);
    ASSERT_TRUE(reg.OpenKey(kCommitKey, true));
    for (const auto& [name, value] : values) reg.WriteString(name, value);
  }
  std::string ServiceValue(const char* name) {
    platform::Registry reg;
    EXPECT_TRUE(reg.OpenKeyReadOnly(common::kServiceKey));
    // The marker keeps an absent value apart from one that is stored as an empty string.
    return reg.ValueExists(name) ? reg.ReadString(name) : "<missing>";
  }
  // The header of the database in folder, as its last cycle stored it.
  static EngineDataStore Header(const std::string& folder, const std::string& name = "vantorix") {
    EngineDataStore h;
    // The EXPECT checks below do not leave the function, so a header that could not be read is
    // returned as zeros and not as stack garbage.
    std::memset(&h, 0, sizeof h);
    ZDB_DataBaseEngine db;
    EXPECT_GE(db.OpenDatabase(folder + name + ".zdb", false), 0) << db.LastErrorMessage();
    EXPECT_GE(db.ReadUserHeader(&h, sizeof h), 0) << db.LastErrorMessage();
    return h;
  }

  ScopedStateDir state_;
  TempDir root_;
};

// Probes the root folder under a name no other test or program uses.
std::string RootProbeName() {
  return "vtx-root-probe-" + std::to_string(getpid());
}

// An empty folder joined with a slash and a file name would give a path in the root, such as
// /name.zdb. Both spellings must therefore stop at the mount with status 80 (-1200 & 0xFF) and
// leave the setting as it was.
TEST_F(FolderMoves, EmptyDatabaseFolderNeverMeansTheRoot) {
  for (const char* folder : {"", "/"}) {
    SCOPED_TRACE(std::string("DatabaseDir '") + folder + "'");
    const std::string name = RootProbeName();
    vtx::testing::ConfigureEngine(folder, name);
    ProgramResult r = Run();
    EXPECT_EQ(r.exit_status, -1200 & 0xFF) << r.err;
    // No folder for the log either: the lines go to standard error.
    EXPECT_THAT(r.err, HasSubstr("STOP error: Database mount error (#-1200)"));
    EXPECT_FALSE(Exists("/" + name + ".zdb"));
    EXPECT_FALSE(Exists("/" + name + ".log"));
    EXPECT_EQ(ServiceValue("DatabaseDir"), folder);
  }
}

TEST_F(FolderMoves, CommitThatFailsHalfWayMovesNothingAndKeepsTheFolders) {
  const std::string name = RootProbeName();
  vtx::testing::ConfigureEngine(Dir("db"), name);
  // DatabaseLog is missing, so the failing SMTP_Port stops the read before
  // the empty log folder falls back to the database folder.
  Commit({{"DatabaseDir", Dir("new")}, {"DatabaseName", name}});
  {
    // Opened without creating, since Commit has just made the key. This adds to its values, where
    // a second Commit would delete them.
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(kCommitKey, false));
    reg.WriteString("SMTP_Port", "25");
  }
  ProgramResult r = Run();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Read by path because the Log helper only looks for vantorix.log.
  const std::string log = ReadFileOrEmpty(Dir("db") + name + ".log");
  EXPECT_THAT(log, HasSubstr("Could not commit settings from the registry"));
  EXPECT_THAT(log, HasSubstr("The committed folders were not applied"));
  EXPECT_THAT(log, HasSubstr("Engine completion time: "));
  EXPECT_FALSE(Exists("/" + name + ".log"));
  EXPECT_TRUE(Exists(Dir("db") + name + ".zdb"));
  EXPECT_FALSE(Exists(Dir("new") + name + ".zdb"));
  EXPECT_EQ(ServiceValue("DatabaseDir"), Dir("db"));
  EXPECT_EQ(ServiceValue("DatabaseLog"), Dir("db"));
}

TEST_F(FolderMoves, LogMovesWithItsLinesAtEveryLogLevel) {
  // Sets log level 6 through a commit file in the database folder before the first cycle, so that
  // the log to be moved holds detailed lines as well; the assertion on the engine time makes sure
  // they are there.
  ASSERT_EQ(RunProgram(vtx::testing::ProgramPath("vtx-commit"),
                       {Dir("db") + "commit.bdat", "engine", "--log-level", "6"})
                .exit_status,
            0);
  RunClean();
  const std::string first = Log(Dir("db"));
  ASSERT_THAT(first, HasSubstr("Engine time (sec): "));

  Commit({{"DatabaseDir", Dir("db")}, {"DatabaseName", "vantorix"}, {"DatabaseLog", Dir("logs")}});
  RunClean();
  EXPECT_FALSE(Exists(Dir("db") + "vantorix.log"));
  const std::string moved = Log(Dir("logs"));
  // The old lines first, then this cycle's, the commit step's included.
  EXPECT_EQ(moved.substr(0, first.size()), first);
  EXPECT_THAT(moved.substr(first.size()), HasSubstr("Parsing commits - Done"));
  EXPECT_THAT(moved.substr(first.size()), HasSubstr("Engine time (sec): "));
  EXPECT_EQ(ServiceValue("DatabaseLog"), Dir("logs"));

  // The commit key stays; the next cycle finds nothing more to move.
  const size_t before = moved.size();
  RunClean();
  EXPECT_THAT(Log(Dir("logs")).substr(before), HasSubstr("Parsing commits - Done"));
  EXPECT_FALSE(Exists(Dir("db") + "vantorix.log"));
}

// The database moves before the log, so a blocked log leaves the move half done: the database is
// already in new, the log still in db. The \Service key must then name new, or the next cycle
// would look for its database in the old folder.
TEST_F(FolderMoves, FailedLogMoveLeavesTheSettingsAtTheMovedDatabase) {
  RunClean();
  const double first_scan = Header(Dir("db")).FirstScanTime;
  // The log follows the database folder, and its new place is taken.
  WriteFile(Dir("new") + "vantorix.log", "someone else's\r\n");
  Commit({{"DatabaseDir", Dir("new")}, {"DatabaseName", "vantorix"}});
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_status, -2031 & 0xFF) << r.err;
  EXPECT_THAT(Log(Dir("db")), HasSubstr("[E2031]: STOP error: Database log movement error"));
  EXPECT_FALSE(Exists(Dir("db") + "vantorix.zdb"));
  ASSERT_TRUE(Exists(Dir("new") + "vantorix.zdb"));
  EXPECT_EQ(ServiceValue("DatabaseDir"), Dir("new"));

  // Once the obstacle is gone the log follows, and the history is intact.
  ASSERT_EQ(platform::DefaultFileSystem().Delete(Dir("new") + "vantorix.log"), 0);
  RunClean();
  EXPECT_FALSE(Exists(Dir("db") + "vantorix.zdb"));
  EXPECT_FALSE(Exists(Dir("db") + "vantorix.log"));
  // The same first scan time shows that the moved database was mounted again; a newly created one
  // would carry its own time.
  EXPECT_EQ(Header(Dir("new")).FirstScanTime, first_scan);
  EXPECT_THAT(Log(Dir("new")), HasSubstr("[E2031]: STOP error: Database log movement error"));
  EXPECT_EQ(ServiceValue("DatabaseLog"), Dir("new"));
}

// No database exists before this cycle, so it is created in db and moved to new within one run. A
// first scan time of 0.0 would mean that the header never reached the moved file.
TEST_F(FolderMoves, MoveInTheVeryFirstCycleArrivesWithItsSections) {
  Commit({{"DatabaseDir", Dir("new")}, {"DatabaseName", "vantorix"}});
  RunClean();
  EXPECT_FALSE(Exists(Dir("db") + "vantorix.zdb"));
  EXPECT_EQ(ServiceValue("DatabaseDir"), Dir("new"));
  const double first_scan = Header(Dir("new")).FirstScanTime;
  EXPECT_NE(first_scan, 0.0);
  RunClean();
  EXPECT_EQ(Header(Dir("new")).FirstScanTime, first_scan);
  EXPECT_FALSE(Exists(Dir("db") + "vantorix.zdb"));
}

TEST_F(FolderMoves, SameFolderSpelledDifferentlyMovesNothing) {
  ASSERT_EQ(::symlink(root_.File("db").c_str(), root_.File("link").c_str()), 0);
  RunClean();
  const double first_scan = Header(Dir("db")).FirstScanTime;
  // These come out as db//, db/. and a link to db: three different strings for one folder.
  // Compared as text, each would look like a move, and its target would already be taken by the
  // database itself.
  for (const std::string& spelling : {Dir("db") + "/", Dir("db") + ".", Dir("link")}) {
    SCOPED_TRACE(spelling);
    Commit({{"DatabaseDir", spelling}, {"DatabaseName", "vantorix"}});
    RunClean();
    EXPECT_EQ(Header(Dir("db")).FirstScanTime, first_scan);
    EXPECT_THAT(Log(Dir("db")), Not(HasSubstr("movement error")));
  }
}

TEST_F(FolderMoves, TakenTargetStopsTheMoveBeforeAnythingMoves) {
  RunClean();
  WriteFile(Dir("db") + "qm2_pc_lab.txt", "host-a\r\n");
  WriteFile(Dir("new") + "qm2_pc_lab.txt", "theirs\r\n");
  // Taken before the blocked cycle, so equal bytes show that the cycle neither moved nor rewrote
  // the database.
  const std::string db_bytes = ReadFileOrEmpty(Dir("db") + "vantorix.zdb");
  Commit({{"DatabaseDir", Dir("new")}, {"DatabaseName", "vantorix"}});
  ProgramResult r = Run();
  EXPECT_EQ(r.exit_status, -2030 & 0xFF) << r.err;
  const std::string log = Log(Dir("db"));
  EXPECT_THAT(log,
              HasSubstr("Database movement: '" + Dir("new") + "qm2_pc_lab.txt' already exists"));
  EXPECT_THAT(log, HasSubstr("[E2030]: STOP error: Database movement error"));
  EXPECT_EQ(ReadFileOrEmpty(Dir("db") + "vantorix.zdb"), db_bytes);
  EXPECT_FALSE(Exists(Dir("new") + "vantorix.zdb"));
  EXPECT_EQ(ReadFileOrEmpty(Dir("db") + "qm2_pc_lab.txt"), "host-a\r\n");
  EXPECT_EQ(ServiceValue("DatabaseDir"), Dir("db"));
}

TEST_F(FolderMoves, CommittedNameOrEmptyFolderKeepsTheMountedDatabase) {
  const std::string name = RootProbeName();
  vtx::testing::ConfigureEngine(Dir("db"), name);
  RunClean();
  const double first_scan = Header(Dir("db"), name).FirstScanTime;
  // A commit may neither rename the mounted database nor leave it without a folder. The first
  // entry has its DatabaseName ignored and the second its empty DatabaseDir, while both cycles
  // still end with status 0.
  const std::map<std::string, std::string> commits[] = {
      {{"DatabaseDir", Dir("db")}, {"DatabaseName", "renamed"}},
      {{"DatabaseDir", ""}, {"DatabaseName", name}},
  };
  for (const auto& commit : commits) {
    Commit(commit);
    RunClean();
    EXPECT_EQ(Header(Dir("db"), name).FirstScanTime, first_scan);
    EXPECT_EQ(ServiceValue("DatabaseDir"), Dir("db"));
    EXPECT_EQ(ServiceValue("DatabaseName"), name);
    EXPECT_EQ(ServiceValue("DatabaseLog"), Dir("db"));
  }
  // Both cycles append to one log, so a single read after the loop finds both refusals.
  const std::string log = ReadFileOrEmpty(Dir("db") + name + ".log");
  EXPECT_THAT(log, HasSubstr("The committed DatabaseName (renamed) was not applied"));
  EXPECT_THAT(log, HasSubstr("The committed DatabaseDir names no folder"));
  EXPECT_FALSE(Exists("/" + name + ".zdb"));
}

}  // namespace
}  // namespace vtx::engine
