// A cycle killed at each of its keep-alive marks, followed by the next
// starts of the real engine: what survives in the database, what the log
// says, and what happens to a pending commit file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <ostream>
#include <string>

#include "engine/cycle/keepalive.h"
#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/port_mappings.h"
#include "platform/files/files.h"
#include "tests/support/commit_builder.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using vtx::testing::CommitBuilder;
using vtx::testing::Payload;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::RunProgram;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;

constexpr const char* kRecovered =
    " reloaded from a runtime issue during the last scan. The issue lasted for ";

// An ignore-list block with one named entry that replaces the stored block
// at `address` (0: a block that has never been stored).
Payload IgnoreBlock(const std::string& name, uint32_t value, uint64_t address = 0) {
  Payload p(1024);
  p.Put<uint64_t>(0, address);
  p.Put<uint8_t>(8, 1);  // EntryCount
  p.Put<uint8_t>(9, 1);  // MappingKind 1: the ignore list
  p.Put<uint32_t>(12, value);
  p.PutText(124, name);
  return p;
}

// Where a commit file is expected after a death at a mark.
enum class Pending { kFresh, kTaken, kNone };

struct KillCase {
  int32_t step;
  int32_t progress;
  Pending pending;
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.step << ":" << c.progress;
}

std::string CaseName(const ::testing::TestParamInfo<KillCase>& info) {
  return "At" + std::to_string(info.param.step) + "_" + std::to_string(info.param.progress);
}

class CycleCrash : public ::testing::TestWithParam<KillCase> {
 protected:
  void SetUp() override {
    vtx::testing::ConfigureEngine(db_.path());
    // S0: one clean cycle that stores a committed ignore-list record.
    CommitBuilder().Add("_Ignore", IgnoreBlock("host-a", 1)).WriteTo(db_.File("commit.bdat"));
    ProgramResult r = Run("vtx-engine");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(IgnoreNames(&s0_address_), "host-a,");
    ASSERT_NE(s0_address_, 0u);
    ASSERT_FALSE(Exists("commit.bdat"));
    ASSERT_FALSE(Exists("_commit.bdat"));
  }

  ProgramResult Run(const std::string& program, const std::string& kill_at = "") {
    return RunProgram(vtx::testing::ProgramPath(program), {},
                      {{"VTX_STATE_DIR", state_.path()}, {"VTX_TEST_KILL_AT", kill_at}});
  }
  bool Exists(const std::string& name) {
    return platform::DefaultFileSystem().Exists(db_.File(name));
  }
  std::string Log() {
    return vtx::testing::WithoutTimePrefixes(ReadFileOrEmpty(db_.File("vantorix.log")));
  }
  void Status(int32_t* step, int32_t* progress) {
    platform::DateTime t = 0;
    ReadProgress(step, progress, &t);
  }
  // Mounts the database as the engine does and lists the names of the
  // ignore-list records' first entries; "mount failed" when it does not mount.
  // *address receives the first record's address.
  std::string IgnoreNames(uint64_t* address = nullptr) {
    EngineData data;
    data.DatabaseDir = db_.path() + "/";
    data.DatabaseName = "vantorix";
    ZDB_DataBaseEngine db;
    SectionNumbers sections;
    int r = MountDatabase(data, db, &sections);
    std::string names = r == 1 ? "" : "mount failed " + std::to_string(r);
    for (PortMappings* m = data.PortLists[2]; m != nullptr && r == 1; m = m->Next) {
      names += std::string(TextOf(m->EntryNames[0])) + ",";
      if (address != nullptr && m == data.PortLists[2]) *address = m->RecordAddress;
    }
    db.CloseDatabase(true, true, 0);
    return names;
  }

  ScopedStateDir state_;
  TempDir db_;
  uint64_t s0_address_ = 0;
};

TEST_P(CycleCrash, NextStartsRecoverTheDatabaseAndTheCommit) {
  const KillCase& c = GetParam();
  const std::string mark = std::to_string(c.step) + ":" + std::to_string(c.progress);
  const std::string status = std::to_string(c.step) + "E" + std::to_string(c.progress) + " [";
  CommitBuilder()
      .Add("_Ignore", IgnoreBlock("host-b", 2, s0_address_))
      .WriteTo(db_.File("commit.bdat"));

  ProgramResult r = Run("vtx-engine-hooked", mark);
  ASSERT_EQ(r.term_signal, SIGKILL) << "exit " << r.exit_status << ": " << r.err;
  int32_t step = 0, progress = 0;
  Status(&step, &progress);
  EXPECT_EQ(step, c.step);
  EXPECT_EQ(progress, c.progress);
  EXPECT_EQ(Exists("commit.bdat"), c.pending == Pending::kFresh);
  EXPECT_EQ(Exists("_commit.bdat"), c.pending == Pending::kTaken);

  size_t seen = Log().size();
  if (c.step == 1 && c.progress >= 900) {
    r = Run("vtx-engine");
    EXPECT_EQ(r.exit_status, -2039 & 0xFF) << r.err;
    EXPECT_THAT(Log().substr(seen), HasSubstr("[E2039]: Vantorix detected that the last scan "
                                              "crashed at a non-recoverable time. The status "
                                              "when the crash occurred was: " +
                                              status));
    Status(&step, &progress);
    EXPECT_EQ(step, -1);
    EXPECT_EQ(progress, -2039);
    seen = Log().size();
  }

  r = Run("vtx-engine");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const std::string expected_status = c.step == 1 && c.progress >= 900 ? "-1E-2039 [" : status;
  EXPECT_THAT(Log().substr(seen), HasSubstr(std::string("Vantorix") + kRecovered));
  EXPECT_THAT(Log().substr(seen),
              HasSubstr(". The status when the crash occurred was: " + expected_status));
  Status(&step, &progress);
  EXPECT_EQ(step, 0);
  EXPECT_EQ(progress, 0);
  // S0's record is still the only ignore-list record, rewritten in place with
  // the commit: applied once more when the death came before it reached the
  // file.
  EXPECT_EQ(IgnoreNames(), "host-b,");
  EXPECT_FALSE(Exists("commit.bdat"));
  EXPECT_FALSE(Exists("_commit.bdat"));
}

// Every keep-alive mark of a cycle, in the order the cycle writes them.  The
// fresh file is taken over after progress 50 and deleted after the close
// that follows progress 960.
INSTANTIATE_TEST_SUITE_P(
    EveryMark, CycleCrash,
    ::testing::Values(KillCase{1, 10, Pending::kFresh}, KillCase{1, 20, Pending::kFresh},
                      KillCase{1, 30, Pending::kFresh}, KillCase{1, 50, Pending::kFresh},
                      KillCase{1, 100, Pending::kTaken}, KillCase{2, 1, Pending::kTaken},
                      KillCase{2, 700, Pending::kTaken}, KillCase{2, 900, Pending::kTaken},
                      KillCase{2, 999, Pending::kTaken}, KillCase{1, 600, Pending::kTaken},
                      KillCase{1, 700, Pending::kTaken}, KillCase{1, 900, Pending::kTaken},
                      KillCase{1, 910, Pending::kTaken}, KillCase{1, 911, Pending::kTaken},
                      KillCase{1, 920, Pending::kTaken}, KillCase{1, 950, Pending::kTaken},
                      KillCase{1, 960, Pending::kTaken}, KillCase{1, 970, Pending::kNone},
                      KillCase{1, 990, Pending::kNone}),
    CaseName);

}  // namespace
}  // namespace vtx::engine
