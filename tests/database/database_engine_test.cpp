// The engine's rules one by one: header fields, addresses, blocks, argument
// checks and result codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "engine/database/zdb_database.h"
#include "platform/datetime/datetime.h"
#include "tests/database/database_test_util.h"

namespace vtx::engine {
namespace {

using dbtest::Get;
using dbtest::HeaderAt;
using dbtest::Pattern;
using dbtest::Put;
using zdb::BlockHeader;
using zdb::FileHeader;

constexpr uint64_t kMiB = 1 << 20;
// Low 39 bits of a record address: the offset in its block, counted in units of 64 bytes. The
// block's sequence number takes the next 18 bits and the section starts at bit 57. Bit 63 stays
// clear, so an address returned as int64_t is positive and cannot be mistaken for an error code.
constexpr uint64_t kOffsetMask = (uint64_t{1} << 39) - 1;

class EngineTest : public dbtest::DatabaseTest {};

TEST_F(EngineTest, FreshDatabaseHeaderFields) {
  // The creation time and the id are taken from the clock inside Create, so the fixed clock is
  // needed just for that call. It is a local object and must be uninstalled before it goes out of
  // scope.
  platform::FixedClock clock(45000.25);
  platform::SetClockForTesting(&clock);
  Create();
  platform::SetClockForTesting(nullptr);
  const DB_Info* info = db_.Info();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(db_.IsOpen() && db_.Writable() && db_.Valid());
  EXPECT_EQ(info->SectionCount, 0u);
  EXPECT_EQ(info->EndOfFile, 4096u);
  EXPECT_EQ(info->Status, 0u);
  EXPECT_EQ(info->Flags, 0u);
  EXPECT_EQ(info->ApplicationId, zdb::kApplicationId);
  ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);

  std::string b = Bytes();
  ASSERT_EQ(b.size(), 4096u) << "a fresh database is its header alone";
  for (uint64_t off : {0, 4, 8}) EXPECT_EQ(Get<uint32_t>(b, off), 0x00030002u) << off;
  EXPECT_EQ(Get<uint32_t>(b, 16), 0u);
  EXPECT_EQ(Get<uint64_t>(b, 24), 4096u);
  // The length is given because the mark includes its terminating zero: 11 characters and the zero
  // make 12 bytes.
  EXPECT_EQ(b.substr(56, 12), std::string("Orvane Labs\0", 12));
  EXPECT_EQ(Get<uint32_t>(b, 68), zdb::kApplicationId);
  EXPECT_EQ(Get<double>(b, 48), 45000.25);
  // The id is the creation time plus 0..17 times 65536.
  double steps = (Get<double>(b, 120) - 45000.25) / 65536.0;
  EXPECT_GE(steps, 0);
  EXPECT_LE(steps, 17);
  // Only a whole number of steps equals its own floor. The comparison can be exact, since the time
  // and multiples of 65536 are held in a double without rounding.
  EXPECT_EQ(steps, std::floor(steps));
  EXPECT_EQ(b.substr(128, 64), std::string(64, '\0')) << "the title stays zero";
}

TEST_F(EngineTest, SectionHeaderReachesTheFileOnlyAtClose) {
  Create();
  ASSERT_EQ(db_.AddSection(0, kMiB, 0, "devices"), 0);
  // The engine's own view already counts the new block, 4096 + 1048576 = 1052672, while the file
  // still ends after its header.
  EXPECT_EQ(db_.Info()->EndOfFile, 4096 + kMiB);
  EXPECT_EQ(Bytes().size(), 4096u) << "nothing written before the close";
  ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);

  std::string b = Bytes();
  auto fh = Get<FileHeader>(b, 0);
  // The unary plus makes a temporary copy of the field. EXPECT_EQ takes its arguments by
  // reference, which cannot be bound to a field of a packed struct.
  EXPECT_EQ(+fh.SectionCount, 1u);
  EXPECT_EQ(+fh.EndOfFile, 4096 + kMiB);
  EXPECT_EQ(+fh.FirstBlock[0], 4096u);
  EXPECT_EQ(+fh.NewestBlock[0], 4096u);
  EXPECT_EQ(+fh.HeaderGeneration, 1u);
  BlockHeader h = HeaderAt(b, 4096);
  EXPECT_EQ(+h.RevisionTag, zdb::kRevision) << "the dirty mark never reaches the file";
  EXPECT_EQ(+h.SectionIndex, 0u);
  EXPECT_EQ(+h.BlockSize, kMiB);
  EXPECT_EQ(+h.Position, 4096u);
  // Used counts from the start of the block, header included, so an empty block has 256 and not 0.
  EXPECT_EQ(+h.Used, 256u);
  EXPECT_EQ(std::string(h.Title), "devices");
  // The block repeats the id of its file; a block whose id differs is refused at the open.
  EXPECT_EQ(std::memcmp(h.DatabaseId, fh.DatabaseId, 8), 0);
}

TEST_F(EngineTest, AddressesEncodeOffsetSequenceAndSection) {
  Create();
  ASSERT_EQ(db_.AddSection(0, kMiB, 0, "a"), 0);
  ASSERT_EQ(db_.AddSection(zdb::kSectionRecordsCarryAddress, kMiB, 1024, "b"), 1);
  auto rec = Pattern(1024, 1);
  int64_t first = db_.AppendRecord(1, 1024, rec.data());
  // The second record starts at 256 + 1024 = 1280, which is 20 units of 64. With section 1 and
  // block 0 its address is 2^57 + 20.
  int64_t second = db_.AppendRecord(1, 1024, rec.data());
  ASSERT_GT(first, 0);
  EXPECT_EQ(first & kOffsetMask, 4) << "offset 256";
  EXPECT_EQ((first >> 39) & 0x3FFFF, 0) << "block 0";
  EXPECT_EQ(first >> 57, 1) << "section 1";
  EXPECT_EQ(second & kOffsetMask, 20) << "offset 256 + 1024";
  // In a section with this flag the append writes the address into the first 8 bytes of the
  // caller's buffer. Both appends used the same buffer, so it now holds the second address.
  uint64_t stored = 0;
  std::memcpy(&stored, rec.data(), 8);
  EXPECT_EQ(stored, static_cast<uint64_t>(second)) << "the record carries its address";
  // Appends start at multiples of 64.
  EXPECT_EQ(db_.AppendRecord(0, 100, rec.data()) & kOffsetMask, 4);
  EXPECT_EQ(db_.AppendRecord(0, 100, rec.data()) & kOffsetMask, 6) << "356 rounds to 384";
}

// A 4096-byte block has room for 3840 bytes after its header, so the 5000-byte record cannot fit
// in any block of the usual size.
TEST_F(EngineTest, OversizedRecordGetsABlockOfItsOwn) {
  Create();
  ASSERT_EQ(db_.AddSection(0, 4096, 0, "s"), 0);
  auto small = Pattern(100, 1), big = Pattern(5000, 2);
  ASSERT_GT(db_.AppendRecord(0, small.size(), small.data()), 0);
  int64_t a = db_.AppendRecord(0, big.size(), big.data());
  ASSERT_GT(a, 0);
  EXPECT_EQ((a >> 39) & 0x3FFFF, 1);
  EXPECT_EQ(a & kOffsetMask, 4);
  EXPECT_EQ(+db_.SectionHeader(0).BlockSize, 5312u) << "5000 + 256 rounded up to 64";
  // Used keeps the exact end, 256 + 5000. Rounding happens when the next record looks for its
  // start: 5256 becomes 5312, the end of this block, so the next append opens block 2.
  EXPECT_EQ(+db_.SectionHeader(0).Used, 5256u);
  int64_t c = db_.AppendRecord(0, small.size(), small.data());
  EXPECT_EQ((c >> 39) & 0x3FFFF, 2);
  EXPECT_EQ(+db_.SectionHeader(0).BlockSize, 4096u) << "later blocks have the section's size";
  // Reading after a reopen shows that the block's unusual size is found again from the file.
  ASSERT_EQ(Reopen(false), 1);
  std::vector<uint8_t> back(big.size());
  ASSERT_EQ(db_.ReadRecord(a, back.data(), back.size()), 1);
  EXPECT_EQ(back, big);
}

// A record size of 0 stands for records of any size, and other sizes must be multiples of 64.
// Blocks have at least 512 bytes. A title has at most 63 characters, which leaves room for a
// terminator in 64.
TEST_F(EngineTest, AddSectionRefusesBadArguments) {
  struct Case {
    uint64_t block_size, record_size;
    size_t title_length;
    int expected;
  } cases[] = {
      {4096, 100, 1, -1},
      {4096, 0, 1, 0},
      {511, 0, 1, -2},
      {512, 0, 1, 0},
      {uint64_t{1} << 46, 0, 1, -2},
      {4096, 0, 63, 0},
      {4096, 0, 64, -3},
  };
  Create();
  int added = 0;
  for (const Case& c : cases) {
    int rc = db_.AddSection(0, c.block_size, c.record_size, std::string(c.title_length, 'x'));
    // Expected 0 marks success here, but AddSection returns the index of the new section. The
    // three good cases must give 0, 1 and 2, which also shows that a refused call uses up no
    // index.
    EXPECT_EQ(rc, c.expected == 0 ? added : c.expected)
        << c.block_size << " " << c.record_size << " " << c.title_length;
    if (c.expected == 0) ++added;
  }
  while (added < 64) ASSERT_EQ(db_.AddSection(0, 512, 0, "t"), added++);
  // Indexes 0 to 63 are taken, so this is the 65th section.
  EXPECT_EQ(db_.AddSection(0, 512, 0, "t"), -4);
  EXPECT_TRUE(db_.Info()->Flags & 4) << "section table full";
  ASSERT_EQ(Reopen(true), 1);
  EXPECT_EQ(db_.Info()->SectionCount, 64u);
  db_.CloseDatabase(true, false, 0);
  EXPECT_EQ(db_.AddSection(0, 4096, 0, "late"), -7) << "nothing open";
}

TEST_F(EngineTest, FindSectionComparesTheFirst64Characters) {
  Create();
  std::string long_title(63, 'L');
  ASSERT_EQ(db_.AddSection(0, 4096, 0, "devices"), 0);
  ASSERT_EQ(db_.AddSection(0, 4096, 0, long_title), 1);
  ASSERT_EQ(db_.AddSection(0, 4096, 0, "devices"), 2);
  // Titles need not be unique. The third section shares this one and is reached by its index 2,
  // not by title.
  EXPECT_EQ(db_.FindSection("devices"), 0) << "the first match wins";
  EXPECT_EQ(db_.FindSection(long_title), 1);
  // A title that is merely the start of another one does not match.
  EXPECT_EQ(db_.FindSection("device"), -6);
  EXPECT_EQ(db_.FindSection(""), -6);
  db_.CloseDatabase(true, false, 0);
  EXPECT_EQ(db_.FindSection("devices"), -5);
}

// The three revisions at offsets 0, 4 and 8 act separately. A newer write revision takes away
// writing, and a newer writer revision is just noted in the flags.
TEST_F(EngineTest, NewerWriteRevisionOpensReadOnly) {
  Create();
  ASSERT_EQ(db_.AddSection(0, 4096, 0, "s"), 0);
  auto rec = Pattern(64, 1);
  int64_t a = db_.AppendRecord(0, 64, rec.data());
  db_.CloseDatabase(true, false, 0);
  std::string b = Bytes();
  Put<uint32_t>(&b, 8, 0x00030003);
  testing::WriteFile(Path(), b);

  // The open succeeds although writing was asked for and is not granted, so a caller has to look
  // at Writable() and not just at the result.
  ASSERT_EQ(db_.OpenDatabase(Path(), true), 1);
  EXPECT_FALSE(db_.Writable());
  EXPECT_EQ(db_.Info()->Flags & 3, 3u);
  // Each writing call refuses with a code of its own, while reading still works below.
  EXPECT_EQ(db_.AppendRecord(0, 64, rec.data()), -101);
  EXPECT_EQ(db_.UpdateRecord(a, 64, rec.data()), -110);
  EXPECT_EQ(db_.WriteUserHeader(rec.data(), 64), -130);
  EXPECT_EQ(db_.AddSection(0, 4096, 0, "t"), -7);
  std::vector<uint8_t> back(64);
  EXPECT_EQ(db_.ReadRecord(a, back.data(), 64), 1);
  EXPECT_EQ(db_.CloseDatabase(true, false, 0), 1);
  EXPECT_EQ(Bytes(), b) << "a read-only database is never written";

  // The write revision goes back to the current one first, so that the raised writer revision is
  // the single difference.
  Put<uint32_t>(&b, 8, 0x00030002);
  Put<uint32_t>(&b, 0, 0x00030003);
  testing::WriteFile(Path(), b);
  ASSERT_EQ(db_.OpenDatabase(Path(), true), 1);
  EXPECT_TRUE(db_.Writable()) << "a newer writer alone does not forbid writing";
  EXPECT_EQ(db_.Info()->Flags, 8u);
}

TEST_F(EngineTest, ReadBlockOfAnEmptyNewestBlockReturnsZero) {
  Create();
  ASSERT_EQ(db_.AddSection(0, 1024, 256, "s"), 0);
  auto rec = Pattern(256, 1);
  // Three records fill block 0 and the fourth goes to block 1. The helper then adds block 2
  // without records, directly in the bytes of the file.
  for (int i = 0; i < 4; ++i) ASSERT_GT(db_.AppendRecord(0, 256, rec.data()), 0);
  db_.CloseDatabase(true, false, 0);
  std::string b = Bytes();
  dbtest::AddEmptyBlock(&b, 0);
  testing::WriteFile(Path(), b);

  ASSERT_EQ(db_.OpenDatabase(Path(), false), 1) << db_.LastErrorMessage();
  // 0xFFFFFFFF asks for the newest block. ReadBlock replaces it with the real sequence number,
  // even when it returns 0 and hands out no block.
  uint32_t seq = 0xFFFFFFFF;
  uint8_t* block = nullptr;
  EXPECT_EQ(db_.ReadBlock(0, &seq, &block), 0);
  EXPECT_EQ(seq, 2u) << "the newest sequence is filled in";
  EXPECT_EQ(block, nullptr);
  seq = 1;
  uint64_t size = 0;
  ASSERT_EQ(db_.ReadBlock(0, &seq, &block, &size), 1);
  // The size is the used part, a 256-byte header and one record of 256, not the 1024 bytes of the
  // block.
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(db_.FreeBlock(block), 1);
  EXPECT_EQ(db_.FreeBlock(block), -62) << "given back twice";
  seq = 3;
  EXPECT_EQ(db_.ReadBlock(0, &seq, &block), -53);
}

// In block 0 of section 0 the records start at 256 and 512 and the used part ends at 768; in
// section 1 it ends at 356. The used part is checked before the record size: 257 bytes at f1 end
// at 769 and give -113, while at f0 they end at 513, still in the used part, and give -114. Adding
// 1 to an address moves it by 64 bytes, into the middle of a record.
TEST_F(EngineTest, UpdatesAreCheckedAndFailuresWriteNothing) {
  Create();
  ASSERT_EQ(db_.AddSection(0, 4096, 256, "fixed"), 0);
  ASSERT_EQ(db_.AddSection(0, 4096, 0, "any"), 1);
  auto rec = Pattern(256, 1);
  int64_t f0 = db_.AppendRecord(0, 256, rec.data());
  int64_t f1 = db_.AppendRecord(0, 256, rec.data());
  int64_t v0 = db_.AppendRecord(1, 100, rec.data());
  ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);
  const std::string before = Bytes();

  struct Case {
    const char* what;
    uint64_t address, size;
    int expected;
  } cases[] = {
      {"past the used part", static_cast<uint64_t>(f1), 257, -113},
      {"past the used part (any size)", static_cast<uint64_t>(v0), 101, -113},
      {"larger than the record", static_cast<uint64_t>(f0), 257, -114},
      {"between records", static_cast<uint64_t>(f0) + 1, 64, -115},
      {"over the block header", zdb::PackAddress(1, 0, 0), 64, -115},
      {"no such section", zdb::PackAddress(2, 0, 256), 64, -112},
      {"no such block", zdb::PackAddress(0, 1, 256), 64, -13},
      {"bit 63 set", static_cast<uint64_t>(f0) | (uint64_t{1} << 63), 64, -112},
  };
  ASSERT_EQ(db_.OpenDatabase(Path(), true), 1);
  for (const Case& c : cases) {
    EXPECT_EQ(db_.UpdateRecord(c.address, c.size, rec.data()), c.expected) << c.what;
  }
  EXPECT_EQ(db_.UpdateRecord(f0, 256, nullptr), -113);
  EXPECT_EQ(db_.CloseDatabase(true, false, 0), 1);
  // This was a session opened for writing and closed with a flush, so the refusals must not have
  // marked anything as changed.
  EXPECT_EQ(Bytes(), before) << "refused updates write nothing";

  ASSERT_EQ(db_.OpenDatabase(Path(), true), 1);
  auto other = Pattern(256, 9);
  ASSERT_EQ(db_.UpdateRecord(f1, 256, other.data()), 1);
  ASSERT_EQ(db_.UpdateRecord(v0, 64, other.data()), 1) << "a shorter update of a record";
  ASSERT_EQ(Reopen(false), 1);
  std::vector<uint8_t> back(256);
  ASSERT_EQ(db_.ReadRecord(f1, back.data(), 256), 1);
  EXPECT_EQ(back, other);
  // The neighbour of the updated record must keep its bytes.
  ASSERT_EQ(db_.ReadRecord(f0, back.data(), 256), 1);
  EXPECT_EQ(back, rec);
  // Three appends and two accepted updates. The refused ones do not count, and the counter carries
  // over from one session to the next.
  EXPECT_EQ(db_.Info()->RecordWriteCounter, 5u);
}

// The record starts at 256 and the used part ends at 356, so 100 bytes can be read and 101 cannot.
// Address 0 would be the header of the first block, so it is never a record. The offset of 2^44
// bytes is 2^38 units and fits in an address, so the refusal has to come from the comparison with
// the used part.
TEST_F(EngineTest, ReadRecordChecksItsAddress) {
  Create();
  ASSERT_EQ(db_.AddSection(0, 4096, 0, "s"), 0);
  auto rec = Pattern(100, 1);
  int64_t a = db_.AppendRecord(0, 100, rec.data());
  std::vector<uint8_t> back(200);
  struct Case {
    const char* what;
    uint64_t address, size;
    int expected;
  } cases[] = {
      {"zero", 0, 8, -42},
      {"negative", uint64_t{1} << 63, 8, -42},
      {"no such section", zdb::PackAddress(1, 0, 256), 8, -43},
      {"no such block", zdb::PackAddress(0, 7, 256), 8, -13},
      {"past the used part", static_cast<uint64_t>(a), 101, -44},
      {"offset far beyond the block", zdb::PackAddress(0, 0, uint64_t{1} << 44), 1, -44},
      {"the whole record", static_cast<uint64_t>(a), 100, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db_.ReadRecord(c.address, back.data(), c.size), c.expected) << c.what;
  }
  EXPECT_EQ(db_.ReadRecord(a, nullptr, 8), -42);
  db_.CloseDatabase(true, false, 0);
  EXPECT_EQ(db_.ReadRecord(a, back.data(), 8), -40) << "nothing open";
}

TEST_F(EngineTest, UserHeaderRoundTripAndLimits) {
  Create();
  auto data = Pattern(2560, 3);
  EXPECT_EQ(db_.WriteUserHeader(data.data(), 2561), -132);
  EXPECT_EQ(db_.WriteUserHeader(data.data(), -1), -132);
  ASSERT_EQ(db_.WriteUserHeader(data.data(), 2560), 1);
  EXPECT_EQ(db_.SetApplicationId(0x1234), 1);
  ASSERT_EQ(Reopen(false), 1);
  EXPECT_EQ(db_.Info()->ApplicationId, 0x1234u);
  // A refusal here is 0 and not a negative code, unlike the other calls in this test.
  EXPECT_EQ(db_.SetApplicationId(7), 0) << "opened for reading";
  std::vector<uint8_t> back(2560);
  EXPECT_EQ(db_.ReadUserHeader(back.data(), 2561), -137);
  ASSERT_EQ(db_.ReadUserHeader(back.data(), 2560), 1);
  EXPECT_EQ(back, data);
  // The user header lies inside the 4096-byte file header, from 1280 up to 3840. That is where the
  // limit of 2560 bytes comes from.
  EXPECT_EQ(Bytes().substr(1280, 2560), std::string(data.begin(), data.end()));
  db_.CloseDatabase(true, false, 0);
  EXPECT_EQ(db_.ReadUserHeader(back.data(), 8), -135);
  EXPECT_EQ(db_.WriteUserHeader(back.data(), 8), -130);
}

// Close tells three outcomes apart: 0 with nothing open, 1 after a normal close and 2 when the
// flush was skipped.
TEST_F(EngineTest, OpenCreateAndCloseResults) {
  EXPECT_EQ(db_.OpenDatabase(Path(), false), -30);
  EXPECT_EQ(db_.LastOsError(), ENOENT);
  EXPECT_NE(db_.LastErrorMessage().find("test.zdb"), std::string::npos);
  EXPECT_EQ(db_.CloseDatabase(true, false, 0), 0) << "nothing open";
  Create();
  // The file exists as well, but the open database is noticed first: -15 here, and -16 for the
  // same call after the close.
  EXPECT_EQ(db_.CreateDatabase(Path(), zdb::kApplicationId, 0), -15);
  EXPECT_EQ(db_.OpenDatabase(Path(), true), -25);
  EXPECT_EQ(db_.CloseDatabase(true, true, 0), 2);
  EXPECT_EQ(db_.CreateDatabase(Path(), zdb::kApplicationId, 0), -16) << "the file exists";
  // The file opens although its only close skipped the flush, so creating it has already put a
  // valid header on the disk.
  ASSERT_EQ(db_.OpenDatabase(Path(), true), 1);
  EXPECT_EQ(db_.CloseDatabase(false, false, 0), 1);

  ZDB_DataBaseEngine other;
  std::string second = dir_.File("second.zdb");
  ASSERT_EQ(other.CreateDatabase(second, zdb::kApplicationId, zdb::kCreateFirstBlockAt8192), 1);
  ASSERT_EQ(other.AddSection(0, 4096, 0, "s"), 0);
  EXPECT_EQ(+other.SectionHeader(0).Position, 8192u);
  other.CloseDatabase(true, false, 0);
  ASSERT_EQ(other.CreateDatabase(dir_.File("ro.zdb"), zdb::kApplicationId, zdb::kCreateReadOnly),
            1);
  EXPECT_FALSE(other.Writable());
  // Flag 1 alone: read-only by request. A newer write revision sets 2 as well.
  EXPECT_EQ(other.Info()->Flags, 1u);
}

TEST_F(EngineTest, SkippedFlushLeavesTheHeadersOfTheLastCleanClose) {
  Create();
  ASSERT_EQ(db_.AddSection(0, 4096, 0, "s"), 0);
  auto rec = Pattern(500, 1);
  int64_t kept = db_.AppendRecord(0, 500, rec.data());
  ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);
  const std::string clean = Bytes();
  ASSERT_EQ(db_.OpenDatabase(Path(), true), 1);
  // Records of 500 bytes start 512 apart, so a block holds seven. With the one already there, 21
  // records need three blocks, and the session both adds to block 0 and starts new ones.
  for (int i = 0; i < 20; ++i) ASSERT_GT(db_.AppendRecord(0, 500, rec.data()), 0);
  ASSERT_EQ(db_.CloseDatabase(true, true, 0), 2);
  std::string after = Bytes();
  // Compares the file header and the header of the first block. The bytes after them may differ,
  // as appended records can reach the file before a close.
  EXPECT_EQ(after.substr(0, 4096 + 256), clean.substr(0, 4096 + 256));
  ASSERT_EQ(db_.OpenDatabase(Path(), false), 1);
  // With the old headers in place the new blocks and records are not visible: one block and one
  // record, as at the last clean close.
  EXPECT_EQ(db_.BlockCount(0), 1u);
  EXPECT_EQ(+db_.SectionHeader(0).RecordCount, 1u);
  std::vector<uint8_t> back(500);
  EXPECT_EQ(db_.ReadRecord(kept, back.data(), 500), 1);
}

}  // namespace
}  // namespace vtx::engine
