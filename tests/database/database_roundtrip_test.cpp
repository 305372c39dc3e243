// Many records across many blocks and sections, the walk of a section, the
// one-writer lock, files beyond 4 GiB and the order of writes at close.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>

#include "engine/database/zdb_database.h"
#include "tests/database/database_test_util.h"

namespace vtx::engine {
namespace {

using dbtest::Get;
using dbtest::Pattern;
using zdb::BlockHeader;
using zdb::FileHeader;

// A few bytes of a file that may be too large to read whole.
std::string ReadAt(const std::string& path, uint64_t position, size_t size) {
  // A failed open or a short read gives back an empty string, and Get on that yields a zeroed
  // value, so a lost read shows up as zeros in the checks that follow.
  std::unique_ptr<platform::File> f;
  std::string bytes(size, '\0');
  if (platform::DefaultFileSystem().Open(path, platform::Disposition::kOpenExisting,
                                         platform::kFileRead, &f) != 0 ||
      f->ReadAt(bytes.data(), size, static_cast<int64_t>(position)) != static_cast<int64_t>(size)) {
    return {};
  }
  return bytes;
}

struct SectionPlan {
  uint32_t flags;
  uint64_t block_size, record_size;  // record size 0: sizes vary
  const char* title;
};

// The index here is also the section number, because SetUp adds the plans in this order to a new
// database. The "% 3" in Append and the size of order_ must follow the number of plans.
constexpr SectionPlan kPlans[] = {
    {zdb::kSectionRecordsCarryAddress, 64 * 1024, 1024, "devices"},
    {0, 8192, 0, "history"},
    {zdb::kSectionNoDiskCache, 512, 64, "small"},
};

// What is needed to rebuild a record's bytes: the contents are regenerated from seed and size
// rather than kept.
struct Stored {
  uint32_t section;
  uint32_t seed;
  uint64_t size;
};

class RoundTripTest : public dbtest::DatabaseTest {
 protected:
  void SetUp() override {
    Create();
    for (const SectionPlan& p : kPlans) {
      ASSERT_GE(db_.AddSection(p.flags, p.block_size, p.record_size, p.title), 0);
    }
  }

  // The bytes a read should return. In a section with the address flag the first 8 bytes of the
  // pattern give way to the record's own address, so records there need at least 8 bytes.
  std::vector<uint8_t> Expected(const Stored& s, uint64_t address) const {
    auto r = Pattern(s.size, s.seed);
    if (kPlans[s.section].flags & zdb::kSectionRecordsCarryAddress) {
      std::memcpy(r.data(), &address, 8);
    }
    return r;
  }

  void Append(int count, std::mt19937* rng) {
    for (int i = 0; i < count; ++i) {
      uint32_t section = (*rng)() % 3;
      uint64_t size = kPlans[section].record_size;
      // Sizes from 1 to 3000 bytes, well within the 7936 bytes an 8192-byte block has left after
      // its 256-byte header.
      if (size == 0) size = 1 + (*rng)() % 3000;
      Stored s{section, next_seed_++, size};
      auto r = Pattern(size, s.seed);
      // The plain pattern goes in even for "devices"; VerifyAll later expects the address in its
      // first 8 bytes, so the engine has to put it there.
      int64_t a = db_.AppendRecord(section, size, r.data());
      ASSERT_GT(a, 0) << db_.LastErrorMessage();
      records_[static_cast<uint64_t>(a)] = s;
      order_[section].push_back(static_cast<uint64_t>(a));
    }
  }

  void VerifyAll() {
    for (const auto& [address, s] : records_) {
      std::vector<uint8_t> back(s.size);
      ASSERT_EQ(db_.ReadRecord(address, back.data(), s.size), 1) << db_.LastErrorMessage();
      ASSERT_EQ(back, Expected(s, address)) << "record at " << address;
    }
  }

  std::map<uint64_t, Stored> records_;
  std::vector<uint64_t> order_[3];  // addresses in append order
  uint32_t next_seed_ = 1;
};

TEST_F(RoundTripTest, RecordsSurviveReopeningAndUpdates) {
  std::mt19937 rng(7);
  Append(1500, &rng);
  VerifyAll();
  // A 512-byte block holds (512 - 256) / 64 = 4 small records, so about 500 of the 1500 records
  // make some 125 blocks.
  EXPECT_GT(db_.BlockCount(2), 100u);
  EXPECT_GT(db_.BlockCount(1), 100u);
  ASSERT_EQ(Reopen(true), 1) << db_.LastErrorMessage();
  VerifyAll();
  Append(500, &rng);  // grows the reopened chains
  std::vector<uint64_t> addresses;
  for (const auto& [address, s] : records_) addresses.push_back(address);
  // Shuffled so that the updates jump between sections and blocks instead of following address
  // order.
  std::shuffle(addresses.begin(), addresses.end(), rng);
  for (size_t i = 0; i < addresses.size() / 3; ++i) {
    // A reference into the map: the new seed set here is what VerifyAll checks against afterwards.
    Stored& s = records_[addresses[i]];
    s.seed = next_seed_++;
    auto r = Expected(s, addresses[i]);
    ASSERT_EQ(db_.UpdateRecord(addresses[i], s.size, r.data()), 1) << db_.LastErrorMessage();
  }
  VerifyAll();
  uint64_t writes = db_.Info()->RecordWriteCounter;
  // Appends and updates both count: 1500 + 500 appends and 2000 / 3 = 666 updates give 2666.
  EXPECT_EQ(writes, 2000 + addresses.size() / 3);
  ASSERT_EQ(Reopen(false), 1) << db_.LastErrorMessage();
  VerifyAll();
  EXPECT_EQ(db_.Info()->RecordWriteCounter, writes);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(db_.FindSection(kPlans[i].title), i);
}

TEST_F(RoundTripTest, UpdatesNeverReadBlockHeaders) {
  std::mt19937 rng(11);
  Append(800, &rng);
  ASSERT_EQ(Reopen(true), 1);
  // The baseline is taken after the reopen, so reads made while opening do not count against the
  // updates.
  uint64_t reads = db_.DirectReads();
  for (const auto& [address, s] : records_) {
    auto r = Expected(s, address);
    ASSERT_EQ(db_.UpdateRecord(address, s.size, r.data()), 1);
  }
  EXPECT_EQ(db_.DirectReads(), reads) << "the block index answers every lookup";
}

TEST_F(RoundTripTest, WalkVisitsBlocksNewestToOldestOneReadEach) {
  std::mt19937 rng(3);
  Append(1200, &rng);
  for (bool reopen : {false, true}) {
    if (reopen) {
      ASSERT_EQ(Reopen(true), 1);
    }
    for (uint32_t section : {0u, 2u}) {  // fixed sizes: records can be found by position
      uint64_t size = kPlans[section].record_size;
      std::vector<uint64_t> seen;
      // 0xFFFFFFFF asks for the newest block; ReadBlock writes the sequence it actually read back
      // into seq.
      uint32_t seq = 0xFFFFFFFF, expected_seq = db_.BlockCount(section) - 1;
      uint64_t reads = db_.DirectReads();
      uint32_t blocks = 0;
      for (;;) {
        uint8_t* block = nullptr;
        uint64_t used = 0;
        int rc = db_.ReadBlock(section, &seq, &block, &used);
        ASSERT_GE(rc, 0) << db_.LastErrorMessage();
        if (rc == 0) break;
        ++blocks;
        ASSERT_EQ(seq, expected_seq);
        BlockHeader h = Get<BlockHeader>(std::string(block, block + 256), 0);
        // The unary plus hands the macro a plain value instead of a reference to a field inside
        // the header struct.
        EXPECT_EQ(+h.Sequence, seq);
        EXPECT_EQ(+h.Used, used) << "the buffer carries the live header";
        std::vector<uint64_t> in_block;
        // Used includes the 256-byte header, so it is compared with offsets from the block's
        // start. A full small block gives offsets 256, 320, 384 and 448.
        for (uint64_t off = 256; off + size <= used; off += size) {
          in_block.push_back(zdb::PackAddress(section, seq, off));
          // at() throws for an address that no append returned, so a stray record cannot slip
          // through as a default entry.
          const Stored& s = records_.at(in_block.back());
          ASSERT_EQ(std::memcmp(block + off, Expected(s, in_block.back()).data(), size), 0);
        }
        // Blocks arrive newest first but records within a block oldest first, so each block goes
        // in whole before those already seen.
        seen.insert(seen.begin(), in_block.begin(), in_block.end());
        EXPECT_EQ(db_.FreeBlock(block), 1);
        // Stepping below 0 would wrap to 0xFFFFFFFF, which means the newest block again, and the
        // walk would start over.
        if (seq == 0) break;
        --seq;
        --expected_seq;
      }
      EXPECT_EQ(seen, order_[section]) << "every record once, in append order";
      EXPECT_EQ(db_.DirectReads() - reads, blocks) << "one file read per block";
    }
  }
}

TEST_F(RoundTripTest, OneWriterAtATime) {
  ASSERT_EQ(Reopen(true), 1);
  ZDB_DataBaseEngine second, reader;
  EXPECT_EQ(second.OpenDatabase(Path(), true), -30);
  // The second engine lives in the same process, so the lock has to hold between two opens of the
  // file and not just between processes.
  EXPECT_EQ(second.LastOsError(), EWOULDBLOCK);
  EXPECT_NE(second.LastErrorMessage().find("already open for writing"), std::string::npos)
      << second.LastErrorMessage();
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(reader.OpenDatabase(Path(), false), 1) << "readers take no lock";

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZDB_DataBaseEngine other;
    // _exit skips destructors and the test framework's exit work, so the child does not close the
    // db_ it inherited; the result travels in the exit status.
    _exit(other.OpenDatabase(Path(), true) == -30 ? 0 : 1);
  }
  int status = 0;
  // Waiting also ensures that the child's inherited descriptors are gone before the release of the
  // lock is tested below.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process is refused too";

  db_.CloseDatabase(true, false, 0);
  EXPECT_EQ(second.OpenDatabase(Path(), true), 1) << "the lock goes with the close";
}

// Sections placed beyond 4 GiB in a sparse file: only headers and records
// are written, so the file takes a few kilobytes of disk.
TEST_F(RoundTripTest, PositionsBeyondFourGiB) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  // The fixture already added sections 0 to 2. This section's single 5 GiB block pushes the next
  // section past the 32-bit range.
  ASSERT_EQ(db_.AddSection(0, 5 * kGiB, 0, "huge"), 3);
  ASSERT_EQ(db_.AddSection(0, 4096, 0, "far"), 4);
  const uint64_t far_start = db_.SectionHeader(4).Position;
  ASSERT_GT(far_start, 5 * kGiB);
  std::map<int64_t, std::vector<uint8_t>> far;
  for (uint32_t i = 0; i < 40; ++i) {
    auto r = Pattern(1000 + i, i);
    int64_t a = db_.AppendRecord(4, r.size(), r.data());
    ASSERT_GT(a, 0) << db_.LastErrorMessage();
    far[a] = r;
  }
  auto low = Pattern(300, 99);
  int64_t low_address = db_.AppendRecord(3, low.size(), low.data());
  ASSERT_GT(low_address, 0);
  // Closed first, because the headers examined below are written at close.
  ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);

  std::string head = ReadAt(Path(), 0, 4096);
  auto fh = Get<FileHeader>(head, 0);
  // The end of file is a 64-bit little-endian field at offset 24, so its upper half is at 28. A
  // position cut to 32 bits would leave zero there.
  EXPECT_NE(Get<uint32_t>(head, 24 + 4), 0u) << "end of file has a high word";
  // The newest-block positions start at 768 with 8 bytes per section; section 4 has its upper half
  // at 768 + 32 + 4 = 804.
  EXPECT_NE(Get<uint32_t>(head, 768 + 4 * 8 + 4), 0u) << "so has the newest block of 'far'";
  EXPECT_EQ(static_cast<uint64_t>(platform::DefaultFileSystem().FileSize(Path())), fh.EndOfFile)
      << "a new block is allocated by writing its last bytes";
  BlockHeader newest = Get<BlockHeader>(ReadAt(Path(), fh.NewestBlock[4], 256), 0);
  EXPECT_GT(+newest.PreviousBlock, far_start);
  // Records of 1000 to 1039 bytes fit three to a block of 4096 - 256 = 3840 bytes, so 40 records
  // need 14 blocks, numbered 0 to 13.
  EXPECT_EQ(+newest.Sequence, 13u);

  ASSERT_EQ(db_.OpenDatabase(Path(), false), 1) << db_.LastErrorMessage();
  for (const auto& [address, r] : far) {
    std::vector<uint8_t> back(r.size());
    ASSERT_EQ(db_.ReadRecord(address, back.data(), back.size()), 1) << db_.LastErrorMessage();
    EXPECT_EQ(back, r);
  }
  std::vector<uint8_t> back(low.size());
  ASSERT_EQ(db_.ReadRecord(low_address, back.data(), back.size()), 1);
  EXPECT_EQ(back, low);
  uint32_t seq = 0xFFFFFFFF;
  uint8_t* block = nullptr;
  ASSERT_EQ(db_.ReadBlock(4, &seq, &block), 1);
  EXPECT_EQ(Get<BlockHeader>(std::string(block, block + 256), 0).Position, fh.NewestBlock[4]);
  db_.FreeBlock(block);
}

// The order of the engine's writes and syncs, seen from the file layer.
class WriteOrderTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("order.zdb"); }

  testing::ScopedStateDir state_;
  testing::TempDir dir_;
  dbtest::RecordingFs fs_;
  // Declared after fs_, whose address it takes, so the file layer is built before the engine and
  // outlives it.
  ZDB_DataBaseEngine db_{&fs_};
};

TEST_F(WriteOrderTest, DataIsSyncedBeforeTheHeadersThatNameIt) {
  ASSERT_EQ(db_.CreateDatabase(Path(), zdb::kApplicationId, 0), 1);
  ASSERT_EQ(db_.AddSection(0, 4096, 0, "a"), 0);
  ASSERT_EQ(db_.AddSection(0, 2048, 0, "b"), 1);
  ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);
  ASSERT_EQ(db_.OpenDatabase(Path(), true), 1);
  // Drops the writes of creating, adding sections and reopening, so that index 0 is the first
  // write of the appends.
  fs_.ops.clear();
  auto r = Pattern(700, 1);
  for (int i = 0; i < 30; ++i) ASSERT_GT(db_.AppendRecord(i % 2, r.size(), r.data()), 0);
  const size_t session_ops = fs_.ops.size();
  // Position 0 stands for the file header; the positions of the block headers are added while the
  // database is still open.
  std::vector<uint64_t> headers = {0};
  for (uint32_t s = 0; s < 2; ++s) {
    for (uint32_t q = 0; q < db_.BlockCount(s); ++q) {
      // A copy, since ReadBlock writes to the sequence it is given and the loop needs its own
      // counter intact.
      uint32_t seq = q;
      uint8_t* block = nullptr;
      ASSERT_EQ(db_.ReadBlock(s, &seq, &block), 1);
      headers.push_back(Get<BlockHeader>(std::string(block, block + 256), 0).Position);
      db_.FreeBlock(block);
    }
  }
  ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);

  auto touches_header = [&](const dbtest::RecordingFs::Op& op) {
    for (uint64_t h : headers) {
      // The file header area spans 4096 bytes and a block header 256. A write touches one when the
      // two half-open ranges overlap, even by a single byte.
      uint64_t end = h == 0 ? 4096 : h + 256;
      if (static_cast<uint64_t>(op.position) < end &&
          static_cast<uint64_t>(op.position) + op.size > h) {
        return true;
      }
    }
    return false;
  };
  // Until close there are record and allocation writes but no sync. A header on disk ahead of its
  // data could name records that are not there.
  for (size_t i = 0; i < session_ops; ++i) {
    EXPECT_EQ(fs_.ops[i].kind, 'w');
    EXPECT_FALSE(touches_header(fs_.ops[i])) << "write " << i << " at " << fs_.ops[i].position;
  }
  // Then: sync, every header, sync; the file header last.
  ASSERT_GE(fs_.ops.size(), session_ops + 3);
  EXPECT_EQ(fs_.ops[session_ops].kind, 's');
  EXPECT_EQ(fs_.ops.back().kind, 's');
  // Leaves out the two syncs that enclose the header writes.
  size_t header_writes = fs_.ops.size() - session_ops - 2;
  EXPECT_EQ(header_writes, headers.size()) << "each changed block header once, then the file's";
  for (size_t i = session_ops + 1; i + 1 < fs_.ops.size(); ++i) {
    EXPECT_TRUE(touches_header(fs_.ops[i])) << "write " << i << " at " << fs_.ops[i].position;
  }
  EXPECT_EQ(fs_.ops[fs_.ops.size() - 2].position, 0);
  EXPECT_EQ(fs_.ops[fs_.ops.size() - 2].size, 4096u);
}

TEST_F(WriteOrderTest, AFailedWriteClosesWithoutWritingHeaders) {
  // fail_write counts from arming. One 1500-byte record is already stored, so a second still fits
  // in the 4096-byte block (256 + 3000) and is write 1; a third does not, so write 2 allocates a
  // new block.
  struct Case {
    const char* what;
    int fail_write;
    int64_t short_by;
  } cases[] = {
      {"record write fails", 1, 0},
      {"record write is short", 1, 10},
      {"block allocation fails", 2, 0},
  };
  auto r = Pattern(1500, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs_.Delete(Path());
    ASSERT_EQ(db_.CreateDatabase(Path(), zdb::kApplicationId, 0), 1);
    ASSERT_EQ(db_.AddSection(0, 4096, 0, "a"), 0);
    int64_t kept = db_.AppendRecord(0, r.size(), r.data());
    ASSERT_EQ(db_.CloseDatabase(true, false, 0), 1);
    const std::string clean = testing::ReadFileOrEmpty(Path());
    ASSERT_EQ(db_.OpenDatabase(Path(), true), 1);
    // Armed after the open, so that the count starts with the appends. It runs down to 0 when the
    // write fails, which disarms it for the reopen below.
    fs_.fail_write = c.fail_write;
    fs_.short_by = c.short_by;
    int64_t rc = 0;
    for (int i = 0; i < 3 && rc >= 0; ++i) rc = db_.AppendRecord(0, r.size(), r.data());
    EXPECT_EQ(rc, -73);
    EXPECT_FALSE(db_.IsOpen());
    EXPECT_NE(db_.LastErrorMessage().find("closed without writing headers"), std::string::npos);
    // A short write comes back as a byte count and not as an error code, so EIO is expected just
    // where the write itself fails.
    if (c.short_by == 0) {
      EXPECT_EQ(db_.LastOsError(), EIO);
    }
    EXPECT_EQ(db_.CloseDatabase(true, false, 0), 0) << "already closed";
    std::string after = testing::ReadFileOrEmpty(Path());
    // Compares the file header area and the first block's header. Record bytes behind them may
    // differ, since a short write leaves part of its data in the file.
    EXPECT_EQ(after.substr(0, 4096 + 256), clean.substr(0, 4096 + 256));
    ASSERT_EQ(db_.OpenDatabase(Path(), true), 1) << "the lock went with the close";
    // The count is still that of the first session: the appends after the reopen never reached a
    // header.
    EXPECT_EQ(+db_.SectionHeader(0).RecordCount, 1u);
    std::vector<uint8_t> back(r.size());
    EXPECT_EQ(db_.ReadRecord(kept, back.data(), back.size()), 1);
    db_.CloseDatabase(true, false, 0);
  }
}

}  // namespace
}  // namespace vtx::engine
