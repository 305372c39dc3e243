// Files that are not what they claim: every one is refused with a negative
// code, and neither opening nor closing writes a byte to it.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/database/zdb_database.h"
#include "tests/database/database_test_util.h"

namespace vtx::engine {
namespace {

using dbtest::Chains;
using dbtest::Get;
using dbtest::HeaderAt;
using dbtest::Pattern;
using dbtest::Put;
using zdb::BlockHeader;

// Block layout of the base file, in allocation order:
//   s0 b0 @4096 (1024)   s1 b0 @5120 (2048)   s0 b1 @7168   s0 b2 @8192   s1 b1 @9216
class BadInputTest : public dbtest::DatabaseTest {
 protected:
  // Builds one valid file that each test then damages. The asserts on the chains pin the block
  // positions, because the cases below use them as plain numbers such as 8192 + 256. A change to a
  // block size, record size or append count here needs the case table redone.
  void SetUp() override {
    Create();
    ASSERT_EQ(db_.AddSection(0, 1024, 256, "fixed"), 0);
    ASSERT_EQ(db_.AddSection(0, 2048, 0, "any"), 1);
    auto r = Pattern(1000, 1);
    // A block starts with a 256-byte header, so 1024 bytes hold three records of 256. Seven
    // appends therefore fill blocks 0 and 1 and leave one record in block 2, whose used part is
    // 512.
    for (int i = 0; i < 7; ++i) ASSERT_GT(db_.AppendRecord(0, 256, r.data()), 0);
    // The first record ends at 256 + 1000 = 1256, and the next would start at 1280 and end at
    // 2280, past 2048. It opens the second block, at 9216.
    for (int i = 0; i < 2; ++i) ASSERT_GT(db_.AppendRecord(1, 1000, r.data()), 0);
    // Section headers reach the file at the close, so the bytes are taken after it.
    ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);
    valid_ = Bytes();
    chains_ = Chains(valid_);
    ASSERT_EQ(chains_.size(), 2u);
    ASSERT_EQ(chains_[0], (std::vector<uint64_t>{4096, 7168, 8192}));
    ASSERT_EQ(chains_[1], (std::vector<uint64_t>{5120, 9216}));
  }

  // Opens `bytes` both ways with fresh engines; the file must stay as it was.
  void ExpectRefused(const std::string& bytes, int expected, const char* what) {
    // One write serves both passes. If the first pass changed the file, the second would see the
    // change and the comparison at the end would fail.
    testing::WriteFile(Path(), bytes);
    for (bool for_writing : {true, false}) {
      ZDB_DataBaseEngine db;
      int rc = db.OpenDatabase(Path(), for_writing);
      EXPECT_EQ(rc, expected) << what << (for_writing ? " (writing)" : " (reading)") << ": "
                              << db.LastErrorMessage();
      // Also serves files that must open: with expected 1 the engine has to be open, and with a
      // negative code it must hold nothing open.
      EXPECT_EQ(db.IsOpen(), rc > 0) << what;
      // Close gives 1 for an open database and 0 when nothing is open. After a good open for
      // writing this is a flushing close without changes, which must leave the bytes alone too.
      EXPECT_EQ(db.CloseDatabase(true, false, 0), rc > 0 ? 1 : 0) << what;
      if (rc < 0) {
        EXPECT_FALSE(db.LastErrorMessage().empty()) << what;
      }
    }
    EXPECT_TRUE(Bytes() == bytes) << what << ": the file was written";
  }

  std::string valid_;
  // Block positions by section, oldest first, so chains_[s][n] is block n of section s.
  std::vector<std::vector<uint64_t>> chains_;
};

TEST_F(BadInputTest, TheBaseFileOpens) {
  ExpectRefused(valid_, 1, "the valid file");
}

// Each case damages one thing in a fresh copy of the valid file and names the code the open must
// give: -26 for a file shorter than its 4096-byte header, -27 for content that contradicts itself.
TEST_F(BadInputTest, CorruptFilesAreRefused) {
  using Mutation = std::function<void(std::string*, const std::vector<std::vector<uint64_t>>&)>;
  struct Case {
    const char* what;
    Mutation mutate;
    int expected;
  };
  // Makes a mutation that puts value at a fixed offset from the header that where() finds. The
  // type of value sets the width of the write, hence the explicit uint32_t and uint64_t in the
  // table. where is a plain function pointer, so the finders below must not capture anything.
  auto field = [](uint64_t (*where)(const std::vector<std::vector<uint64_t>>&), uint64_t offset,
                  auto value) {
    return [=](std::string* b, const std::vector<std::vector<uint64_t>>& c) {
      Put(b, where(c) + offset, value);
    };
  };
  auto file_header = [](const std::vector<std::vector<uint64_t>>&) -> uint64_t { return 0; };
  auto newest0 = [](const std::vector<std::vector<uint64_t>>& c) { return c[0][2]; };
  auto middle0 = [](const std::vector<std::vector<uint64_t>>& c) { return c[0][1]; };
  auto first0 = [](const std::vector<std::vector<uint64_t>>& c) { return c[0][0]; };
  auto newest1 = [](const std::vector<std::vector<uint64_t>>& c) { return c[1][1]; };
  auto first1 = [](const std::vector<std::vector<uint64_t>>& c) { return c[1][0]; };
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::string noise(65536, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());

  // Most values sit just past a limit, so that one check has to catch them. Used 1088 is the
  // 1024-byte block plus 64. Size 2112 makes the block at 5120 end at 7232, inside the one at
  // 7168. Cutting the file at 9216 + 1000 loses the end of a record that runs to 9216 + 1256. In
  // the file header, offsets 256 and 768 hold section 0's first and newest block.
  const Case cases[] = {
      {"empty file", [](std::string* b, auto&) { b->clear(); }, -26},
      {"shorter than a header", [](std::string* b, auto&) { b->resize(4095); }, -26},
      {"random bytes", [&](std::string* b, auto&) { *b = noise; }, -27},
      {"random bytes after a valid file header",
       [&](std::string* b, auto&) { b->replace(4096, std::string::npos, noise); }, -27},
      {"maker mark", [](std::string* b, auto&) { (*b)[60] ^= 1; }, -27},
      {"writer revision with foreign bits", field(file_header, 0, uint32_t{0x10030002}), -27},
      {"read revision with foreign bits", field(file_header, 4, uint32_t{0x00031002}), -27},
      {"write revision with foreign bits", field(file_header, 8, uint32_t{0x80030002}), -27},
      {"read revision too new", field(file_header, 4, uint32_t{0x00030003}), -27},
      {"writer revision too old", field(file_header, 0, uint32_t{0x00020002}), -27},
      {"section count one too many", field(file_header, 16, uint32_t{3}), -27},
      {"section count one too few", field(file_header, 16, uint32_t{1}), -27},
      {"section count absurd", field(file_header, 16, uint32_t{0xFFFFFFFF}), -27},
      {"end of file inside the header", field(file_header, 24, uint64_t{100}), -27},
      {"end of file cuts the newest block", field(file_header, 24, uint64_t{9216 + 1000}), -27},
      {"end of file absurd", field(file_header, 24, ~uint64_t{0}), -27},
      {"first block moved", field(file_header, 256, uint64_t{4160}), -27},
      {"newest block beyond the file", field(file_header, 768, uint64_t{1} << 40), -27},
      {"newest block inside the file header", field(file_header, 768, uint64_t{1024}), -27},
      {"newest block of another section", field(file_header, 768, uint64_t{9216}), -27},
      {"newest block between headers", field(file_header, 768, uint64_t{8192 + 256}), -27},
      {"header of another section", field(newest0, 16, uint32_t{1}), -27},
      // The id bytes come from the clock: flip them rather than set them, or
      // a set value may happen to be the one already there.
      {"header of another database",
       [&](std::string* b, auto& c) { (*b)[newest0(c) + 120] ^= 0x5A; }, -27},
      {"header names another position", field(newest0, 72, uint64_t{8256}), -27},
      {"header with dirty mark", field(newest0, 0, uint32_t{0xF0030002}), -27},
      {"used beyond the block", field(newest0, 88, uint64_t{1088}), -27},
      {"used below the header", field(newest0, 88, uint64_t{100}), -27},
      {"used beyond the file", [](std::string* b, auto& c) { b->resize(c[1][1] + 1000); }, -27},
      {"block size below 512", field(newest0, 24, uint64_t{256}), -27},
      {"block size absurd", field(newest0, 24, uint64_t{1} << 60), -27},
      {"block size overlapping", field(first1, 24, uint64_t{2112}), -27},
      {"record size not a multiple of 64", field(newest1, 80, uint64_t{100}), -27},
      {"sequence absurd", field(newest0, 12, uint32_t{0xFFFFFFFF}), -27},
      {"sequence too high for its chain", field(newest0, 12, uint32_t{3}), -27},
      {"sequence 0 on a later block", field(newest1, 12, uint32_t{0}), -27},
      {"sequence skipped back", field(middle0, 12, uint32_t{0}), -27},
      {"chain loops to itself", field(middle0, 104, uint64_t{7168}), -27},
      {"chain loops forward", field(middle0, 104, uint64_t{8192}), -27},
      {"chain ends early", field(middle0, 104, uint64_t{0}), -27},
      {"chain leaves the file", field(newest0, 104, uint64_t{1} << 41), -27},
      {"chain into another section", field(newest0, 104, uint64_t{5120}), -27},
      {"chain into a block's records", field(newest0, 104, uint64_t{7168 + 256}), -27},
      {"first block names a previous one", field(first0, 104, uint64_t{4096}), -27},
      {"older used beyond the block", field(middle0, 88, uint64_t{5000}), -27},
      {"older header of another database",
       [&](std::string* b, auto& c) { (*b)[middle0(c) + 121] ^= 0x77; }, -27},
  };
  for (const Case& c : cases) {
    std::string bytes = valid_;
    c.mutate(&bytes, chains_);
    // A mutation that happens to write the value already there would test the valid file and fail
    // with a misleading code.
    ASSERT_NE(bytes, valid_) << c.what << ": the mutation changed nothing";
    ExpectRefused(bytes, c.expected, c.what);
  }
}

// Garbage that passes the open: headers from a newer revision are carried.
TEST_F(BadInputTest, FieldsTheEngineCarriesDoNotMatter) {
  // Offsets are absolute: 8192 is the newest block of section 0 and 4096 its oldest. The open must
  // accept these values, and a close after opening for writing must leave them as they are.
  const std::pair<uint64_t, uint32_t> carried[] = {
      {8192 + 20, 0xFFFF},  // section flags
      {8192 + 112, 12345},  // next-block position of the newest block
      {4096 + 68, 7},       // application id in a block
  };
  for (const auto& [offset, value] : carried) {
    std::string bytes = valid_;
    Put(&bytes, offset, value);
    ExpectRefused(bytes, 1, "carried field");
  }
}

TEST_F(BadInputTest, GarbageArgumentsGiveCodesNotCrashes) {
  std::mt19937_64 rng(1);
  std::vector<uint8_t> buffer(4096);
  // The random shift spreads the addresses over all magnitudes. The section number starts at bit
  // 57 and bit 63 must be clear, so only about one unshifted value in 64 would name section 0 or
  // 1. A shift of 7 or more leaves section 0 and lets the later checks run.
  auto address = [&] { return rng() >> (rng() % 64); };
  ASSERT_EQ(db_.OpenDatabase(Path(), false), 1);
  for (int i = 0; i < 2000; ++i) {
    // Results up to 1 cover success and each refusal, as random input has no single right code.
    // The size stays below the 4096 bytes of the buffer.
    EXPECT_LE(db_.ReadRecord(address(), buffer.data(), rng() % 4096), 1);
    uint32_t seq = static_cast<uint32_t>(rng());
    uint8_t* block = nullptr;
    // Half of the section numbers exist (0 and 1) and half do not (2 and 3).
    int rc = db_.ReadBlock(static_cast<uint32_t>(rng() % 4), &seq, &block);
    EXPECT_LE(rc, 1);
    // Only a result of 1 hands out a block, which the caller must give back.
    if (rc == 1) {
      EXPECT_EQ(db_.FreeBlock(block), 1);
    }
  }
  // FreeBlock takes back what ReadBlock handed out; a foreign pointer and null get the same
  // refusal.
  EXPECT_EQ(db_.FreeBlock(buffer.data()), -62);
  EXPECT_EQ(db_.FreeBlock(nullptr), -62);
  uint8_t* block = nullptr;
  EXPECT_EQ(db_.ReadBlock(0, nullptr, &block), -52);
  db_.CloseDatabase(true, false, 0);

  // Updates that land write inside records only: the file keeps its size
  // and its structure.
  ASSERT_EQ(db_.OpenDatabase(Path(), true), 1);
  const size_t size = Bytes().size();
  for (int i = 0; i < 2000; ++i) {
    // Sizes up to 299 go past the 256-byte records of section 0 yet fit inside the 1000-byte ones
    // of section 1, so both outcomes are possible.
    EXPECT_LE(db_.UpdateRecord(address(), rng() % 300, buffer.data()), 1);
  }
  EXPECT_EQ(db_.CloseDatabase(true, false, 0), 1);
  EXPECT_EQ(Bytes().size(), size);
  // Opening again runs the structure checks on whatever the updates left behind.
  EXPECT_EQ(db_.OpenDatabase(Path(), true), 1) << db_.LastErrorMessage();
}

}  // namespace
}  // namespace vtx::engine
