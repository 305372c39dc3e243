// vtx-db end to end: the program run on databases the engine made, and on
// files that are not databases.  Whatever it is given, the file must be
// byte-identical afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/database/zdb_database.h"
#include "platform/datetime/datetime.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::WriteFile;

// The width is fixed at sixteen digits because the tests search for this text in the program's
// output and compare it with JSON strings: 4352 becomes 0x0000000000001100. The longest result is
// 18 characters and the terminator, which fits the 24.
std::string Hex16(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
  return text;
}

std::string HexBytes(const std::string& s) {
  std::string out;
  char two[3];
  // The loop variable is unsigned so that a byte of 0x80 or more is not sign-extended on its way
  // to snprintf; as a negative char it would format as ffffff80 and be cut to "ff" in this buffer
  // of two digits and a terminator.
  for (unsigned char c : s) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Each test starts from the same small, closed database in a state folder of its own. Expected
// addresses and contents come from devices_ and events_, expected positions and totals from the
// sizes chosen in SetUp.
class VtxDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before the database is created, since the creation time that the info tests
    // expect comes from clock_.
    platform::SetClockForTesting(&clock_);
    ZDB_DataBaseEngine db;
    ASSERT_GE(db.CreateDatabase(path_, zdb::kApplicationId, 0), 0) << db.LastErrorMessage();
    // AddSection returns the index of the new section. The first blocks are laid out here, before
    // any record exists: Devices at 4096 and Events behind it at 5120. A record size of 0, as for
    // Events, means that records may differ in length.
    ASSERT_EQ(db.AddSection(zdb::kSectionRecordsCarryAddress, 1024, 128, "Devices"), 0);
    ASSERT_EQ(db.AddSection(0, 512, 0, "Events"), 1);
    // Records begin 256 bytes into a block, so one of 1024 bytes has room for (1024 - 256) / 128 =
    // 6. Each record is filled with its own letter, 'a' to 'j', which makes a wrong order visible.
    for (int i = 0; i < 10; ++i) {  // six records to a block: blocks 0 and 1
      std::string r(128, static_cast<char>('a' + i));
      int64_t a = db.AppendRecord(0, r.size(), r.data());
      ASSERT_GT(a, 0);
      // The record is kept after the append, not before it: by then r holds the bytes as stored,
      // with the address in place of its first 8 letters.
      devices_.push_back({static_cast<uint64_t>(a), r});
    }
    for (size_t size : {100, 40}) {
      std::string r(size, 'E');
      int64_t a = db.AppendRecord(1, r.size(), r.data());
      ASSERT_GT(a, 0);
      events_.push_back({static_cast<uint64_t>(a), r});
    }
    // Closing comes before the snapshot, so that before_ is the finished file.
    ASSERT_EQ(db.CloseDatabase(true, false, 0), 1);
    before_ = ReadFileOrEmpty(path_);
  }
  void TearDown() override {
    // The clock is a member of the fixture, so the platform must let go of it before the fixture
    // is destroyed.
    platform::SetClockForTesting(nullptr);
    EXPECT_EQ(ReadFileOrEmpty(path_), before_) << "vtx-db changed the file";
  }

  ProgramResult Db(const std::vector<std::string>& args) {
    return vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-db"), args,
                                    {{"VTX_STATE_DIR", state_.path()}});
  }
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value; after
  // a failure the caller still gets the output and goes on.
  std::string Ok(const std::vector<std::string>& args) {
    ProgramResult r = Db(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  struct Record {
    uint64_t address;
    std::string bytes;  // as stored (the address in the first 8 bytes for Devices)
  };
  // Must stay above path_, which is built from it: members are initialised in the order of their
  // declaration.
  ScopedStateDir state_;
  platform::FixedClock clock_{platform::EncodeDateTime(2025, 3, 4, 5, 6, 7)};
  std::string path_ = state_.path() + "/inventory.zdb";
  // Besides the check in TearDown, these bytes are the source of the damaged copies and of the
  // expected database id.
  std::string before_;
  std::vector<Record> devices_, events_;
};

TEST_F(VtxDbTest, InfoShowsHeaderChainsAndTotals) {
  std::string out = Ok({"info", path_});
  EXPECT_THAT(out, HasSubstr("writer revision     3.2 (0x00030002)\n"));
  EXPECT_THAT(out, HasSubstr("section count       2\n"));
  EXPECT_THAT(out, HasSubstr("created             2025-03-04 05:06:07\n"));
  // Ten appends to Devices and two to Events.
  EXPECT_THAT(out, HasSubstr("record writes       12\n"));
  EXPECT_THAT(out, HasSubstr("application id      0x00020219\n"));
  EXPECT_THAT(out, HasSubstr("(made 2025-03-04 05:06:07)\n"));
  EXPECT_THAT(out, HasSubstr("section 0 \"Devices\"\n"));
  EXPECT_THAT(out, HasSubstr("section 1 \"Events\"\n"));
  // Devices: block 1 (newest) was allocated after both first blocks.
  EXPECT_THAT(out, HasSubstr("    1         0x0000000000001600  1024        768         4\n"
                             "    0         0x0000000000001000  1024        1024        6\n"));
  // Used bytes include the first 256 of each block: 256 + 6 * 128 = 1024 and 256 + 4 * 128 = 768,
  // together 1792.
  EXPECT_THAT(out, HasSubstr("totals: 2 blocks, 10 records, 1792 of 2048 bytes used\n"));
  // The first record ends at 256 + 100 = 356, the second starts at the rounded 384 and ends at
  // 424.
  EXPECT_THAT(out, HasSubstr("totals: 1 block, 2 records, 424 of 512 bytes used\n"));
  EXPECT_THAT(out, Not(HasSubstr("chain broken")));
}

TEST_F(VtxDbTest, InfoJsonCarriesTheSameFields) {
  nlohmann::json j = nlohmann::json::parse(Ok({"info", path_, "--json"}));
  uint64_t id = 0;
  // The id is taken from the file itself, so the JSON value is not merely compared with other
  // output of the same program.
  std::memcpy(&id, before_.data() + 120, 8);
  EXPECT_EQ(j["database_id"], id);
  EXPECT_EQ(j["section_count"], 2);
  // The 4096 bytes before the first block, then the blocks in the order of their allocation:
  // Devices, Events, Devices again, which ends at 6656.
  EXPECT_EQ(j["end_of_file"], 4096 + 1024 + 512 + 1024);
  EXPECT_EQ(j["file_size"], before_.size());
  EXPECT_EQ(j["creation_time"], "2025-03-04 05:06:07");
  ASSERT_EQ(j["sections"].size(), 2u);
  const nlohmann::json& devices = j["sections"][0];
  EXPECT_EQ(devices["title"], "Devices");
  EXPECT_EQ(devices["record_size"], 128);
  EXPECT_EQ(devices["flags"], 1);
  // The size is asserted before the blocks are indexed: devices is a const reference, and indexing
  // a const JSON array past its end is undefined.
  ASSERT_EQ(devices["blocks"].size(), 2u);
  EXPECT_EQ(devices["blocks"][0]["sequence"], 1);
  EXPECT_EQ(devices["blocks"][1]["position"], 4096);
  EXPECT_EQ(devices["total_records"], 10);
  EXPECT_EQ(devices["chain_problem"], "");
}

// Both ways of naming a section, in text and in JSON.
TEST_F(VtxDbTest, RecordsOfAFixedSizeSectionAreListedNewestBlockFirst) {
  for (const char* section : {"Devices", "0"}) {
    std::string out = Ok({"records", path_, section});
    // Newest block first, records upwards inside it.
    size_t last = out.find(Hex16(devices_[6].address));
    ASSERT_NE(last, std::string::npos) << out;
    // Record 9 is the last of block 1 and record 0 the first of block 0, so this compares the
    // order of the blocks; the next line compares two records inside block 1.
    EXPECT_LT(out.find(Hex16(devices_[9].address)), out.find(Hex16(devices_[0].address)));
    EXPECT_LT(last, out.find(Hex16(devices_[7].address)));
    EXPECT_THAT(out, HasSubstr("offset 256, 128 bytes\n"));
    // A row from record 9 ('a' + 9) behind its first 8 bytes, where the address has replaced the
    // letters.
    EXPECT_THAT(out, HasSubstr("|jjjjjjjjjjjjjjjj|"));
  }
  nlohmann::json j = nlohmann::json::parse(Ok({"records", path_, "Devices", "--json"}));
  EXPECT_EQ(j["delimited"], true);
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& block : j["blocks"]) {
    for (const auto& r : block["records"]) listed.emplace_back(r["address"], r["hex"]);
  }
  ASSERT_EQ(listed.size(), devices_.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    // Block 1 holds records 6..9, block 0 records 0..5.
    const Record& want = devices_[i < 4 ? 6 + i : i - 4];
    EXPECT_EQ(listed[i].first, Hex16(want.address));
    EXPECT_EQ(listed[i].second, HexBytes(want.bytes));
  }
}

TEST_F(VtxDbTest, RecordsOfASectionWithoutFixedSizeAreShownAsChunks) {
  std::string out = Ok({"records", path_, "Events"});
  EXPECT_THAT(out, HasSubstr("cannot be delimited"));
  nlohmann::json j = nlohmann::json::parse(Ok({"records", path_, "1", "--json"}));
  EXPECT_EQ(j["delimited"], false);
  ASSERT_EQ(j["blocks"].size(), 1u);
  const auto& chunks = j["blocks"][0]["chunks"];
  // 100 bytes at 256 and 40 at 384 (the used count 356 rounded up): chunks
  // at 256, 320 and 384, the last one 40 bytes long.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0]["address"], Hex16(events_[0].address));
  EXPECT_EQ(chunks[0]["hex"], HexBytes(std::string(64, 'E')));
  // Chunks are cut at 64 bytes without regard to records: the one at 320 takes the last 36 bytes
  // of the first record and the 28 bytes of the gap. The third starts with the second record only
  // because 384 is also a chunk boundary.
  EXPECT_EQ(chunks[2]["address"], Hex16(events_[1].address));
  EXPECT_EQ(chunks[2]["size"], 40);
  EXPECT_EQ(chunks[2]["hex"], HexBytes(std::string(40, 'E')));
}

struct BadArgs {
  const char* label;
  std::vector<std::string> args;  // "FILE" stands for the database
  // 2 where the command line itself is wrong, 1 where it is well formed but names a section that
  // the database does not have.
  int status;
  const char* err;
};

TEST_F(VtxDbTest, WrongArgumentsAndUnknownSections) {
  const BadArgs cases[] = {
      {"no command", {}, 2, "vtx-db: no command given\nusage:"},
      {"unknown command", {"dump", "FILE"}, 2, "vtx-db: unknown command 'dump'"},
      {"missing section", {"records", "FILE"}, 2, "vtx-db: records takes FILE SECTION"},
      {"unknown option", {"info", "FILE", "--yaml"}, 2, "vtx-db: unknown option '--yaml'"},
      {"no such section", {"records", "FILE", "Users"}, 1, "vtx-db: no section 'Users' in '"},
      {"index too high", {"records", "FILE", "2"}, 1, "vtx-db: no section '2' in '"},
  };
  for (const BadArgs& c : cases) {
    SCOPED_TRACE(c.label);
    // The table is const, so the path is put into a copy.
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "FILE") a = path_;
    }
    ProgramResult r = Db(args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_THAT(r.err, StartsWith(c.err));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_THAT(Ok({"--help"}), StartsWith("usage: vtx-db info"));
  // Help is given even behind a verb whose own arguments are missing.
  EXPECT_THAT(Ok({"records", "--help"}), StartsWith("usage: vtx-db info"));
}

// The member make is a plain function pointer, so the lambdas in the table cannot capture
// anything; what they need comes in as the good file's bytes.
struct BadFile {
  const char* label;
  // Makes the file's bytes from the good database's.
  std::string (*make)(const std::string& good);
  // Here -26 goes with files too short to hold a header, -27 with files long enough whose contents
  // are refused.
  int code;  // the engine's result, shown in the message
};

// The new bytes replace the same number of old ones, so the length and all later offsets stay as
// they were. A position beyond the end would throw std::out_of_range.
std::string Patched(std::string s, size_t at, const std::string& bytes) {
  s.replace(at, bytes.size(), bytes);
  return s;
}

TEST_F(VtxDbTest, FilesThatAreNotUsableDatabasesAreRefusedUntouched) {
  // Patches with zero bytes give their length, because a string made from a bare literal would end
  // at the first zero. Numbers are written lowest byte first: 05 00 00 00 claims five sections
  // where there are two.
  const BadFile cases[] = {
      {"empty", [](const std::string&) { return std::string(); }, -26},
      {"shorter than a header", [](const std::string& g) { return g.substr(0, 4000); }, -26},
      {"random bytes",
       [](const std::string&) {
         std::string s(8192, '\0');
         // A fixed seed gives the same bytes in each run. The unsigned product wraps by
         // definition, and the shift keeps the top byte because the low bits of such a generator
         // repeat after short periods.
         uint32_t x = 12345;
         for (char& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
         return s;
       },
       -27},
      {"foreign maker mark", [](const std::string& g) { return Patched(g, 56, "Other"); }, -27},
      {"read revision 3.3",
       [](const std::string& g) { return Patched(g, 4, std::string("\x03\x00\x03\x00", 4)); }, -27},
      {"section count lies",
       [](const std::string& g) { return Patched(g, 16, std::string("\x05\x00\x00\x00", 4)); },
       -27},
      {"newest block outside the file",
       [](const std::string& g) { return Patched(g, 768 + 5, std::string("\x01", 1)); }, -27},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bad_path = state_.path() + "/bad.zdb";
    std::string bytes = c.make(before_);
    WriteFile(bad_path, bytes);
    for (const char* verb : {"info", "records"}) {
      std::vector<std::string> args = {verb, bad_path};
      // Without a section, records would end as a usage error with status 2 and not show how the
      // file is refused.
      if (std::string(verb) == "records") args.push_back("0");
      ProgramResult r = Db(args);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_THAT(r.err, StartsWith("vtx-db: cannot open '" + bad_path +
                                    "': " + std::to_string(c.code) + " ("));
      EXPECT_EQ(r.out, "");
      // TearDown compares only path_, so the damaged copy needs its own check.
      EXPECT_EQ(ReadFileOrEmpty(bad_path), bytes) << "vtx-db changed the file";
    }
  }
  ProgramResult missing = Db({"info", state_.path() + "/none.zdb"});
  EXPECT_EQ(missing.exit_status, 1);
  EXPECT_THAT(missing.err, StartsWith("vtx-db: cannot open '" + state_.path() +
                                      "/none.zdb': -30 (file cannot be opened"));
  EXPECT_THAT(missing.err, HasSubstr("No such file or directory"));
}

// A FIFO would block the open for ever; a link or device leads elsewhere.
TEST_F(VtxDbTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* label;
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"link", state_.path() + "/link.zdb", " is a symbolic link, not a file"},
      {"fifo", state_.path() + "/fifo.zdb", " is a FIFO, not a regular file"},
      {"folder", state_.path(), " is a folder, not a file"},
      {"device", "/dev/zero", " is a device, not a regular file"},
  };
  // The link leads to the good database, so its target gives no reason for a refusal. The cases
  // are used by position here: the link must stay first and the FIFO second.
  ASSERT_EQ(symlink(path_.c_str(), cases[0].path.c_str()), 0);
  ASSERT_EQ(mkfifo(cases[1].path.c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramResult r = Db({"info", c.path});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "vtx-db: " + c.path + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// The cache beneath the engine reads its sizes from the registry; a program
// that only looks must not create the key, the hive or anything beside it.
TEST_F(VtxDbTest, ReadingLeavesAFreshStateFolderAsItWas) {
  // The database was made in this process, whose cache created the key.
  std::filesystem::remove_all(state_.path() + "/registry");
  // The set makes the result independent of the order in which the folder is read. It holds paths
  // only, so a change of contents would not show here.
  auto listing = [this] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(state_.path())) {
      names.insert(e.path().string());
    }
    return names;
  };
  std::set<std::string> before = listing();
  // The first element spells out its type, from which the compiler deduces that of the whole list.
  // The last run names a missing file: a failed open must leave nothing behind either.
  for (std::vector<std::string> args : {std::vector<std::string>{"info", path_},
                                        {"records", path_, "Devices"},
                                        {"engine", path_},
                                        {"info", state_.path() + "/none.zdb"}}) {
    Db(args);
  }
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(std::filesystem::exists(state_.path() + "/registry"));
}

}  // namespace
}  // namespace vtx::engine
