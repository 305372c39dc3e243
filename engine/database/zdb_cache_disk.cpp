// The disk tier of ZDB_Cache: units spilled to ".tmp" files, loaded back,
// and the files left by an earlier run taken up again.
#include <algorithm>
#include <limits>

#include "engine/database/zdb_cache.h"
#include "engine/database/zdb_cache_file.h"

namespace vtx::engine {

using platform::Disposition;
using zdb::BlockHeader;
using zdb::kBlockHeaderSize;

std::string ZDB_Cache::TempFileName(const CacheUnit& unit) const {
  return cache_dir_ + std::to_string(unit.DatabaseId) + "_" + std::to_string(unit.Section) + "-" +
         std::to_string(unit.Sequence) + ".tmp";
}

bool ZDB_Cache::ReleaseUnit(CacheUnit& unit, bool make_disk_room) {
  bool spilled = false;
  if (disk_tier_ && unit.InMemory && !unit.NoDisk &&
      (!make_disk_room || MakeRoomOnDisk(DiskLimit() - int64_t{unit.HeldSize}) >= 0)) {
    spilled = SpillUnit(unit);
  }
  if (unit.InMemory) bytes_in_memory_ -= unit.HeldSize;
  if (spilled) {
    bytes_on_disk_ += unit.HeldSize;
    unit.InMemory = 0;
    std::vector<uint8_t>().swap(unit.Buffer);
  }
  return spilled;
}

bool ZDB_Cache::SpillUnit(CacheUnit& unit) {
  std::string name = TempFileName(unit);
  std::unique_ptr<platform::File> file;
  if (Fs().Open(name, Disposition::kCreateAlways, platform::kFileWrite, &file) != 0) return false;
  int64_t n = file->WriteAt(unit.Buffer.data(), unit.Buffer.size(), 0);
  bool whole = n == static_cast<int64_t>(unit.Buffer.size()) && file->Close() == 0;
  file.reset();
  if (!whole) Fs().Delete(name);
  return whole;
}

int ZDB_Cache::MakeRoomOnDisk(int64_t target) {
  if (!disk_tier_ || units_.empty()) return 0;
  if (target < 0) return kCacheNoDiskRoom;
  for (uint64_t threshold = 1; bytes_on_disk_ > target; threshold *= 2) {
    bool any_on_disk = false;
    // Entries turn null rather than go: the caller may be walking the list.
    for (auto& unit : units_) {
      if (!unit || unit->InMemory) continue;
      any_on_disk = true;
      if (unit->HitCount < threshold) DiscardUnit(unit);
    }
    if (!any_on_disk) return kCacheNoDiskRoom;
  }
  return 0;
}

int ZDB_Cache::LoadFromDisk(std::unique_ptr<CacheUnit>& unit) {
  // The file goes whatever happens, and with it the unit on failure.
  bytes_on_disk_ -= unit->HeldSize;
  std::string name = TempFileName(*unit);
  std::unique_ptr<platform::File> file;
  if (Fs().Open(name, Disposition::kOpenExisting, platform::kFileRead, &file) != 0) {
    unit.reset();
    return kCacheTempFileOpenFailed;
  }
  int rc = MakeRoomInMemory(MemoryLimit() - int64_t{unit->HeldSize});
  std::vector<uint8_t> data;
  if (rc >= 0) {
    data.resize(unit->HeldSize);
    int64_t n = file->ReadAt(data.data(), data.size(), 0);
    rc = n < 0                                     ? kCacheBlockSeekFailed
         : static_cast<uint64_t>(n) != data.size() ? kCacheBlockShortRead
                                                   : 0;
  }
  file.reset();
  Fs().Delete(name);
  if (rc == 0) {
    const auto* h = reinterpret_cast<const BlockHeader*>(data.data());
    if (h->Position != unit->BlockPosition || h->SectionIndex != unit->Section ||
        h->Sequence != unit->Sequence || IdOf(*h) != unit->DatabaseId) {
      rc = kCacheHeaderShortRead;
    }
  }
  if (rc < 0) {
    unit.reset();
    return rc;
  }
  unit->Buffer.swap(data);
  unit->InMemory = 1;
  bytes_in_memory_ += unit->HeldSize;
  return 0;
}

void ZDB_Cache::RemoveUnitsOnDisk() {
  for (auto& unit : units_) {
    if (!unit->InMemory) DiscardUnit(unit);
  }
  Compact();
}

// A file is taken up only when it is exactly the used part of a block of
// this database that the section table can still hold: its name is the one
// the unit would get, its header carries the database id, a revision not
// above ours and sizes that agree with the file, and its sequence is not
// above the section's newest.  Anything else is left alone.  The header is
// re-read from the database before the unit is used (the block may have
// grown since), and its size counts on disk.
void ZDB_Cache::RegisterTempFiles() {
  std::vector<std::string> names;
  if (Fs().FindFiles(cache_dir_, "*.tmp", &names) != 0) return;
  for (const std::string& name : names) {
    std::string path = cache_dir_ + name;
    int64_t size = Fs().FileSize(path);
    if (size < static_cast<int64_t>(kBlockHeaderSize) ||
        size > std::numeric_limits<uint32_t>::max()) {
      continue;
    }
    std::unique_ptr<platform::File> file;
    if (Fs().Open(path, Disposition::kOpenExisting, platform::kFileRead, &file) != 0) continue;
    BlockHeader h;
    bool read = file->ReadAt(&h, sizeof h, 0) == static_cast<int64_t>(sizeof h);
    file.reset();
    if (!read || IdOf(h) != database_id_ || h.RevisionTag > zdb::kRevision ||
        h.SectionIndex >= zdb::kMaxSections || h.Used != static_cast<uint64_t>(size) ||
        h.Used > h.BlockSize || h.Position < zdb::kFileHeaderSize ||
        h.BlockSize > std::numeric_limits<uint64_t>::max() - h.Position) {
      continue;
    }
    const BlockHeader& newest = section_headers_[h.SectionIndex];
    if (newest.SectionIndex != h.SectionIndex || IdOf(newest) != database_id_ ||
        h.Sequence > newest.Sequence) {
      continue;
    }
    auto unit = std::make_unique<CacheUnit>();
    unit->BlockPosition = h.Position;
    unit->HeldSize = static_cast<uint32_t>(size);
    unit->HeaderCurrent = 0;
    unit->InMemory = 0;
    unit->NoDisk = (h.SectionFlags & zdb::kSectionNoDiskCache) ? 1 : 0;
    unit->Section = h.SectionIndex;
    unit->Sequence = h.Sequence;
    unit->BlockSize = h.BlockSize;
    unit->DatabaseId = database_id_;
    if (TempFileName(*unit) != path) continue;
    bool known = std::any_of(units_.begin(), units_.end(), [&](const auto& u) {
      return (u->Section == unit->Section && u->Sequence == unit->Sequence) ||
             (u->BlockPosition < h.Position + h.BlockSize &&
              h.Position < u->BlockPosition + u->BlockSize);
    });
    if (known) continue;
    bytes_on_disk_ += unit->HeldSize;
    units_.push_back(std::move(unit));
  }
}

}  // namespace vtx::engine
