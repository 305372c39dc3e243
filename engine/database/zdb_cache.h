// ZDB_Cache: whole database blocks kept in memory (and, optionally, spilled
// to ".tmp" files) so that repeated reads of a database opened for reading
// do not go to the file each time.  It is the base of ZDB_DataBaseEngine,
// which configures it on every open: both tiers off when the file is opened
// for writing, the memory tier alone when it is opened for reading.
//
// Sizes come from HKLM\Software\Orvane Labs\Quillmarch\Cache ("SizeMemory",
// "SizeDisk", megabytes; defaults 16 and 64).
//
// Threads: used only from the thread that uses the database engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/zdb_format.h"
#include "platform/files/files.h"

namespace vtx::engine {

inline constexpr const char* kCacheKey = "\\Software\\Orvane Labs\\Quillmarch\\Cache";

// Result codes of the cache.
inline constexpr int kCacheNoDiskRoom = -1060;    // a block larger than the disk tier
inline constexpr int kCacheNoMemoryRoom = -1065;  // a block larger than the memory tier
inline constexpr int kCacheOpenFailed = -1073;    // the database file cannot be opened
// A block header is short, or is not the header of that block of that
// section of this database (wrong place, section, sequence or id, a used
// count beyond the block or the file, a link that does not point back).
inline constexpr int kCacheHeaderShortRead = -1074;
// A block header cannot be read at its position, or no block of the section
// holds the position asked for.
inline constexpr int kCacheHeaderSeekFailed = -1075;
// The used part of the block is short or does not hold the bytes asked for.
inline constexpr int kCacheBlockShortRead = -1076;
inline constexpr int kCacheBlockSeekFailed = -1077;  // the block cannot be read
inline constexpr int kCacheBadConfiguration = -1085;
inline constexpr int kCacheMemoryTierOff = -1090;
inline constexpr int kCacheTempFileOpenFailed = -1056;

class CacheFile;  // the database file as the cache reads it (zdb_cache_file.h)

// One cached block.
struct CacheUnit {
  uint64_t BlockPosition = 0;
  uint32_t HitCount = 0;
  uint32_t HeldSize = 0;        // the block's used count when it was read
  uint8_t HeaderCurrent = 1;    // 0: re-read the header before the next use
  uint8_t InMemory = 1;         // 0: the data is in the unit's ".tmp" file
  uint8_t NoDisk = 0;           // never spilled to the disk tier
  std::vector<uint8_t> Buffer;  // the used part of the block, header first
  // The first 256 bytes of Buffer as a block header (null when on disk).
  const zdb::BlockHeader* Header() const;
  // What the header says, remembered so that units on disk (which hold no
  // buffer) can still be found and named.
  uint32_t Section = 0, Sequence = 0;
  uint64_t BlockSize = 0;
  uint64_t DatabaseId = 0;
};

class ZDB_Cache {
 public:
  // fs: the file system to use (the default one when null).
  explicit ZDB_Cache(platform::FileSystem* fs = nullptr);
  virtual ~ZDB_Cache();
  ZDB_Cache(const ZDB_Cache&) = delete;
  ZDB_Cache& operator=(const ZDB_Cache&) = delete;

  // Switches the tiers for one database file.  Returns memory + 2 * disk as
  // switched on, 0 when the cache is off, -1085 for an empty file name, a
  // database id of 0 or no section header table (the cache is then left as
  // it was).  section_headers: the engine's table of 64 current headers.
  int ConfigureCache(bool disk_tier, bool memory_tier, const std::string& cache_dir,
                     const std::string& file_name, uint64_t database_id,
                     const zdb::BlockHeader* section_headers);

  // Copies size bytes at file position `position` of section `section`
  // into buffer.  1: hit; 2: the block was loaded from the file; negative:
  // an error (the caller then reads the file itself).
  int CachedRead(uint64_t position, uint32_t section, size_t size, void* buffer);

  // After an append (remove false: the block's header may be stale) or an
  // update or a new block (remove true: the unit goes).  -1090 when the
  // memory tier is off, 0 when no unit holds the block, else 1.
  int DropUnit(uint32_t section, uint32_t sequence, bool remove);

  // Called by CloseDatabase.
  void CacheAfterClose();
  void ReleaseAllUnits();

  uint16_t SizeDisk() const { return size_disk_; }
  uint16_t SizeMemory() const { return size_memory_; }
  int64_t BytesInMemory() const { return bytes_in_memory_; }
  int64_t BytesOnDisk() const { return bytes_on_disk_; }
  size_t UnitCount() const { return units_.size(); }
  const CacheUnit* Unit(size_t i) const { return units_[i].get(); }
  bool MemoryTier() const { return memory_tier_; }
  bool DiskTier() const { return disk_tier_; }

 protected:
  platform::FileSystem& Fs() { return *fs_; }

 private:
  // (implementation detail; the cache's engineer may change these)
  int RefreshUnit(CacheUnit& unit, CacheFile& file, uint64_t end);
  int LoadUnit(uint64_t position, uint32_t section, uint64_t end, CacheFile& file,
               std::unique_ptr<CacheUnit>* out);
  void DiscardUnit(std::unique_ptr<CacheUnit>& unit);
  int MakeRoomInMemory(int64_t target);
  int MakeRoomOnDisk(int64_t target);
  bool ReleaseUnit(CacheUnit& unit, bool make_disk_room);
  bool SpillUnit(CacheUnit& unit);
  int LoadFromDisk(std::unique_ptr<CacheUnit>& unit);
  void RemoveUnitsOnDisk();
  void RegisterTempFiles();
  void FreeAllUnits();
  void Compact();
  std::string TempFileName(const CacheUnit& unit) const;
  int64_t MemoryLimit() const { return int64_t{size_memory_} * 1048576; }
  int64_t DiskLimit() const { return int64_t{size_disk_} * 1048576; }

  platform::FileSystem* fs_;
  std::vector<std::unique_ptr<CacheUnit>> units_;  // most recently used first
  std::string cache_dir_, file_name_;
  uint16_t size_disk_ = 64, size_memory_ = 16;
  uint64_t database_id_ = 0;
  const zdb::BlockHeader* section_headers_ = nullptr;
  int64_t bytes_on_disk_ = 0, bytes_in_memory_ = 0;
  bool disk_tier_ = false, memory_tier_ = false;
};

}  // namespace vtx::engine
