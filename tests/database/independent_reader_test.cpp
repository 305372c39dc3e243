// A reader of the database format written from docs/database-format.md
// alone: it takes the file's bytes at the documented offsets, without the
// engine's structs or read functions, and checks files the engine created,
// filled and closed.  It also checks the document's worked example byte by
// byte, so that the document and the engine cannot drift apart.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/database/zdb_database.h"
#include "platform/datetime/datetime.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;

// ---- the reader -----------------------------------------------------------

struct Bytes {
  std::string b;
  // Subtracts only after off is known to be inside, so a huge off + n cannot wrap round and pass.
  bool Has(uint64_t off, uint64_t n) const { return off <= b.size() && b.size() - off >= n; }
  // Lowest byte first, whatever the host's order: 02 00 03 00 gives 0x00030002. Past the end, at()
  // throws instead of reading stray memory.
  uint32_t U32(uint64_t off) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(off + i));
    return v;
  }
  // Low word first, as the format says.
  uint64_t U64(uint64_t off) const { return uint64_t{U32(off + 4)} << 32 | U32(off); }
  double F64(uint64_t off) const {
    uint64_t bits = U64(off);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  // Near the end of the file substr returns fewer than n bytes, which then fails a comparison with
  // a full-length string.
  std::string Raw(uint64_t off, size_t n) const { return b.substr(off, n); }
  // A field with no zero byte is returned whole, since find then gives npos.
  std::string Text(uint64_t off, size_t n) const {
    std::string s = Raw(off, n);
    return s.substr(0, s.find('\0'));
  }
  // "00 14 00 00" for checking the document's hex.
  std::string HexAt(uint64_t off, size_t n) const {
    std::string out;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
      // The cast keeps a byte such as 0xA4 from being sign-extended where char is signed.
      std::snprintf(two, sizeof two, "%02X", static_cast<uint8_t>(b.at(off + i)));
      if (i) out += ' ';
      out += two;
    }
    return out;
  }
};

// Decoded values, not a picture of the file: the order and padding here need not match the stored
// layout.
struct FileHead {
  uint32_t writer_revision, read_revision, write_revision, generation, section_count, flags;
  uint64_t end_of_file, record_writes;
  double last_write, created;
  std::string maker, database_id, title;
  uint32_t application_id;
  uint64_t first_block[64], newest_block[64];
};

// Reads up to offset 1280, the end of the second table, so the caller checks the file's size
// first.
FileHead ParseFileHead(const Bytes& f) {
  FileHead h{};
  h.writer_revision = f.U32(0);
  h.read_revision = f.U32(4);
  h.write_revision = f.U32(8);
  h.generation = f.U32(12);
  h.section_count = f.U32(16);
  h.flags = f.U32(20);
  h.end_of_file = f.U64(24);
  h.last_write = f.F64(32);
  h.record_writes = f.U64(40);
  h.created = f.F64(48);
  h.maker = f.Raw(56, 12);
  h.application_id = f.U32(68);
  h.database_id = f.Raw(120, 8);
  h.title = f.Raw(128, 64);
  // Two tables of 64 eight-byte entries, unused ones included: section 2 has its first block at
  // 272 and its newest at 784.
  for (int i = 0; i < 64; ++i) {
    h.first_block[i] = f.U64(256 + 8 * i);
    h.newest_block[i] = f.U64(768 + 8 * i);
  }
  return h;
}

struct BlockHead {
  uint32_t revision[3], sequence, section, flags;
  uint64_t block_size, record_count, position, record_size, used, previous, next;
  double last_change, created;
  std::string maker, database_id, title;
  uint32_t application_id;
};

// Offsets are relative to pos. The caller makes sure that 256 bytes are there.
BlockHead ParseBlockHead(const Bytes& f, uint64_t pos) {
  BlockHead h{};
  for (int i = 0; i < 3; ++i) h.revision[i] = f.U32(pos + 4 * i);
  h.sequence = f.U32(pos + 12);
  h.section = f.U32(pos + 16);
  h.flags = f.U32(pos + 20);
  h.block_size = f.U64(pos + 24);
  h.last_change = f.F64(pos + 32);
  h.record_count = f.U64(pos + 40);
  h.created = f.F64(pos + 48);
  h.maker = f.Raw(pos + 56, 12);
  h.application_id = f.U32(pos + 68);
  h.position = f.U64(pos + 72);
  h.record_size = f.U64(pos + 80);
  h.used = f.U64(pos + 88);
  h.previous = f.U64(pos + 104);
  h.next = f.U64(pos + 112);
  h.database_id = f.Raw(pos + 120, 8);
  h.title = f.Text(pos + 128, 64);
  return h;
}

// offset counts bytes from the start of the block, header included, so a record's offset is at
// least 256.
struct Address {
  uint64_t offset;
  uint32_t sequence, section;
  bool high_bit;
};

// Bits 0-38 hold the offset in units of 64 bytes, 39-56 the sequence, 57-62 the section.
// 0x8000000004 is thus offset 256 in block 1 of section 0.
Address Unpack(uint64_t a) {
  return {(a & ((uint64_t{1} << 39) - 1)) * 64, static_cast<uint32_t>(a >> 39 & 0x3FFFF),
          static_cast<uint32_t>(a >> 57 & 0x3F), (a >> 63) != 0};
}

// The explicit length keeps the closing zero, which is part of the 12-byte field.
const std::string kMaker("Orvane Labs\0", 12);
constexpr uint32_t kRev = 0x00030002;

// Follows section s from its newest block back to block 0, checking every
// documented chain rule on the way; returns the blocks oldest first.
std::vector<BlockHead> WalkChain(const Bytes& f, const FileHead& fh, uint32_t s) {
  std::vector<BlockHead> newest_first;
  uint64_t pos = fh.newest_block[s];
  for (;;) {
    SCOPED_TRACE("section " + std::to_string(s) + " block at " + std::to_string(pos));
    // Checked before parsing, so a bad link ends the walk with a failure, not an exception. The
    // 4096 limit also catches a link of 0.
    if (!f.Has(pos, 256) || pos < 4096) {
      ADD_FAILURE() << "block header outside the file";
      break;
    }
    BlockHead h = ParseBlockHead(f, pos);
    EXPECT_EQ(h.revision[0], kRev) << "the dirty mark reached the file";
    EXPECT_EQ(h.revision[1], kRev);
    EXPECT_EQ(h.revision[2], kRev);
    EXPECT_EQ(h.section, s);
    EXPECT_EQ(h.position, pos);
    EXPECT_EQ(h.maker, kMaker);
    EXPECT_EQ(h.database_id, fh.database_id);
    EXPECT_EQ(h.application_id, fh.application_id);
    EXPECT_GE(h.block_size, 512u);
    EXPECT_EQ(h.block_size % 64, 0u);
    EXPECT_GE(h.used, 256u);
    EXPECT_LE(h.used, h.block_size);
    EXPECT_LE(pos + h.block_size, fh.end_of_file);
    if (!newest_first.empty()) {
      // Sequences must fall by exactly one. This also ends the walk if the links form a loop.
      if (h.sequence + 1 != newest_first.back().sequence) {
        ADD_FAILURE() << "sequence " << h.sequence << " after " << newest_first.back().sequence;
        break;
      }
      EXPECT_EQ(h.next, newest_first.back().position) << "forward link";
      EXPECT_LT(pos, newest_first.back().position) << "blocks are allocated in order";
    } else {
      EXPECT_EQ(h.next, 0u) << "the newest block has no next block";
    }
    newest_first.push_back(h);
    if (h.sequence == 0) {
      EXPECT_EQ(h.previous, 0u);
      EXPECT_EQ(pos, fh.first_block[s]);
      break;
    }
    if (h.previous == 0) {
      ADD_FAILURE() << "the chain ends at block " << h.sequence;
      break;
    }
    pos = h.previous;
  }
  // Reversed so that the index equals the sequence, which the record checks use. After a break the
  // list is incomplete and this no longer holds.
  return {newest_first.rbegin(), newest_first.rend()};
}

// ---- engine side ------------------------------------------------------------

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClockForTesting(&clock_); }
  // Runs before the members are destroyed, so the clock is taken out while clock_ still exists.
  void TearDown() override { platform::SetClockForTesting(nullptr); }

  ScopedStateDir state_;
  std::string path_ = state_.path() + "/test.zdb";
  const double created_ = platform::EncodeDateTime(2025, 1, 1, 12, 0, 0);
  platform::FixedClock clock_{created_};
};

// seed is the record's index. As 31 is odd, records with indexes below 256 all start with
// different bytes, so a mix-up shows: record 0 starts with 0, record 1 with 31.
std::string Filled(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed * 31 + i * 7);
  return s;
}

// A record_size of 0 lets a section take records of any size. block_size is the usual size; a
// record that does not fit gets a larger block.
struct SectionSetup {
  uint32_t flags;
  uint64_t block_size, record_size;
  const char* title;
};

struct Scenario {
  const char* name;
  uint32_t creation_flags;
  std::vector<SectionSetup> sections;
  // (section, size) per append; a size of 0 closes and reopens the file.
  std::vector<std::pair<int, size_t>> appends;
};

class EngineFiles : public ReaderTest, public ::testing::WithParamInterface<Scenario> {};

// Every record the engine appended (and the few it updated) is found by the
// reader through the headers and chains alone, with the bytes it was given.
TEST_P(EngineFiles, ReadBackThroughTheFormatAlone) {
  const Scenario& sc = GetParam();
  ZDB_DataBaseEngine db;
  ASSERT_GE(db.CreateDatabase(path_, zdb::kApplicationId, sc.creation_flags), 0)
      << db.LastErrorMessage();
  for (const SectionSetup& s : sc.sections) {
    ASSERT_GE(db.AddSection(s.flags, s.block_size, s.record_size, s.title), 0);
  }
  // bytes is what the reader must find; the updates below change it too.
  struct Stored {
    int section;
    uint64_t address;
    std::string bytes;
  };
  std::vector<Stored> stored;
  std::map<int, uint64_t> appended;
  // Appends and updates both count; the file header must give the same total.
  uint64_t writes = 0;
  for (auto [section, size] : sc.appends) {
    if (size == 0) {
      ASSERT_EQ(db.CloseDatabase(true, false, 0), 1);
      ASSERT_GE(db.OpenDatabase(path_, true), 0) << db.LastErrorMessage();
      // A later session writes at a later time, yet the creation time checked below must stay
      // created_.
      clock_.AdvanceSeconds(60);
      continue;
    }
    std::string bytes = Filled(size, static_cast<int>(stored.size()));
    int64_t a = db.AppendRecord(section, size, bytes.data());
    // Zero is no record's address: the lowest offset, 256, already gives 4.
    ASSERT_GT(a, 0) << db.LastErrorMessage();
    stored.push_back({section, static_cast<uint64_t>(a), bytes});  // carries the address now
    ++appended[section];
    ++writes;
  }
  // Update every third record in place.
  for (size_t i = 0; i < stored.size(); i += 3) {
    std::string& b = stored[i].bytes;
    // The first 8 bytes stay as they are, because they hold the address in sections whose records
    // carry it. A 10-byte record changes in its last two bytes.
    for (size_t k = 8; k < b.size(); ++k) b[k] = static_cast<char>(~b[k]);
    ASSERT_EQ(db.UpdateRecord(stored[i].address, b.size(), b.data()), 1) << db.LastErrorMessage();
    ++writes;
  }
  const std::string user = "engine header bytes";
  ASSERT_EQ(db.WriteUserHeader(user.data(), static_cast<int64_t>(user.size())), 1);
  ASSERT_EQ(db.CloseDatabase(true, false, 0), 1);

  Bytes f{ReadFileOrEmpty(path_)};
  ASSERT_GE(f.b.size(), 4096u);
  FileHead fh = ParseFileHead(f);
  EXPECT_EQ(fh.writer_revision, kRev);
  EXPECT_EQ(fh.read_revision, kRev);
  EXPECT_EQ(fh.write_revision, kRev);
  EXPECT_EQ(fh.section_count, sc.sections.size());
  EXPECT_EQ(fh.flags, sc.creation_flags);
  EXPECT_EQ(fh.record_writes, writes);
  EXPECT_EQ(fh.maker, kMaker);
  EXPECT_EQ(fh.application_id, 0x00020219u);
  EXPECT_EQ(fh.title, std::string(64, '\0'));
  // The unused tail of the last block need not be in the file: the worked example has 4516 bytes
  // and an end of file of 5120.
  EXPECT_GE(fh.end_of_file, f.b.size()) << "the file never runs past its end of file";
  EXPECT_EQ(fh.created, created_);
  EXPECT_EQ(f.Raw(1280, user.size()), user);
  // The id is the creation time plus (r mod 18) x 65536 days.
  double id;
  std::memcpy(&id, fh.database_id.data(), 8);
  // Rounding finds the multiple: an id of created_ + 131072 gives 2. The last comparison needs a
  // tolerance, as the large sum loses low bits of the time.
  double days = std::round((id - created_) / 65536.0);
  EXPECT_GE(days, 0);
  EXPECT_LT(days, 18);
  EXPECT_NEAR(id - days * 65536.0, created_, 1e-6);

  uint64_t first = sc.creation_flags & 1 ? 8192 : 4096;
  std::vector<std::vector<BlockHead>> chains;
  for (uint32_t s = 0; s < 64; ++s) {
    if (s < fh.section_count) {
      ASSERT_NE(fh.first_block[s], 0u);
      chains.push_back(WalkChain(f, fh, s));
      // Stops before back() is called on a chain that may be empty, and before sequences are used
      // as indexes.
      ASSERT_FALSE(HasFailure()) << "section " << s;
      const BlockHead& current = chains.back().back();
      const SectionSetup& setup = sc.sections[s];
      EXPECT_EQ(current.title, setup.title);
      // Updates do not add to record_count, so the blocks' sum must equal the appends alone.
      uint64_t records = 0;
      for (const BlockHead& b : chains.back()) {
        EXPECT_EQ(b.flags, setup.flags);
        EXPECT_EQ(b.record_size, setup.record_size);
        EXPECT_EQ(b.title, setup.title);
        records += b.record_count;
      }
      EXPECT_EQ(records, appended[static_cast<int>(s)]);
    } else {
      EXPECT_EQ(fh.first_block[s], 0u) << "entry " << s;
      EXPECT_EQ(fh.newest_block[s], 0u) << "entry " << s;
    }
  }
  EXPECT_EQ(fh.first_block[0], first);

  // Blocks of all sections tile the file from the first block on, in order.
  std::map<uint64_t, uint64_t> extents;
  for (const auto& chain : chains) {
    for (const BlockHead& b : chain) extents[b.position] = b.block_size;
  }
  uint64_t at = first;
  for (auto [pos, size] : extents) {
    EXPECT_EQ(pos, at) << "blocks leave no gap and do not overlap";
    at = pos + size;
  }
  EXPECT_EQ(at, fh.end_of_file);

  // Last offset seen per section and block. stored is in append order, so offsets within a block
  // must rise.
  std::map<std::pair<int, uint32_t>, uint64_t> last_offset;
  for (const Stored& r : stored) {
    SCOPED_TRACE("record at address " + std::to_string(r.address));
    Address a = Unpack(r.address);
    EXPECT_FALSE(a.high_bit);
    ASSERT_EQ(a.section, static_cast<uint32_t>(r.section));
    ASSERT_LT(a.sequence, chains[a.section].size());
    const BlockHead& b = chains[a.section][a.sequence];
    const SectionSetup& setup = sc.sections[a.section];
    EXPECT_EQ(a.offset % 64, 0u);
    EXPECT_GE(a.offset, 256u);
    EXPECT_LE(a.offset + r.bytes.size(), b.used);
    if (setup.record_size) {
      EXPECT_EQ((a.offset - 256) % setup.record_size, 0u);
    }
    // 300 bytes and the header make 556, too much for a block of 512; rounded up to a multiple of
    // 64, the record's own block is 576 bytes. A record of 256 would just fit.
    if (r.bytes.size() + 256 > setup.block_size) {
      EXPECT_EQ(b.block_size, (r.bytes.size() + 256 + 63) / 64 * 64) << "a block of its own";
      EXPECT_EQ(a.offset, 256u);
    }
    auto key = std::make_pair(r.section, a.sequence);
    if (last_offset.count(key)) {
      EXPECT_GT(a.offset, last_offset[key]) << "appended upwards";
    }
    last_offset[key] = a.offset;
    std::string want = r.bytes;
    if (setup.flags & 1) {
      std::string self(8, '\0');
      for (int i = 0; i < 8; ++i) self[i] = static_cast<char>(r.address >> (8 * i));
      EXPECT_EQ(f.Raw(b.position + a.offset, 8), self) << "the record carries its address";
      // Needs records of at least 8 bytes; the sections with this flag use 128 and 192.
      want.replace(0, 8, self);
    }
    EXPECT_EQ(f.Raw(b.position + a.offset, want.size()), want);
  }
}

// The first scenario needs at least four blocks, as six 128-byte records fill 1024 bytes less the
// header. In the second, 255 and 257 lie on either side of the largest record a 512-byte block can
// hold. The third mixes three sections and reopens the file at its two {0, 0} entries. The last
// fits at most four records in a block.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, EngineFiles,
    ::testing::Values(
        Scenario{"FixedSizeAcrossBlocks",
                 0,
                 {{zdb::kSectionRecordsCarryAddress, 1024, 128, "Devices"}},
                 std::vector<std::pair<int, size_t>>(20, {0, 128})},
        Scenario{"AnySizeWithOversizedRecords",
                 0,
                 {{0, 512, 0, "Blobs"}},
                 {{0, 10}, {0, 64}, {0, 200}, {0, 300}, {0, 1000}, {0, 1}, {0, 255}, {0, 257}}},
        Scenario{"InterleavedSectionsOverSessions",
                 0,
                 {{zdb::kSectionRecordsCarryAddress, 768, 192, "Users"},
                  {zdb::kSectionNoDiskCache, 512, 0, "Events"},
                  {8, 1024, 64, "Monitors"}},
                 {{0, 192},
                  {1, 100},
                  {2, 64},
                  {0, 192},
                  {0, 192},
                  {0, 0},
                  {1, 400},
                  {0, 192},
                  {2, 64},
                  {1, 33},
                  {0, 0},
                  {1, 700},
                  {0, 192},
                  {2, 64}}},
        Scenario{"FirstBlockAt8192",
                 zdb::kCreateFirstBlockAt8192,
                 {{0, 512, 64, "Late"}},
                 std::vector<std::pair<int, size_t>>(10, {0, 64})}),
    [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });

// ---- the worked example of docs/database-format.md ------------------------

struct DocBytes {
  uint64_t offset;
  const char* hex;
};

// Each byte takes three characters, the last one two: "00 14 00 00" has 11, and 12 / 3 is 4 bytes.
// A failed ASSERT leaves this function, not the test that called it.
void ExpectBytes(const Bytes& f, const std::vector<DocBytes>& table) {
  for (const DocBytes& d : table) {
    size_t n = (std::strlen(d.hex) + 1) / 3;
    ASSERT_TRUE(f.Has(d.offset, n)) << "offset " << d.offset;
    EXPECT_EQ(f.HexAt(d.offset, n), d.hex) << "at offset " << d.offset;
  }
}

// Two records go into block 0, then a second session appends one that needs block 1; the bytes are
// checked after each close. Times and the id are not in the tables; the id in block 0 is compared
// with the file header's.
TEST_F(ReaderTest, WorkedExampleOfTheFormatDocument) {
  ZDB_DataBaseEngine db;
  ASSERT_GE(db.CreateDatabase(path_, 0x00020219, 0), 0) << db.LastErrorMessage();
  ASSERT_EQ(db.AddSection(0, 1024, 0, "Demo"), 0);
  std::string r1(64, '\x11'), r2(100, '\x22'), r3(700, '\x33');
  // Offset 256 is 4 units of 64; the next record starts at 320, which is 5.
  EXPECT_EQ(db.AppendRecord(0, r1.size(), r1.data()), 0x4);
  EXPECT_EQ(db.AppendRecord(0, r2.size(), r2.data()), 0x5);
  ASSERT_EQ(db.CloseDatabase(true, false, 0), 1);

  Bytes f{ReadFileOrEmpty(path_)};
  // 4096 + 256 + 64 + 100: the file ends with the last used byte.
  EXPECT_EQ(f.b.size(), 4516u);
  const std::string rev = "02 00 03 00 02 00 03 00 02 00 03 00";
  const std::string zero8 = "00 00 00 00 00 00 00 00";
  const std::string maker = "4F 72 76 61 6E 65 20 4C 61 62 73 00";
  // The strings behind the pointers must live through the call; the joined zeros are a temporary
  // that lasts until the end of this statement.
  ExpectBytes(f, {{0, rev.c_str()},
                  {12, "01 00 00 00"},
                  {16, "01 00 00 00"},
                  {20, "00 00 00 00"},
                  {24, "00 14 00 00 00 00 00 00"},
                  {40, "02 00 00 00 00 00 00 00"},
                  {56, maker.c_str()},
                  {68, "19 02 02 00"},
                  {256, "00 10 00 00 00 00 00 00"},
                  {264, zero8.c_str()},
                  {768, "00 10 00 00 00 00 00 00"},
                  {4096, rev.c_str()},
                  {4108, "00 00 00 00"},
                  {4112, "00 00 00 00"},
                  {4116, "00 00 00 00"},
                  {4120, "00 04 00 00 00 00 00 00"},
                  {4136, "02 00 00 00 00 00 00 00"},
                  {4152, maker.c_str()},
                  {4164, "19 02 02 00"},
                  {4168, "00 10 00 00 00 00 00 00"},
                  {4176, zero8.c_str()},
                  {4184, "A4 01 00 00 00 00 00 00"},
                  {4200, (zero8 + " " + zero8).c_str()},
                  {4224, "44 65 6D 6F 00"}});
  EXPECT_EQ(f.Raw(128, 64), std::string(64, '\0'));
  EXPECT_EQ(f.Raw(4216, 8), f.Raw(120, 8));
  EXPECT_EQ(f.Raw(4352, 64), r1);
  EXPECT_EQ(f.Raw(4416, 100), r2);

  ASSERT_GE(db.OpenDatabase(path_, true), 0) << db.LastErrorMessage();
  // Block 0 has used 420 bytes; from the next multiple of 64, 448, 700 more would reach 1148, past
  // 1024. So the record opens block 1, which sets bit 39, and again has offset 256.
  EXPECT_EQ(db.AppendRecord(0, r3.size(), r3.data()), 0x0000008000000004);
  ASSERT_EQ(db.CloseDatabase(true, false, 0), 1);

  f.b = ReadFileOrEmpty(path_);
  EXPECT_EQ(f.b.size(), 6144u);
  // The second session raises the value at 12. The newest block moves to 5120 while the first
  // stays 4096, and the two blocks point at each other.
  ExpectBytes(f, {{12, "02 00 00 00"},
                  {24, "00 18 00 00 00 00 00 00"},
                  {40, "03 00 00 00 00 00 00 00"},
                  {256, "00 10 00 00 00 00 00 00"},
                  {768, "00 14 00 00 00 00 00 00"},
                  {5120, rev.c_str()},
                  {5132, "01 00 00 00"},
                  {5136, "00 00 00 00"},
                  {5144, "00 04 00 00 00 00 00 00"},
                  {5160, "01 00 00 00 00 00 00 00"},
                  {5192, "00 14 00 00 00 00 00 00"},
                  {5208, "BC 03 00 00 00 00 00 00"},
                  {5224, "00 10 00 00 00 00 00 00"},
                  {5232, zero8.c_str()},
                  {4096, rev.c_str()},
                  {4136, "02 00 00 00 00 00 00 00"},
                  {4208, "00 14 00 00 00 00 00 00"}});
  EXPECT_EQ(f.Raw(5376, 700), r3);
  // The new block changes block 0's next link but not its used count.
  EXPECT_EQ(f.HexAt(4184, 8), "A4 01 00 00 00 00 00 00") << "block 0's used count";

  // The walk the document describes: block 1, then block 0.
  ASSERT_GE(db.OpenDatabase(path_, false), 0);
  // Asks for the newest block; ReadBlock puts the sequence it found into seq.
  uint32_t seq = 0xFFFFFFFF;
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  for (;;) {
    uint8_t* block = nullptr;
    uint64_t size = 0;
    if (db.ReadBlock(0, &seq, &block, &size) != 1) break;
    seen.emplace_back(seq, size);
    db.FreeBlock(block);
    // Compares before it counts down. Without the break, block 0 would leave 0xFFFFFFFF in seq and
    // the walk would start again at the newest.
    if (seq-- == 0) break;
  }
  // Sizes are the used bytes, not the block size: 256 + 700, and 256 + 64 + 100.
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint64_t>>{{1, 956}, {0, 420}}));
  db.CloseDatabase(true, false, 0);
}

}  // namespace
}  // namespace vtx::engine
