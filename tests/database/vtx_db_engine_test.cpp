// vtx-db engine and info-blocks on a database that the real vtx-engine wrote
// in two cycles, and on copies of it whose header points the chain astray.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/database/zdb_cache.h"
#include "engine/model/engine_data_store.h"
#include "platform/registry/registry.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::RunProgram;
using vtx::testing::WriteFile;

// Where the engine header starts in the file: the user header area.
constexpr size_t kUserHeaderOffset = 1280;

// "yyyy-mm-dd hh:nn:ss" as a POSIX regular expression.
const std::string kDateTimeToTheMinute = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:";
// The shorter pattern above stops before the seconds, so a test can pin them itself, as it does
// for a block's fixed time, which must end in 00.
const std::string kDateTime = kDateTimeToTheMinute + "[0-9]{2}";

// Each test starts from a database that two real engine runs have just written. SetUp keeps the
// file's bytes and TearDown compares them again, so every vtx-db call in a test is also a check
// that reading changes nothing.
class VtxDbEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine is started without arguments, so its settings must be in place before the first
    // run.
    vtx::testing::ConfigureEngine(db_.path());
    // Two cycles are the fewest that give the chain of information blocks a link to follow.
    for (int cycle = 0; cycle < 2; ++cycle) {
      ProgramResult r = RunProgram(vtx::testing::ProgramPath("vtx-engine"), {},
                                   {{"VTX_STATE_DIR", state_.path()}});
      ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    before_ = ReadFileOrEmpty(path_);
    // Tests copy a whole EngineDataStore out of before_ at this offset; a shorter file would make
    // them read past its end.
    ASSERT_GT(before_.size(), kUserHeaderOffset + sizeof(EngineDataStore));
  }
  void TearDown() override { EXPECT_EQ(ReadFileOrEmpty(path_), before_) << "vtx-db changed it"; }

  ProgramResult Db(const std::vector<std::string>& args) {
    return RunProgram(vtx::testing::ProgramPath("vtx-db"), args,
                      {{"VTX_STATE_DIR", state_.path()}});
  }
  // Returns a value, so it can only use EXPECT: after a failed run the caller still goes on with
  // whatever was printed.
  std::string Ok(const std::vector<std::string>& args) {
    ProgramResult r = Db(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  vtx::testing::ScopedStateDir state_;
  vtx::testing::TempDir db_;
  // Built from db_, so it must stay declared after it.
  std::string path_ = db_.File("vantorix.zdb");
  std::string before_;
};

TEST_F(VtxDbEngineTest, EngineShowsTheHeaderTheCyclesWrote) {
  std::string out = Ok({"engine", path_});
  EXPECT_THAT(out, StartsWith("StoreVersion          1\n"));
  // The high 16 bits are the major number and the low 16 the minor: 0x00030002 is 3.2.
  EXPECT_THAT(out, HasSubstr("DataRevision          3.2 (0x00030002)\n"));
  EXPECT_THAT(out, HasSubstr("CycleCount            2\n"));
  EXPECT_THAT(out,
              ContainsRegex("\nCompletionTime        " + kDateTime + " \\([0-9]+\\.[0-9]{6}\\)\n"));
  EXPECT_THAT(out, ContainsRegex("\nInfoAddress           0x[0-9a-f]{16}\n"));

  nlohmann::json j = nlohmann::json::parse(Ok({"engine", path_, "--json"}));
  // Times and host name differ from run to run, so the expected values are taken from the file's
  // own bytes.
  EngineDataStore store;
  std::memcpy(&store, before_.data() + kUserHeaderOffset, sizeof store);
  EXPECT_EQ(j["CompletionTime"]["value"], store.CompletionTime);
  EXPECT_GT(store.CompletionTime, 0);
  EXPECT_EQ(j["InfoBlockWords"], store.InfoBlockWords);
  EXPECT_EQ(j["TotalEngineSeconds"], store.TotalEngineSeconds);
  EXPECT_EQ(j["EngineHostName"], std::string(store.EngineHostName));
}

TEST_F(VtxDbEngineTest, InfoBlocksListsBothCyclesChainedNewestFirst) {
  nlohmann::json j = nlohmann::json::parse(Ok({"info-blocks", path_, "--json"}));
  EXPECT_EQ(j["chain_problem"], "");
  const nlohmann::json& blocks = j["blocks"];
  ASSERT_EQ(blocks.size(), 2u);
  nlohmann::json engine = nlohmann::json::parse(Ok({"engine", path_, "--json"}));
  // The engine header names the newest block, and each block names the address and size of the one
  // before it; address zero ends the chain.
  EXPECT_EQ(blocks[0]["address"], engine["InfoAddress"]);
  EXPECT_EQ(blocks[0]["words"], engine["InfoBlockWords"]);
  EXPECT_EQ(blocks[0]["previous_address"], blocks[1]["address"]);
  EXPECT_EQ(blocks[0]["previous_words"], blocks[1]["words"]);
  EXPECT_EQ(blocks[1]["previous_address"], "0x0000000000000000");
  for (const nlohmann::json& b : blocks) {
    EXPECT_GE(b["engine_seconds"], 1);
    ASSERT_FALSE(b["messages"].empty());
    EXPECT_THAT(b["messages"].back()["text"].get<std::string>(),
                StartsWith("Engine completion time: "));
  }

  std::string out = Ok({"info-blocks", path_});
  EXPECT_THAT(out, StartsWith("block " + engine["InfoAddress"].get<std::string>() + ", "));
  // The fixed time is shown to the minute, hence the literal 00 for the seconds.
  EXPECT_THAT(out, ContainsRegex("\n  fixed time      " + kDateTimeToTheMinute +
                                 "00 \\(0x[0-9a-f]{8}\\)\n"));
  EXPECT_THAT(out, HasSubstr("\n  message      1  Engine completion time: "));
}

struct BadChain {
  const char* label;
  size_t field;    // offset inside the engine header
  // Copying only the first bytes gives the low part on a little-endian machine: 5 with size 4
  // becomes a 32-bit 5.
  uint64_t value;  // written over the field's first `size` bytes
  size_t size;
  const char* err;  // what vtx-db says after the blocks it could read
};

TEST_F(VtxDbEngineTest, ABrokenChainIsReportedNotFollowed) {
  // Read from the snapshot, so that one case can keep the real address and change only its section
  // bits.
  const uint64_t info_address = [&] {
    uint64_t a = 0;
    std::memcpy(&a, before_.data() + kUserHeaderOffset + offsetof(EngineDataStore, InfoAddress), 8);
    return a;
  }();
  // Each case spoils the header's link to the newest block. 5 words is too small for any block,
  // and 4000 words reaches past what the section has in use. Setting bits 57 to 62 turns the
  // section number into 63, whatever it was, while the offset below stays as it is.
  const BadChain cases[] = {
      {"size below the fixed part", offsetof(EngineDataStore, InfoBlockWords), 5, 4,
       "size of 5 words is not a block's"},
      {"size past the used part", offsetof(EngineDataStore, InfoBlockWords), 4000, 4,
       "cannot be read: -44 ("},
      {"address in no section", offsetof(EngineDataStore, InfoAddress),
       info_address | uint64_t{0x3F} << 57, 8, "cannot be read: -43 ("},
  };
  const std::string bad_path = db_.File("bad.zdb");
  for (const BadChain& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case starts from the undamaged bytes, so only one field is wrong at a time; the
    // original file stays untouched for TearDown.
    std::string bytes = before_;
    std::memcpy(&bytes[kUserHeaderOffset + c.field], &c.value, c.size);
    WriteFile(bad_path, bytes);
    ProgramResult r = Db({"info-blocks", bad_path});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.out, HasSubstr("chain broken: block at 0x"));
    EXPECT_THAT(r.err, StartsWith("vtx-db: information blocks: chain broken: block at 0x"));
    EXPECT_THAT(r.err, HasSubstr(c.err));
    nlohmann::json j = nlohmann::json::parse(Db({"info-blocks", bad_path, "--json"}).out);
    // The damaged link is the one to the first block, so there is nothing to list before the
    // fault.
    EXPECT_TRUE(j["blocks"].empty());
    EXPECT_THAT(j["chain_problem"].get<std::string>(), HasSubstr(c.err));
  }
}

// With the cache key gone from the engine's hive, vtx-db must not put it
// back: a program that only looks writes nothing, the hive included.
TEST_F(VtxDbEngineTest, TheStateFolderIsLeftByteForByte) {
  ASSERT_TRUE(platform::Registry(state_.HivePath()).DeleteKey(kCacheKey));
  auto snapshot = [this] {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(state_.path())) {
      // Folders are entered with empty contents, so a newly made empty folder shows up as a
      // difference too.
      files[e.path().string()] = e.is_regular_file() ? ReadFileOrEmpty(e.path().string()) : "";
    }
    return files;
  };
  // Taken after the key is deleted, because the deletion itself changes the hive.
  std::map<std::string, std::string> before = snapshot();
  for (const char* verb : {"info", "engine", "info-blocks"}) Ok({verb, path_});
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(platform::Registry(state_.HivePath()).KeyExists(kCacheKey));
}

}  // namespace
}  // namespace vtx::engine
