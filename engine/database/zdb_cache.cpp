// Placeholder until the block cache lands: both tiers stay off.
#include "engine/database/zdb_cache.h"

namespace vtx::engine {

const zdb::BlockHeader* CacheUnit::Header() const {
  return Buffer.size() >= zdb::kBlockHeaderSize
             ? reinterpret_cast<const zdb::BlockHeader*>(Buffer.data())
             : nullptr;
}

ZDB_Cache::ZDB_Cache(platform::FileSystem* fs) : fs_(fs ? fs : &platform::DefaultFileSystem()) {}
ZDB_Cache::~ZDB_Cache() = default;

int ZDB_Cache::ConfigureCache(bool, bool, const std::string&, const std::string& file_name,
                              uint64_t database_id, const zdb::BlockHeader* section_headers) {
  if (file_name.empty() || database_id == 0 || !section_headers) return kCacheBadConfiguration;
  return 0;
}
int ZDB_Cache::CachedRead(uint64_t, uint32_t, size_t, void*) { return kCacheMemoryTierOff; }
int ZDB_Cache::DropUnit(uint32_t, uint32_t, bool) { return kCacheMemoryTierOff; }
void ZDB_Cache::CacheAfterClose() {}
void ZDB_Cache::ReleaseAllUnits() {}

}  // namespace vtx::engine
