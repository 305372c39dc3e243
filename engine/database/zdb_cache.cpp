/*
 * Answers reads of a database file from a list of whole blocks, most recently used first. A hit is
 * loaded back if it was spilled, checked against the file if its header may be stale, and moved to
 * the front; a miss walks the section's chain of blocks and evicts others by hit count. Reads need
 * ConfigureCache to have switched the memory tier on, and both byte counters must follow each unit
 * that enters, leaves or changes tier.
 */
#include "engine/database/zdb_cache.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/database/zdb_cache_file.h"
#include "platform/registry/registry.h"

namespace vtx::engine {
namespace {

using zdb::BlockHeader;
using zdb::kBlockHeaderSize;

void ReadSize(const platform::Registry& reg, const char* name, uint16_t* out) {
  try {
    if (reg.ValueExists(name)) *out = static_cast<uint16_t>(reg.ReadInteger(name));
  } catch (const platform::RegistryError&) {
    // A value of another type keeps the default.
  }
}

// The subtraction cannot overflow, as block_position + block_size could. Position 4096 with size
// 1000 covers 4096 to 5095.
bool Contains(uint64_t block_position, uint64_t block_size, uint64_t position) {
  return position >= block_position && position - block_position < block_size;
}

}  // namespace

const BlockHeader* CacheUnit::Header() const {
  return Buffer.size() >= kBlockHeaderSize ? reinterpret_cast<const BlockHeader*>(Buffer.data())
                                           : nullptr;
}

ZDB_Cache::ZDB_Cache(platform::FileSystem* fs) : fs_(fs ? fs : &platform::DefaultFileSystem()) {
  try {
    platform::Registry reg;
    // Created when missing, except in a program that only reads (vtx-db
    // forbids registry writes): there the defaults stay.
    if (!reg.OpenKey(kCacheKey, true)) return;
    ReadSize(reg, "SizeMemory", &size_memory_);
    ReadSize(reg, "SizeDisk", &size_disk_);
  } catch (const platform::RegistryError&) {
    // An unreadable hive keeps the defaults.
  }
}

ZDB_Cache::~ZDB_Cache() {
  ReleaseAllUnits();
}

int ZDB_Cache::ConfigureCache(bool disk_tier, bool memory_tier, const std::string& cache_dir,
                              const std::string& file_name, uint64_t database_id,
                              const BlockHeader* section_headers) {
  if (file_name.empty() || database_id == 0 || !section_headers) return kCacheBadConfiguration;
  std::string dir = cache_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  // Old spill files must go before cache_dir_ changes, since TempFileName builds a unit's path
  // from the directory in force.
  if (dir != cache_dir_ && !cache_dir_.empty()) {
    RemoveUnitsOnDisk();
    std::vector<std::string> names;
    if (Fs().FindFiles(cache_dir_, "*.tmp", &names) == 0) {
      for (const std::string& name : names) Fs().Delete(cache_dir_ + name);
    }
  }
  disk_tier_ = disk_tier && memory_tier && !dir.empty();
  memory_tier_ = memory_tier;
  cache_dir_ = dir;
  file_name_ = file_name;
  database_id_ = database_id;
  if (disk_tier_ && Fs().CreateDirectories(cache_dir_, 0750) != 0) disk_tier_ = false;

  if (!memory_tier_) {
    FreeAllUnits();
    return 0;
  }
  // RegisterTempFiles checks spill files against this table. Only the pointer is kept, so the
  // table must outlive its use here.
  section_headers_ = section_headers;
  if (!cache_dir_.empty()) RegisterTempFiles();
  // CachedRead matches by position alone, so a unit of another database would answer with the
  // wrong bytes.
  for (auto& unit : units_) {
    if (unit->DatabaseId != database_id_) DiscardUnit(unit);
  }
  Compact();
  return 1 + (disk_tier_ ? 2 : 0);
}

int ZDB_Cache::CachedRead(uint64_t position, uint32_t section, size_t size, void* buffer) {
  if (!memory_tier_) return kCacheMemoryTierOff;
  if (size > std::numeric_limits<uint64_t>::max() - position) return kCacheBlockShortRead;
  uint64_t end = position + size;
  CacheFile file(Fs(), file_name_);

  auto it = std::find_if(units_.begin(), units_.end(), [&](const auto& u) {
    return Contains(u->BlockPosition, u->BlockSize, position);
  });
  if (it != units_.end()) {
    CacheUnit* unit = it->get();
    if (!unit->InMemory) {
      // Out of the list while it loads, so that making room cannot touch it.
      std::unique_ptr<CacheUnit> owned = std::move(*it);
      units_.erase(it);
      int rc = LoadFromDisk(owned);
      if (rc < 0) return rc;
      units_.insert(units_.begin(), std::move(owned));
    }
    int rc = RefreshUnit(*unit, file, end);
    // The loading branch invalidates the iterator when it erases and inserts; the unit itself
    // stays at its address, so it is found again by that.
    auto at =
        std::find_if(units_.begin(), units_.end(), [&](const auto& u) { return u.get() == unit; });
    if (rc < 0) {
      // A header that no longer fits the unit makes it worthless; bytes the
      // block does not hold are only the caller's problem.
      if (!unit->HeaderCurrent) {
        DiscardUnit(*at);
        Compact();
      }
      return rc;
    }
    std::memcpy(buffer, unit->Buffer.data() + (position - unit->BlockPosition), size);
    std::rotate(units_.begin(), at, at + 1);
    // Stops at the maximum, since wrapping to 0 would make the busiest unit look like the least
    // used.
    if (unit->HitCount != std::numeric_limits<uint32_t>::max()) ++unit->HitCount;
    return 1;
  }

  std::unique_ptr<CacheUnit> unit;
  int rc = LoadUnit(position, section, end, file, &unit);
  if (rc < 0) return rc;
  file.Close();
  // The new unit is not in the list yet, so it cannot be evicted itself. With 16 MB and a unit of
  // 1048576 bytes, the others must fit in 15728640.
  rc = MakeRoomInMemory(MemoryLimit() - int64_t{unit->HeldSize});
  if (rc < 0) return rc;
  bytes_in_memory_ += unit->HeldSize;
  std::memcpy(buffer, unit->Buffer.data() + (position - unit->BlockPosition), size);
  units_.insert(units_.begin(), std::move(unit));
  return 2;
}

// Reads a stale header again and compares it, then reads the data again if the request reaches
// past HeldSize. A failure with HeaderCurrent still 0 makes CachedRead discard the unit; a later
// failure leaves the old buffer in place.
int ZDB_Cache::RefreshUnit(CacheUnit& unit, CacheFile& file, uint64_t end) {
  if (!unit.HeaderCurrent) {
    BlockHeader h;
    int rc = file.ReadHeader(unit.BlockPosition, &h);
    if (rc < 0) return rc;
    // The block must still be the one cached: same place, section, sequence
    // and size, and it can only have grown.
    if (!file.Plausible(h, unit.BlockPosition, unit.Section, unit.DatabaseId) ||
        h.Sequence != unit.Sequence || h.BlockSize != unit.BlockSize || h.Used < unit.HeldSize) {
      return kCacheHeaderShortRead;
    }
    std::memcpy(unit.Buffer.data(), &h, kBlockHeaderSize);
    unit.HeaderCurrent = 1;
  }
  if (end - unit.BlockPosition <= unit.HeldSize) return 0;
  uint64_t used = unit.Header()->Used;
  if (end - unit.BlockPosition > used) return kCacheBlockShortRead;
  std::vector<uint8_t> data;
  int rc = file.ReadBlock(unit.BlockPosition, used, &data);
  if (rc < 0) return rc;
  // The difference must be taken before HeldSize changes: growing from 5000 to 9000 bytes adds
  // 4000.
  bytes_in_memory_ += static_cast<int64_t>(used) - int64_t{unit.HeldSize};
  unit.Buffer.swap(data);
  unit.HeldSize = static_cast<uint32_t>(used);
  return 0;
}

int ZDB_Cache::LoadUnit(uint64_t position, uint32_t section, uint64_t end, CacheFile& file,
                        std::unique_ptr<CacheUnit>* out) {
  if (section >= zdb::kMaxSections || !section_headers_) return kCacheHeaderShortRead;
  int rc = file.Open();
  if (rc < 0) return rc;
  // The walk starts from the engine's copy of the newest header and follows PreviousBlock. With
  // blocks of 1000 bytes at 9000, 6000 and 3000, position 6500 is found after one step back, while
  // 4500 lies in none and ends with -1075.
  BlockHeader h = section_headers_[section];
  if (!file.Plausible(h, h.Position, section, database_id_)) return kCacheHeaderShortRead;
  // Every step back must lower the sequence by one and end before the block
  // in hand begins, so a corrupt chain cannot loop and ends within the file.
  while (!Contains(h.Position, h.BlockSize, position)) {
    if (h.PreviousBlock == 0) return kCacheHeaderSeekFailed;
    BlockHeader previous;
    rc = file.ReadHeader(h.PreviousBlock, &previous);
    if (rc < 0) return rc;
    if (!file.Plausible(previous, h.PreviousBlock, section, database_id_) ||
        previous.Sequence + 1 != h.Sequence || previous.BlockSize > h.Position - h.PreviousBlock) {
      return kCacheHeaderShortRead;
    }
    h = previous;
  }
  if (end - h.Position > h.Used) return kCacheBlockShortRead;

  auto unit = std::make_unique<CacheUnit>();
  unit->NoDisk = (h.SectionFlags & zdb::kSectionNoDiskCache) ? 1 : 0;
  unit->BlockPosition = h.Position;
  unit->HeldSize = static_cast<uint32_t>(h.Used);
  unit->Section = section;
  unit->Sequence = h.Sequence;
  unit->BlockSize = h.BlockSize;
  unit->DatabaseId = database_id_;
  rc = file.ReadBlock(h.Position, h.Used, &unit->Buffer);
  if (rc < 0) return rc;
  *out = std::move(unit);
  return 0;
}

int ZDB_Cache::DropUnit(uint32_t section, uint32_t sequence, bool remove) {
  if (!memory_tier_) return kCacheMemoryTierOff;
  auto it = std::find_if(units_.begin(), units_.end(), [&](const auto& u) {
    return u->Section == section && u->Sequence == sequence;
  });
  if (it == units_.end()) return 0;
  // An append leaves the earlier bytes as they were, so the data is kept and RefreshUnit fetches
  // the rest when a read needs it.
  if (!remove) {
    (*it)->HeaderCurrent = 0;
    return 1;
  }
  DiscardUnit(*it);
  units_.erase(it);
  return 1;
}

// The file can change while it is closed, so units that stay get their header read again. Units
// barred from disk leave memory here.
void ZDB_Cache::CacheAfterClose() {
  for (auto& unit : units_) {
    if (unit->InMemory && unit->NoDisk) {
      DiscardUnit(unit);
    } else {
      unit->HeaderCurrent = 0;
    }
  }
  Compact();
}

void ZDB_Cache::ReleaseAllUnits() {
  // False skips MakeRoomOnDisk, which could turn entries null under this loop. Spilled files stay
  // behind, where RegisterTempFiles can take them up later.
  for (auto& unit : units_) ReleaseUnit(*unit, false);
  FreeAllUnits();
}

// Evicts in passes with the hit limit at 1, 2, 4 and so on, so a unit with 3 hits leaves memory in
// the third. Room is measured between passes, so one may free more than was asked.
int ZDB_Cache::MakeRoomInMemory(int64_t target) {
  uint64_t threshold = 0, boost = 0;
  for (;;) {
    if (units_.empty() || bytes_in_memory_ <= target) return 0;
    if (target < 0) return kCacheNoMemoryRoom;
    // The first pass looks at the older half of the list only.
    size_t start = 0;
    if (threshold == 0) {
      start = units_.size() / 2;
      threshold = 1;
    } else if (threshold > std::numeric_limits<uint32_t>::max()) {
      return kCacheNoMemoryRoom;  // every unit in memory is gone already
    }
    uint64_t hits_on_disk = 0;
    std::vector<std::unique_ptr<CacheUnit>> boosted;
    for (size_t i = start; i < units_.size(); ++i) {
      // Spilling a unit can delete units on disk: those entries turn null.
      CacheUnit* unit = units_[i].get();
      if (!unit) continue;
      if (unit->InMemory) {
        // On false the unit was not spilled, but its bytes are already off the counter;
        // DiscardUnit here would subtract them twice.
        if (unit->HitCount <= threshold && !ReleaseUnit(*unit, true)) units_[i].reset();
      } else {
        hits_on_disk += unit->HitCount;
        if (boost != 0 && unit->HitCount > boost) boosted.push_back(std::move(units_[i]));
      }
    }
    Compact();
    // Each boosted unit went to the front in turn: the last one ends first.
    std::reverse(boosted.begin(), boosted.end());
    units_.insert(units_.begin(), std::make_move_iterator(boosted.begin()),
                  std::make_move_iterator(boosted.end()));
    // Mean hits on disk per listed unit, used in the next pass. Disk units with 9, 2 and 1 hits
    // beside one in memory give 12 / 4 = 3, so only the first moves to the front.
    boost = units_.empty() ? 0 : hits_on_disk / units_.size();
    threshold *= 2;
  }
}

// Leaves a null entry that the caller must erase or compact before the next search, which
// dereferences every entry.
void ZDB_Cache::DiscardUnit(std::unique_ptr<CacheUnit>& unit) {
  if (unit->InMemory) {
    bytes_in_memory_ -= unit->HeldSize;
  } else {
    Fs().Delete(TempFileName(*unit));
    bytes_on_disk_ -= unit->HeldSize;
  }
  unit.reset();
}

// Unlike DiscardUnit, this leaves the spill files in place.
void ZDB_Cache::FreeAllUnits() {
  units_.clear();
  bytes_in_memory_ = 0;
  bytes_on_disk_ = 0;
}

void ZDB_Cache::Compact() {
  units_.erase(std::remove(units_.begin(), units_.end(), nullptr), units_.end());
}

}  // namespace vtx::engine
