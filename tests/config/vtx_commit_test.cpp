// vtx-commit end to end: the files it writes are applied by the engine.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/monitors/monitor_lookups.h"
#include "tests/config/commit_test_util.h"
#include "tests/support/run_program.h"

namespace vtx::engine::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;

// The tests run the built vtx-commit program as a child process and then look at the file it
// leaves behind. Where the meaning of that file matters, Process() lets the engine code apply it
// inside the test process, and the effect is read from data_, changes_ and message_. Tests that
// expect success in silence go through Ok; the others use Run and judge the result themselves.
// FreshPath() names the same file throughout a test, so successive runs replace, extend or dump
// what an earlier run wrote.
class VtxCommit : public CommitTest {
 protected:
  ProgramResult Run(std::vector<std::string> args) {
    return vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-commit"), args);
  }
  // Stricter than an exit status of 0: a warning on stderr fails the test too. A command that
  // succeeds with a warning has to go through Run.
  void Ok(std::vector<std::string> args) {
    ProgramResult r = Run(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  // Only the commit file itself is left in the folder.
  std::vector<std::string> FolderNames() const {
    // A directory iterator gives names in no fixed order, so a test that expects more than one
    // name must compare without order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(VtxCommit, IgnoreListReachesTheEngine) {
  // The list starts with a name of its own, so the exact match below shows that the new names
  // replace the old ones instead of joining them.
  AddPortBlock(2, 0x40, {"old"});
  Ok({FreshPath(), "ignore", "PC-7", "lab.example"});
  EXPECT_THAT(FolderNames(), ElementsAre("commit.bdat"));
  EXPECT_EQ(Process(), 2);
  EXPECT_EQ(changes_, 1);
  EXPECT_THAT(message_, HasSubstr("Ignore device change. "));
  EXPECT_THAT(EntryNames(data_.PortLists[2]), ElementsAre("PC-7", "lab.example"));
  EXPECT_EQ(data_.PortLists[2]->MappingKind, 1);
}

TEST_F(VtxCommit, EngineSettingsKeepTheDefaultsOfTheRest) {
  Ok({FreshPath(), "engine", "--log-level", "7", "--scan-interval", "12"});
  // Set after the tool has run and before Process(), so 5 is what the engine holds when the file
  // arrives. Ending at 1000 shows that the record carries a value for settings left out of the
  // command.
  data_.EchoTimeout = 5;  // not named on the command line: back to the default
  EXPECT_EQ(Process(), 2);
  EXPECT_EQ(data_.LogLevel, 7);
  EXPECT_EQ(data_.ScanInterval, 12u);
  EXPECT_EQ(data_.EchoTimeout, 1000u);
  EXPECT_EQ(data_.MaxThreads, 2u);
}

TEST_F(VtxCommit, EchoSettingsReachTheEngine) {
  // A retry count of 0 is a valid setting, unlike a time-out or scan interval of 0, which
  // WrongArguments expects to be refused.
  Ok({FreshPath(), "engine", "--log-level", "3", "--echo-timeout", "150", "--computer-echo-retries",
      "0", "--device-echo-retries", "4"});
  EXPECT_EQ(Process(), 2);
  EXPECT_EQ(data_.EchoTimeout, 150u);
  EXPECT_EQ(data_.ComputerEchoRetries, 0);
  EXPECT_EQ(data_.DeviceEchoRetries, 4);
}

TEST_F(VtxCommit, MonitorsReachTheEngine) {
  const std::string path = FreshPath();
  Ok({path, "monitor", "--id", "7", "--kind", "192", "--range", "127.0.0.1-127.0.0.20", "--exclude",
      "127.0.0.3", "--exclude", "127.0.0.20", "--ports", "22,8080", "--budget", "30", "--flags",
      "0x4"});
  // Appends a second record to the same file, which is why one Process() call counts two changes.
  Ok({path, "--append", "monitor", "--id", "9", "--kind", "193"});
  EXPECT_EQ(Process(), 2);
  EXPECT_EQ(changes_, 2);
  MonitorObject* range = FindMonitor(data_, 7, 0);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->MonitorKind, kMonitorKindIpRange);
  EXPECT_EQ(range->MonitorFlags, 0x4u);
  EXPECT_EQ(range->ProbeBudget, 30);
  EXPECT_EQ(range->RangeFirst, 0x7F000001u);
  EXPECT_EQ(range->RangeLast, 0x7F000014u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(range->RangeExcluded[i], (i == 2 || i == 19) ? 1 : 0) << i;
  EXPECT_EQ(range->Ports[0], 22);
  EXPECT_EQ(range->Ports[1], 8080);
  EXPECT_EQ(range->PortEnabled[1], 1);
  EXPECT_EQ(range->PortEnabled[2], 0) << "the first unused slot ends the list";
  ASSERT_NE(FindMonitor(data_, 9, 0), nullptr);
  EXPECT_EQ(data_.HighestMonitorId, 9);
}

TEST_F(VtxCommit, DeviceMonitorsReachTheStoredDevice) {
  auto* dev = new DynamicData(1);
  dev->DeviceId = 41;
  SetText(dev->Name, "PC-41");
  LinkFront(data_.Devices, dev);
  // A leftover in the second list makes a replaced list distinguishable from an untouched one.
  dev->MonitorIds2[0] = 99;
  Ok({FreshPath(), "device-monitors", "--device-id", "41", "--monitors", "7,9", "--monitors2",
      "3"});
  EXPECT_EQ(Process(), 2);
  EXPECT_THAT(message_, HasSubstr("PC-41: Monitor/response setup. "));
  EXPECT_EQ(dev->MonitorIds[0], 7);
  EXPECT_EQ(dev->MonitorIds[1], 9);
  // A zero follows the last id. Zero can't be an id itself, and the tool refuses it in --monitors.
  EXPECT_EQ(dev->MonitorIds[2], 0);
  EXPECT_EQ(dev->MonitorIds2[0], 3) << "both lists are replaced";
  EXPECT_EQ(dev->MonitorIds2[1], 0);
}

TEST_F(VtxCommit, MonitorKindsTheEngineDropsAreNamed) {
  // Run instead of Ok, because the tool writes the record and exits with 0 but warns on stderr.
  // The engine then drops the object when it applies the file.
  ProgramResult r = Run({FreshPath(), "monitor", "--id", "4", "--kind", "2", "--ports", "80"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("drops"));
  EXPECT_EQ(Process(), 2);
  EXPECT_THAT(message_, HasSubstr("Monitor object dropped. "));
}

TEST_F(VtxCommit, AppendAndDump) {
  Ok({FreshPath(), "engine", "--log-level", "6"});
  // The committer is stored per record: the dump shows admin for this one and the default,
  // vtx-commit, for the one before.
  Ok({FreshPath(), "--append", "ignore", "a", "--committer", "admin"});
  ProgramResult dump = Run({FreshPath(), "dump"});
  EXPECT_EQ(dump.exit_status, 0) << dump.err;
  EXPECT_EQ(dump.out, "_Engine\tvtx-commit\t64\n_Ignore\tadmin\t1024\n");

  Ok({FreshPath(), "ignore", "b"});  // without --append the file is replaced
  EXPECT_EQ(Run({FreshPath(), "dump"}).out, "_Ignore\tvtx-commit\t1024\n");
  EXPECT_EQ(Process(), 2);
  // Level 6 went away with the replaced file, so no _Engine record reaches the engine and its
  // level is 3.
  EXPECT_EQ(data_.LogLevel, 3);
}

TEST_F(VtxCommit, DamagedFilesAreReportedAndNotExtended) {
  CommitBuilder file;
  // One whole record followed by four stray bytes, the 4 that the error message counts.
  file.Add("_Engine", EnginePayload(5)).AddRaw("junk");
  file.WriteTo(FreshPath());
  ProgramResult dump = Run({FreshPath(), "dump"});
  EXPECT_EQ(dump.exit_status, 1);
  // Whole records ahead of the damage are still printed, although the run ends with status 1.
  EXPECT_EQ(dump.out, "_Engine\ttester\t64\n");
  EXPECT_THAT(dump.err, HasSubstr("the last 4 bytes do not form a whole record"));

  ProgramResult append = Run({FreshPath(), "--append", "ignore", "x"});
  EXPECT_EQ(append.exit_status, 1);
  // Compared byte for byte: a refused append must leave even the damaged tail in place.
  EXPECT_EQ(ReadFileOrEmpty(FreshPath()), file.bytes());
  EXPECT_EQ(Run({dir_.File("missing"), "dump"}).exit_status, 1);
}

// The tool writes only to new or regular files, and reads nothing that is
// not one: a planted link, FIFO, folder or device is refused, without
// waiting, and left as it was.
TEST_F(VtxCommit, WhatIsNotARegularFileIsRefusedAndLeftAlone) {
  std::string victim = dir_.File("victim");
  vtx::testing::WriteFile(victim, "keep");
  struct Case {
    const char* label;
    std::string path;
    const char* message;
  };
  // The setup below creates the first three by index, so their order here matters. /dev/null
  // already exists.
  const Case cases[] = {
      {"link", dir_.File("link"), " is a symbolic link, not a file"},
      {"fifo", dir_.File("fifo"), " is a FIFO, not a regular file"},
      {"folder", dir_.File("folder"), " is a folder, not a file"},
      {"device", "/dev/null", " is a device, not a regular file"},
  };
  ASSERT_EQ(symlink(victim.c_str(), cases[0].path.c_str()), 0);
  // A plain open of a FIFO waits for its other end, and nobody opens that here, so a tool that
  // opened it carelessly would hang the test.
  ASSERT_EQ(mkfifo(cases[1].path.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(cases[2].path.c_str(), 0700), 0);
  for (const Case& c : cases) {
    // Covers reading, replacing and extending. In the third form args[1] is "--append", which is
    // what the trace shows.
    for (std::vector<std::string> args : {std::vector<std::string>{c.path, "dump"},
                                          {c.path, "ignore", "x"},
                                          {c.path, "--append", "engine", "--log-level", "4"}}) {
      SCOPED_TRACE(std::string(c.label) + " " + args[1]);
      ProgramResult r = Run(args);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err, "vtx-commit: " + c.path + c.message + "\n");
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink(cases[0].path));
  // Writing through the link would have changed this target while leaving the link intact, so both
  // are checked.
  EXPECT_EQ(ReadFileOrEmpty(victim), "keep");
  EXPECT_TRUE(std::filesystem::is_fifo(cases[1].path));
  EXPECT_TRUE(std::filesystem::is_empty(cases[2].path));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  EXPECT_THAT(FolderNames(), ::testing::UnorderedElementsAre("victim", "link", "fifo", "folder"))
      << "no temporary left behind";
}

TEST_F(VtxCommit, FilesOverTheEnginesBoundAreRefusedUnread) {
  CommitBuilder file;
  file.Add("_Engine", EnginePayload(5));
  file.WriteTo(FreshPath());
  // Grows the file to one byte over the bound, the smallest size that must be refused. The added
  // part is a hole on file systems that support it, so a gigabyte need not be written.
  ASSERT_EQ(truncate(FreshPath().c_str(), kMaxCommitFileSize + 1), 0);
  for (std::vector<std::string> args :
       {std::vector<std::string>{FreshPath(), "dump"}, {FreshPath(), "--append", "ignore", "x"}}) {
    ProgramResult r = Run(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "vtx-commit: " + FreshPath() +
                         " is larger than the 1024 MiB a commit file may hold\n");
    // The file begins with a valid record, so empty output shows that the size is checked before
    // any record is printed.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(std::filesystem::file_size(FreshPath()),
            static_cast<uintmax_t>(kMaxCommitFileSize + 1));
  // Replacing needs nothing of the old file.
  Ok({FreshPath(), "ignore", "x"});
  EXPECT_EQ(Run({FreshPath(), "dump"}).out, "_Ignore\tvtx-commit\t1024\n");
}

TEST_F(VtxCommit, TheFileGetsItsModeWhateverTheUmask) {
  // The child inherits the umask. With 0 nothing is filtered, so the mode seen below is the one
  // the tool chose. The old value returns before the first check because it applies to the whole
  // process.
  mode_t old = umask(0);
  ProgramResult r = Run({FreshPath(), "ignore", "x"});
  umask(old);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  struct stat st = {};
  ASSERT_EQ(stat(FreshPath().c_str(), &st), 0);
  // The mask removes the file type but keeps the special bits, so these must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(VtxCommit, WrongArguments) {
  std::vector<std::string> too_many = {FreshPath(), "ignore"};
  for (int i = 0; i < 29; ++i) too_many.push_back("n" + std::to_string(i));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c :
       {Case{{}, 2},
        Case{{FreshPath()}, 2},
        Case{{FreshPath(), "ignore"}, 2},
        Case{{FreshPath(), "engine"}, 2},
        Case{{FreshPath(), "engine", "--log-level", "10"}, 2},
        Case{{FreshPath(), "engine", "--log-level"}, 2},
        Case{{FreshPath(), "engine", "--log-level", "3", "--scan-interval", "0"}, 2},
        Case{{FreshPath(), "engine", "--log-level", "3", "--echo-timeout", "0"}, 2},
        Case{{FreshPath(), "engine", "--log-level", "3", "--device-echo-retries", "10"}, 2},
        Case{{FreshPath(), "engine", "--echo-timeout", "100"}, 2},
        Case{{FreshPath(), "remove", "x"}, 2},
        Case{{FreshPath(), "ignore", "x", "--verbose"}, 2},
        Case{too_many, 1},
        Case{{FreshPath(), "ignore", std::string(32, 'n')}, 1},
        Case{{FreshPath(), "ignore", "x", "--committer", std::string(32, 'c')}, 1},
        Case{{FreshPath(), "monitor", "--kind", "192"}, 1},
        Case{{FreshPath(), "monitor", "--id", "0", "--kind", "192"}, 2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--range", "10.0.0.9-10.0.0.1"},
             2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--range", "10.0.0.0-10.1.0.0"},
             2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--range", "10.0.0.1"}, 2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--range", "pc1-pc2"}, 2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--ports", "0,80"}, 2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--ports", "80,"}, 2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--ports", "65536"}, 2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--budget", "16384"}, 2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--flags", "0x80000000"}, 2},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--exclude", "10.0.0.1"}, 1},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--range", "10.0.0.0-10.0.3.0",
              "--exclude", "10.0.2.0"},
             1},
        Case{{FreshPath(), "monitor", "--id", "1", "--kind", "192", "--monitors", "1"}, 2},
        Case{{FreshPath(), "device-monitors", "--monitors", "1"}, 1},
        Case{{FreshPath(), "device-monitors", "--device-id", "4", "--monitors", "0"}, 2},
        Case{{FreshPath(), "engine", "--log-level", "3", "--id", "1"}, 2}}) {
    ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exit_status, c.status) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_NE(r.err, "");
  }
  // Checked after all the rows: none of the refused commands may have created the file or left a
  // temporary.
  EXPECT_THAT(FolderNames(), ElementsAre());
  ProgramResult help = Run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: vtx-commit FILE ignore NAME..."));
}

}  // namespace
}  // namespace vtx::engine::testing
