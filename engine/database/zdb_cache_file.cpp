/*
 * Fetches headers and blocks from disk for the cache. Both read methods call Open themselves, so
 * their callers need not. The size measured there is the limit that ReadBlock and Plausible check
 * against. Plausible does no I/O, so it relies on an earlier Open.
 */
#include "engine/database/zdb_cache_file.h"

#include <limits>

#include "engine/database/zdb_cache.h"

namespace vtx::engine {

using zdb::kBlockHeaderSize;

int CacheFile::Open() {
  // An open handle keeps the size measured with it; later growth shows only after Close and a new
  // Open.
  if (file_) return 0;
  if (fs_.Open(name_, platform::Disposition::kOpenExisting, platform::kFileRead, &file_) != 0) {
    file_.reset();
    return kCacheOpenFailed;
  }
  int64_t size = file_->Size();
  if (size < 0) {
    file_.reset();
    return kCacheOpenFailed;
  }
  size_ = static_cast<uint64_t>(size);
  return 0;
}

int CacheFile::ReadHeader(uint64_t position, zdb::BlockHeader* out) {
  int rc = Open();
  if (rc < 0) return rc;
  // ReadAt takes a signed offset, and a larger position would not fit.
  if (position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return kCacheHeaderSeekFailed;
  }
  int64_t n = file_->ReadAt(out, kBlockHeaderSize, static_cast<int64_t>(position));
  if (n < 0) return kCacheHeaderSeekFailed;
  return n == static_cast<int64_t>(kBlockHeaderSize) ? 0 : kCacheHeaderShortRead;
}

int CacheFile::ReadBlock(uint64_t position, uint64_t used, std::vector<uint8_t>* out) {
  int rc = Open();
  if (rc < 0) return rc;
  // Comparing position first keeps the subtraction from wrapping: with size_ 10000 and position
  // 9000, used may reach 1000.
  if (used < kBlockHeaderSize || used > std::numeric_limits<uint32_t>::max() || position > size_ ||
      used > size_ - position) {
    return kCacheBlockShortRead;
  }
  std::vector<uint8_t> data(used);
  int64_t n = file_->ReadAt(data.data(), data.size(), static_cast<int64_t>(position));
  if (n < 0) return kCacheBlockSeekFailed;
  if (static_cast<uint64_t>(n) != used) return kCacheBlockShortRead;
  // Swapped in only on success, so a failed read leaves *out untouched.
  out->swap(data);
  return 0;
}

bool CacheFile::Plausible(const zdb::BlockHeader& h, uint64_t position, uint32_t section,
                          uint64_t id) const {
  return h.Position == position && h.SectionIndex == section && IdOf(h) == id &&
         h.Used >= kBlockHeaderSize && h.Used <= h.BlockSize &&
         h.Used <= std::numeric_limits<uint32_t>::max() && position <= size_ &&
         h.Used <= size_ - position;
}

}  // namespace vtx::engine
