/*
 * Exercises the block cache against database images built byte by byte, and at the end through the
 * real database engine. An image is filled with blocks and saved, then Open() hands its file name,
 * id and table of newest headers to a new cache, and Read() compares what the cache returns with
 * the image. A result of 2 means the block was loaded from the database file, 1 that a cached unit
 * served it, and a negative code that the caller gets nothing. Later tests shrink both tiers to
 * follow blocks into temp files and back.
 */
#include "engine/database/zdb_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/database/zdb_database.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using platform::Registry;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;
using zdb::BlockHeader;

constexpr uint64_t kId = 0xC0FFEE0000000001ull;  // high bit set: printed unsigned
constexpr uint64_t kMiB = 1048576;

// A database file built by hand: a file header area left zero, then blocks
// chained per section, every byte after a block header a function of its
// file position so that any range read can be checked against the image.
struct DbImage {
  explicit DbImage(std::string p) : path(std::move(p)) {}

  // Appends a block at the end of the image and returns its file position. The section's former
  // newest block gets a forward link, the new header a link back and the next sequence number. The
  // first block of a section keeps sequence 0 and PreviousBlock 0, and as the file header area
  // comes first, no block can sit at position 0.
  uint64_t AddBlock(uint32_t section, uint64_t block_size, uint64_t used, uint32_t flags = 0) {
    uint64_t pos = bytes.size();
    BlockHeader h{};
    h.RevisionTag = h.Revision2 = h.Revision3 = zdb::kRevision;
    h.SectionIndex = section;
    h.SectionFlags = flags;
    h.BlockSize = block_size;
    h.Position = pos;
    h.Used = used;
    std::memcpy(h.DatabaseId, &id, 8);
    // This is a reference into the table, so the old sequence and position must be read before the
    // new header overwrites the slot below. A BlockSize of zero means the section has no block
    // yet.
    BlockHeader& old = newest[section];
    if (old.BlockSize != 0) {
      h.Sequence = old.Sequence + 1;
      h.PreviousBlock = old.Position;
      At(old.Position).NextBlock = pos;
    }
    bytes.resize(pos + block_size);
    // With p * 7 alone the pattern would repeat every 256 bytes, and a read shifted by that much
    // would pass unnoticed. The p / 251 term breaks the repeat: positions 4352 and 4608 give 17
    // and 18 instead of twice 0.
    for (uint64_t p = pos + zdb::kBlockHeaderSize; p < pos + block_size; ++p) {
      bytes[p] = static_cast<char>((p * 7 + p / 251) & 0xFF);
    }
    std::memcpy(&bytes[pos], &h, sizeof h);
    newest[section] = h;
    return pos;
  }
  // The reference points into the string's buffer, so it must not be kept across AddBlock(), whose
  // resize can move the bytes.
  BlockHeader& At(uint64_t pos) { return *reinterpret_cast<BlockHeader*>(&bytes[pos]); }
  // A new used count in the file and, for a newest block, in the table.
  void SetUsed(uint64_t pos, uint64_t used) {
    At(pos).Used = used;
    uint32_t s = At(pos).SectionIndex;
    if (newest[s].Position == pos) newest[s].Used = used;
  }
  void Save() const { WriteFile(path, bytes); }
  std::string Bytes(uint64_t pos, size_t n) const { return bytes.substr(pos, n); }

  std::string path;
  uint64_t id = kId;
  std::string bytes = std::string(zdb::kFileHeaderSize, '\0');
  std::array<BlockHeader, zdb::kMaxSections> newest{};
};

class Cache : public ::testing::Test {
 protected:
  // Call this before Open(), since a cache already reports its sizes right after construction. A
  // failed ASSERT leaves only this helper, not the calling test.
  void SetSizes(int memory, int disk) {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kCacheKey, true));
    reg.WriteInteger("SizeMemory", memory);
    reg.WriteInteger("SizeDisk", disk);
  }
  // A cache for db_ with the memory tier on and the disk tier as asked.
  ZDB_Cache& Open(bool disk = false) {
    // Each call replaces the previous cache, so references returned by earlier calls become
    // invalid, and units and hit counts start afresh.
    cache_ = std::make_unique<ZDB_Cache>();
    // The result is a bit mask: 1 for the memory tier, 2 for the disk tier.
    int expect = disk ? 3 : 1;
    EXPECT_EQ(cache_->ConfigureCache(disk, true, disk ? tmp_.path() : "", db_.path, db_.id,
                                     db_.newest.data()),
              expect);
    return *cache_;
  }
  // Reads through the cache and checks the bytes against the image.
  int Read(uint64_t pos, uint32_t section, size_t n) {
    std::string got(n, '\0');
    int rc = cache_->CachedRead(pos, section, n, got.data());
    // On a refusal the buffer has no defined content, so the bytes are compared only after a
    // successful read.
    if (rc > 0) {
      EXPECT_EQ(got, db_.Bytes(pos, n)) << "at " << pos;
    }
    return rc;
  }
  // Rebuilds the name the cache is expected to give a temp file: the id in unsigned decimal, then
  // section and sequence, ending as in "_0-2.tmp" for section 0, block 2.
  std::string TempName(uint32_t section, uint32_t sequence) const {
    return tmp_.File(std::to_string(db_.id) + "_" + std::to_string(section) + "-" +
                     std::to_string(sequence) + ".tmp");
  }
  // Block positions held in memory, in list order.
  std::vector<uint64_t> InMemory() const {
    std::vector<uint64_t> out;
    // Units whose block lies in a temp file stay in the same list, so they have to be filtered out
    // here.
    for (size_t i = 0; i < cache_->UnitCount(); ++i) {
      if (cache_->Unit(i)->InMemory) out.push_back(cache_->Unit(i)->BlockPosition);
    }
    return out;
  }

  ScopedStateDir state_;
  // The order of declaration matters: db_ takes its path from dir_, and cache_, declared last, is
  // destroyed first, while the folders still exist.
  TempDir dir_, tmp_;
  DbImage db_{dir_.File("cached.zdb")};
  std::unique_ptr<ZDB_Cache> cache_;
};

TEST_F(Cache, SizesComeFromTheRegistry) {
  struct Case {
    const char* name;
    void (*setup)(const ScopedStateDir&);
    uint16_t memory, disk;
  };
  // Each size falls back on its own: with a string stored for SizeMemory the default 16 applies,
  // while the valid SizeDisk of 9 is still used.
  const Case cases[] = {
      {"no hive", [](const ScopedStateDir&) {}, 16, 64},
      {"both values",
       [](const ScopedStateDir&) {
         Registry reg;
         reg.OpenKey(kCacheKey, true);
         reg.WriteInteger("SizeMemory", 3);
         reg.WriteInteger("SizeDisk", 7);
       },
       3, 7},
      {"a value of the wrong type",
       [](const ScopedStateDir&) {
         Registry reg;
         reg.OpenKey(kCacheKey, true);
         reg.WriteString("SizeMemory", "5");
         reg.WriteInteger("SizeDisk", 9);
       },
       16, 9},
      {"unreadable hive",
       [](const ScopedStateDir& s) {
         mkdir((s.path() + "/registry").c_str(), 0700);
         WriteFile(s.HivePath(), "this is not a hive\n[[[\n");
       },
       16, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A state directory per case keeps the values written by one case from reaching the next.
    ScopedStateDir state;
    c.setup(state);
    ZDB_Cache cache;
    EXPECT_EQ(cache.SizeMemory(), c.memory);
    EXPECT_EQ(cache.SizeDisk(), c.disk);
    EXPECT_FALSE(cache.MemoryTier());
    EXPECT_FALSE(cache.DiskTier());
  }
  {
    ScopedStateDir state;
    ZDB_Cache cache;
    EXPECT_TRUE(Registry().KeyExists(kCacheKey)) << "the key is created when missing";
  }
}

TEST_F(Cache, TiersFollowTheConfiguration) {
  db_.AddBlock(0, 4096, 1024);
  db_.Save();
  // A plain file in the middle of a path makes the folder below it impossible to create, whatever
  // rights the test runs with.
  std::string not_a_dir = dir_.File("plain-file");
  WriteFile(not_a_dir, "x");
  // The disk tier depends on the memory tier: asking for disk alone gives 0. An empty or unusable
  // folder costs only the disk tier, so the result drops from 3 to 1.
  struct Case {
    bool disk, memory;
    std::string dir;
    int result;
  } cases[] = {
      {true, true, tmp_.path(), 3},  {true, true, "", 1},   {true, false, tmp_.path(), 0},
      {false, true, tmp_.path(), 1}, {false, false, "", 0}, {true, true, not_a_dir + "/sub", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + (c.disk ? " disk" : "") + (c.memory ? " memory" : ""));
    ZDB_Cache cache;
    EXPECT_EQ(cache.ConfigureCache(c.disk, c.memory, c.dir, db_.path, db_.id, db_.newest.data()),
              c.result);
    EXPECT_EQ(cache.MemoryTier(), (c.result & 1) != 0);
    EXPECT_EQ(cache.DiskTier(), (c.result & 2) != 0);
  }
  ZDB_Cache off;
  char byte;
  EXPECT_EQ(off.CachedRead(4096 + 300, 0, 1, &byte), kCacheMemoryTierOff);
  EXPECT_EQ(off.DropUnit(0, 0, true), kCacheMemoryTierOff);
}

TEST_F(Cache, FirstReadLoadsTheBlockLaterReadsHit) {
  uint64_t a0 = db_.AddBlock(0, 8192, 5000);
  uint64_t b0 = db_.AddBlock(1, 4096, 3000);
  uint64_t a1 = db_.AddBlock(0, 8192, 8192);
  uint64_t a2 = db_.AddBlock(0, 8192, 700);
  db_.Save();
  ZDB_Cache& cache = Open();

  EXPECT_EQ(Read(a2 + 300, 0, 100), 2);  // the newest block, from the table
  // 256 + 444 is 700, so this read ends exactly at the last used byte and must still be served.
  EXPECT_EQ(Read(a2 + 256, 0, 444), 1);
  EXPECT_EQ(Read(a0 + 4000, 0, 1000), 2);  // two steps back along the chain
  EXPECT_EQ(Read(a0 + 256, 0, 8), 1);
  EXPECT_EQ(Read(b0 + 2000, 1, 1000), 2);
  // The walk back to a0 passed over this block's header without caching the block, so its first
  // read is a load.
  EXPECT_EQ(Read(a1 + 8000, 0, 192), 2);
  EXPECT_EQ(Read(a0, 0, 256), 1);  // the header is part of the block
  ASSERT_EQ(cache.UnitCount(), 4u);
  // Memory is counted by used bytes, not block sizes: 16892 here, although the four blocks span
  // 28672 bytes in the file.
  EXPECT_EQ(cache.BytesInMemory(), 5000 + 3000 + 8192 + 700);
  EXPECT_EQ(cache.Unit(0)->BlockPosition, a0) << "a hit moves the unit to the front";
  // The load itself is not a hit; only the two later reads of a0 count.
  EXPECT_EQ(cache.Unit(0)->HitCount, 2u);
  EXPECT_EQ(cache.Unit(0)->HeldSize, 5000u);
  EXPECT_EQ(cache.Unit(1)->BlockPosition, a1);
  EXPECT_EQ(cache.Unit(1)->HitCount, 0u);

  // Bytes beyond a block's used part, or in no block of the section, are
  // not served: the caller reads the file itself.
  EXPECT_EQ(Read(a2 + 600, 0, 200), kCacheBlockShortRead);
  EXPECT_EQ(Read(a2 + 9000, 0, 8), kCacheHeaderSeekFailed);
  EXPECT_EQ(cache.UnitCount(), 4u);
}

TEST_F(Cache, ReadInABlockThatGrewReturnsTheNewBytes) {
  uint64_t pos = db_.AddBlock(0, 8192, 1024);
  db_.Save();
  ZDB_Cache& cache = Open();
  ASSERT_EQ(Read(pos + 256, 0, 512), 2);

  db_.SetUsed(pos, 4096);  // an append by a writer, flushed
  db_.Save();
  // Until the unit is told, its header counts as current: the new bytes
  // are not there.
  EXPECT_EQ(Read(pos + 2000, 0, 100), kCacheBlockShortRead);
  // With false as last argument the unit stays and only its header is marked stale; the next read
  // brings it up to date.
  EXPECT_EQ(cache.DropUnit(0, 0, false), 1);
  EXPECT_EQ(cache.Unit(0)->HeaderCurrent, 0);
  // 2000 + 2096 is 4096, the new used end. The result is 1, not 2, although the held part has to
  // grow from 1024 to 4096 bytes first.
  EXPECT_EQ(Read(pos + 2000, 0, 2096), 1);
  EXPECT_EQ(cache.Unit(0)->HeaderCurrent, 1);
  EXPECT_EQ(cache.Unit(0)->HeldSize, 4096u);
  EXPECT_EQ(cache.Unit(0)->Header()->Used, 4096u);
  EXPECT_EQ(cache.BytesInMemory(), 4096);
}

TEST_F(Cache, BadConfigurationLeavesTheCacheAsItWas) {
  uint64_t pos = db_.AddBlock(0, 4096, 2048);
  db_.Save();
  ZDB_Cache& cache = Open();
  ASSERT_EQ(Read(pos + 256, 0, 64), 2);
  struct Case {
    const char* name;
    std::string file;
    uint64_t id;
    const BlockHeader* table;
  } cases[] = {
      {"database id 0", db_.path, 0, db_.newest.data()},
      {"empty file name", "", db_.id, db_.newest.data()},
      {"no header table", db_.path, db_.id, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tiers are passed as off, so a call that applied part of its arguments before refusing
    // would show up as a lost memory tier or unit.
    EXPECT_EQ(cache.ConfigureCache(false, false, tmp_.path(), c.file, c.id, c.table),
              kCacheBadConfiguration);
    EXPECT_TRUE(cache.MemoryTier());
    EXPECT_EQ(cache.UnitCount(), 1u);
    EXPECT_EQ(Read(pos + 300, 0, 64), 1);
  }
}

// With SizeMemory 16, a 1 MiB block loaded into a full cache releases units
// of the older half of the list first, lowest hit counts first, and only
// then looks at the whole list with a doubled threshold.
TEST_F(Cache, MakingRoomReleasesTheOlderHalfFirstLowestHitsFirst) {
  std::vector<uint64_t> block;
  for (int i = 0; i < 17; ++i) block.push_back(db_.AddBlock(0, kMiB, kMiB));
  db_.Save();
  // After the hits the list runs from block 15 to block 0, so blocks 0 to 7 are the older half. In
  // the second case blocks 8 to 15 also have one hit but survive, because the older half already
  // gave room. In the last case no block of the older half qualifies, and the second pass releases
  // both 9 and 13 though one would do: a pass does not stop once enough is free.
  struct Case {
    const char* name;
    std::array<int, 16> hits;  // per block, given in block order
    std::set<int> released;
  } cases[] = {
      {"all hit once: the older half goes",
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {0, 1, 2, 3, 4, 5, 6, 7}},
      {"the older half, hit count at most 1 only",
       {2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {6, 7}},
      {"nothing in the older half: whole list, threshold 2",
       {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 3, 3, 3},
       {12}},
      {"the whole pass runs", {3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 2, 3, 3}, {9, 13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZDB_Cache& cache = Open();
    for (int i = 0; i < 16; ++i) ASSERT_EQ(Read(block[i] + 1000, 0, 8), 2);
    ASSERT_EQ(cache.BytesInMemory(), int64_t{16 * kMiB});
    // Hitting in block order keeps the list newest block first.
    for (int i = 0; i < 16; ++i) {
      for (int h = 0; h < c.hits[i]; ++h) ASSERT_EQ(Read(block[i] + 2000, 0, 8), 1);
    }
    // Sixteen blocks of 1 MiB fill the tier exactly, so this load is the one that forces the
    // release.
    ASSERT_EQ(Read(block[16] + 5000, 0, 8), 2);
    // The new block comes first, and the survivors keep their order from newest to oldest.
    std::vector<uint64_t> expect = {block[16]};
    for (int i = 15; i >= 0; --i) {
      if (!c.released.count(i)) expect.push_back(block[i]);
    }
    EXPECT_EQ(InMemory(), expect);
    EXPECT_EQ(cache.BytesInMemory(), int64_t(expect.size() * kMiB));
  }
}

TEST_F(Cache, DropUnitMarksOrRemoves) {
  uint64_t a = db_.AddBlock(0, 4096, 3000);
  uint64_t b = db_.AddBlock(1, 4096, 2000);
  db_.Save();
  ZDB_Cache& cache = Open();
  ASSERT_EQ(Read(a + 256, 0, 8), 2);
  ASSERT_EQ(Read(b + 256, 1, 8), 2);

  EXPECT_EQ(cache.DropUnit(0, 1, true), 0) << "no such block cached";
  EXPECT_EQ(cache.DropUnit(2, 0, false), 0);
  EXPECT_EQ(cache.DropUnit(1, 0, false), 1);
  EXPECT_EQ(cache.UnitCount(), 2u);
  EXPECT_EQ(cache.BytesInMemory(), 5000);
  EXPECT_EQ(Read(b + 256, 1, 8), 1) << "a stale header is re-read, the unit stays";

  EXPECT_EQ(cache.DropUnit(0, 0, true), 1);
  EXPECT_EQ(cache.UnitCount(), 1u);
  EXPECT_EQ(cache.BytesInMemory(), 2000);
  EXPECT_EQ(Read(a + 256, 0, 8), 2) << "a removed block is loaded again";
}

TEST_F(Cache, AfterCloseNoDiskUnitsGoAndTheOthersAreRefreshed) {
  uint64_t a = db_.AddBlock(0, 4096, 3000);
  uint64_t b = db_.AddBlock(1, 4096, 2000, zdb::kSectionNoDiskCache);
  db_.Save();
  ZDB_Cache& cache = Open();
  ASSERT_EQ(Read(a + 256, 0, 8), 2);
  ASSERT_EQ(Read(b + 256, 1, 8), 2);
  // Block b goes because its section flags forbid the disk cache; a stays with its 3000 bytes but
  // needs its header checked again before it is trusted for a read.
  cache.CacheAfterClose();
  ASSERT_EQ(cache.UnitCount(), 1u);
  EXPECT_EQ(cache.Unit(0)->BlockPosition, a);
  EXPECT_EQ(cache.Unit(0)->HeaderCurrent, 0);
  EXPECT_EQ(cache.BytesInMemory(), 3000);
  cache.ReleaseAllUnits();
  EXPECT_EQ(cache.UnitCount(), 0u);
  EXPECT_EQ(cache.BytesInMemory(), 0);
}

// Corrupt headers give an error, never a huge buffer or an endless walk.
TEST_F(Cache, CorruptHeadersAreRefused) {
  // Sound blocks have sequences 0, 1 and 2, and p[0] is reached by walking back from p[2] through
  // p[1], so damage in any of the three headers lies on the way. The link outside the file sits
  // just below 2^64: adding a header size of 256 to it would wrap to 246, so a plain end-of-range
  // sum would look valid.
  struct Case {
    const char* name;
    void (*corrupt)(DbImage&, const std::vector<uint64_t>&);
    bool newest;  // the corruption is in the table's header
  } cases[] = {
      {"link to itself",
       [](DbImage& d, const std::vector<uint64_t>& p) { d.At(p[1]).PreviousBlock = p[1]; }},
      {"link forward",
       [](DbImage& d, const std::vector<uint64_t>& p) { d.At(p[1]).PreviousBlock = p[2]; }},
      {"sequence does not fall by one",
       [](DbImage& d, const std::vector<uint64_t>& p) { d.At(p[1]).Sequence = 5; }},
      {"used beyond the block",
       [](DbImage& d, const std::vector<uint64_t>& p) { d.At(p[0]).Used = 8192; }},
      {"absurd sizes",
       [](DbImage& d, const std::vector<uint64_t>& p) {
         // Used equals BlockSize, so comparing these two finds nothing wrong; only a bound such as
         // the file size can refuse 2^62 bytes.
         d.At(p[0]).Used = d.At(p[0]).BlockSize = uint64_t{1} << 62;
       }},
      {"another database",
       [](DbImage& d, const std::vector<uint64_t>& p) { d.At(p[1]).DatabaseId[3] ^= 1; }},
      {"another section",
       [](DbImage& d, const std::vector<uint64_t>& p) { d.At(p[1]).SectionIndex = 1; }},
      {"link outside the file",
       [](DbImage& d, const std::vector<uint64_t>&) { d.newest[0].PreviousBlock = ~0ull - 9; }},
      {"newest used beyond the file",
       [](DbImage& d, const std::vector<uint64_t>&) {
         d.newest[0].Used = d.newest[0].BlockSize = uint64_t{1} << 40;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbImage db(dir_.File(std::string("corrupt.zdb")));
    std::vector<uint64_t> p;
    for (int i = 0; i < 3; ++i) p.push_back(db.AddBlock(0, 4096, 2048));
    c.corrupt(db, p);
    db.Save();
    ZDB_Cache cache;
    ASSERT_EQ(cache.ConfigureCache(false, true, "", db.path, db.id, db.newest.data()), 1);
    char buf[8];
    // The flag picks the newest block, whose header comes from the table, or the oldest one, which
    // needs the walk.
    EXPECT_LT(cache.CachedRead(c.newest ? p[2] + 300 : p[0] + 300, 0, 8, buf), 0);
    EXPECT_EQ(cache.UnitCount(), 0u);
  }
}

class CacheDisk : public Cache {
 protected:
  static constexpr uint64_t kUsed = 256 * 1024;
  void SetUp() override {
    SetSizes(1, 1);  // 1 MiB in memory, 1 MiB on disk: four blocks each
    // Used is 4096 less than the block size, so sizes taken from the whole block instead of its
    // used part would upset the byte counts below.
    for (int i = 0; i < 10; ++i) block_.push_back(db_.AddBlock(0, kUsed + 4096, kUsed));
    nodisk_ = db_.AddBlock(1, kUsed, kUsed, zdb::kSectionNoDiskCache);
    db_.Save();
  }
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    platform::DefaultFileSystem().FindFiles(tmp_.path(), "*.tmp", &names);
    return names;
  }
  std::vector<uint64_t> block_;
  uint64_t nodisk_ = 0;
};

TEST_F(CacheDisk, EvictedBlocksGoToTempFilesAndComeBack) {
  ZDB_Cache& cache = Open(true);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Read(block_[i] + 300, 0, 64), 2);
  ASSERT_EQ(cache.BytesOnDisk(), 0);
  ASSERT_EQ(Read(block_[4] + 300, 0, 64), 2);  // blocks 0 and 1 (the older half) go to disk
  EXPECT_EQ(cache.BytesOnDisk(), int64_t{2 * kUsed});
  EXPECT_EQ(cache.BytesInMemory(), int64_t{3 * kUsed});
  // A temp file holds the block's header and used bytes exactly as they stand in the database
  // file.
  EXPECT_EQ(ReadFileOrEmpty(TempName(0, 0)), db_.Bytes(block_[0], kUsed));
  EXPECT_EQ(ReadFileOrEmpty(TempName(0, 1)), db_.Bytes(block_[1], kUsed));

  EXPECT_EQ(Read(block_[0] + 1000, 0, 5000), 1) << "served from the disk tier";
  // A block is held in one tier at a time: coming back to memory removes its file and its share of
  // BytesOnDisk().
  EXPECT_FALSE(platform::DefaultFileSystem().Exists(TempName(0, 0)));
  EXPECT_EQ(cache.BytesOnDisk(), int64_t{kUsed});
  EXPECT_EQ(cache.BytesInMemory(), int64_t{4 * kUsed});
  EXPECT_EQ(cache.Unit(0)->BlockPosition, block_[0]);

  // The disk tier stays within its size however many blocks pass through.
  for (int round = 0; round < 2; ++round) {
    // Either 1 or 2 is right here, depending on whether the block is still in one of the tiers.
    for (int i = 0; i < 10; ++i) ASSERT_GT(Read(block_[i] + 300, 0, 64), 0);
  }
  EXPECT_LE(cache.BytesInMemory(), int64_t{kMiB});
  EXPECT_LE(cache.BytesOnDisk(), int64_t{kMiB});
  // Comparing the real files with the counter reveals both orphaned files and wrong accounting.
  EXPECT_EQ(int64_t(TempFiles().size() * kUsed), cache.BytesOnDisk());

  const CacheUnit* spilled = nullptr;
  for (size_t i = 0; i < cache.UnitCount() && !spilled; ++i) {
    if (!cache.Unit(i)->InMemory) spilled = cache.Unit(i);
  }
  ASSERT_NE(spilled, nullptr);
  // The name is built before DropUnit(), since the unit must not be used once it has been removed.
  std::string name = TempName(spilled->Section, spilled->Sequence);
  ASSERT_TRUE(platform::DefaultFileSystem().Exists(name));
  EXPECT_EQ(cache.DropUnit(spilled->Section, spilled->Sequence, true), 1);
  EXPECT_FALSE(platform::DefaultFileSystem().Exists(name)) << "removing a unit on disk";
  EXPECT_EQ(int64_t(TempFiles().size() * kUsed), cache.BytesOnDisk());

  ASSERT_EQ(Read(nodisk_ + 300, 1, 64), 2);
  for (int i = 0; i < 6; ++i) ASSERT_GT(Read(block_[i] + 300, 0, 64), 0);
  EXPECT_FALSE(platform::DefaultFileSystem().Exists(TempName(1, 0)))
      << "blocks of a no-disk section are never spilled";
}

TEST_F(CacheDisk, FilesLeftAtReleaseAreTakenUpAgain) {
  {
    ZDB_Cache& cache = Open(true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Read(block_[i] + 300, 0, 64), 2);
    ASSERT_EQ(Read(nodisk_ + 300, 1, 64), 2);
    // Releasing writes the blocks still in memory to temp files and leaves them there for a later
    // cache. The no-disk block gets none, hence three files from four units; the counter falls to
    // 0 because it covers only listed units.
    cache.ReleaseAllUnits();
    EXPECT_EQ(cache.UnitCount(), 0u);
    EXPECT_EQ(cache.BytesOnDisk(), 0);
  }
  EXPECT_EQ(TempFiles().size(), 3u);

  // Files that do not belong to this cache are left alone.
  std::string good = ReadFileOrEmpty(TempName(0, 2));
  // Returns a changed copy of a valid temp file. The sequence is set along with the fault so that
  // it agrees with the file name, and the entry fails for the intended reason alone.
  auto with = [&](void (*change)(BlockHeader&)) {
    std::string s = good;
    change(*reinterpret_cast<BlockHeader*>(s.data()));
    return s;
  };
  const std::pair<std::string, std::string> foreign[] = {
      {"1234_0-2.tmp", good},  // another database's name
      {TempName(0, 7), good},  // a name that does not match the header
      {TempName(0, 3), with([](BlockHeader& h) { h.Sequence = 3, h.DatabaseId[0] ^= 1; })},
      {TempName(0, 4), with([](BlockHeader& h) { h.Sequence = 4, h.RevisionTag = 0x00030003; })},
      {TempName(0, 5), with([](BlockHeader& h) { h.Sequence = 5, h.Used = kUsed * 2; })},
      {TempName(0, 6), good.substr(0, 200)},
      {TempName(0, 11), with([](BlockHeader& h) { h.Sequence = 11; })},  // above the newest
  };
  for (const auto& [name, bytes] : foreign) {
    WriteFile(name[0] == '/' ? name : tmp_.File(name), bytes);
  }

  // Configuring the new cache scans the folder and adopts the three matching files as units on
  // disk, with headers that count as stale until a read.
  ZDB_Cache& cache = Open(true);
  ASSERT_EQ(cache.UnitCount(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cache.Unit(i)->InMemory, 0);
    EXPECT_EQ(cache.Unit(i)->HeaderCurrent, 0);
    EXPECT_EQ(cache.Unit(i)->HeldSize, kUsed);
  }
  EXPECT_EQ(cache.BytesOnDisk(), int64_t{3 * kUsed});
  EXPECT_EQ(TempFiles().size(), 3u + std::size(foreign));

  EXPECT_EQ(Read(block_[2] + 9000, 0, 100), 1);
  EXPECT_EQ(cache.BytesOnDisk(), int64_t{2 * kUsed});
  EXPECT_EQ(cache.BytesInMemory(), int64_t{kUsed});
  EXPECT_EQ(cache.Unit(0)->HeaderCurrent, 1);

  // A new cache folder: the old one loses every ".tmp" file.
  TempDir other;
  // Block 2, already back in memory, survives the change of folder; the two units on disk go with
  // their files.
  EXPECT_EQ(cache.ConfigureCache(true, true, other.path(), db_.path, db_.id, db_.newest.data()), 3);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(cache.UnitCount(), 1u);
  EXPECT_EQ(cache.BytesOnDisk(), 0);
}

// A database open for reading serves repeated record reads from memory.
TEST_F(Cache, ReaderEngineReadsEachBlockOnce) {
  std::string path = dir_.File("engine.zdb");
  std::vector<uint64_t> addresses;
  {
    ZDB_DataBaseEngine db;
    ASSERT_EQ(db.CreateDatabase(path, zdb::kApplicationId, 0), 1);
    ASSERT_EQ(db.AddSection(0, 4096, 512, "records"), 0);
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> r(512, static_cast<uint8_t>(i));
      addresses.push_back(static_cast<uint64_t>(db.AppendRecord(0, 512, r.data())));
    }
    ASSERT_EQ(db.CloseDatabase(true, false, 0), 1);
  }
  ZDB_DataBaseEngine db;
  ASSERT_EQ(db.OpenDatabase(path, false), 1);
  EXPECT_TRUE(db.MemoryTier());
  for (int round = 0; round < 3; ++round) {
    // The first round may read the file directly while blocks are loaded; in later rounds this
    // count must not move.
    uint64_t direct = db.DirectReads();
    for (size_t i = 0; i < addresses.size(); ++i) {
      std::vector<uint8_t> got(512);
      ASSERT_EQ(db.ReadRecord(addresses[i], got.data(), got.size()), 1);
      EXPECT_EQ(got, std::vector<uint8_t>(512, static_cast<uint8_t>(i)));
    }
    if (round > 0) {
      EXPECT_EQ(db.DirectReads(), direct) << "round " << round;
    }
  }
  // 4096 less the 256-byte header leaves room for seven records, so twenty records fill blocks of
  // 7, 7 and 6.
  EXPECT_EQ(db.UnitCount(), 3u);  // seven records of 512 bytes to a 4096-byte block
  db.CloseDatabase(true, false, 0);
  EXPECT_EQ(db.UnitCount(), 0u);
}

}  // namespace
}  // namespace vtx::engine
