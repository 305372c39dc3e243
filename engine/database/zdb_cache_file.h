// The database file as ZDB_Cache reads it: opened on first use for the
// length of one cached read, with every header checked against the file
// before anything is allocated from its sizes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/zdb_format.h"
#include "platform/files/files.h"

namespace vtx::engine {

// The database id of a header as the 64-bit pattern it is compared by.
inline uint64_t IdOf(const zdb::BlockHeader& h) {
  uint64_t id;
  std::memcpy(&id, h.DatabaseId, sizeof id);
  return id;
}

class CacheFile {
 public:
  CacheFile(platform::FileSystem& fs, const std::string& name) : fs_(fs), name_(name) {}

  // 0, or -1073 when the file cannot be opened or sized.
  int Open();
  void Close() { file_.reset(); }

  // Opens when needed and reads the 256-byte header at position: 0, -1073,
  // -1075 (cannot be read there) or -1074 (short).
  int ReadHeader(uint64_t position, zdb::BlockHeader* out);
  // Reads the used part of the block at position into *out (resized to
  // used bytes only after used is known to fit the file): 0, -1073, -1077
  // (cannot be read there) or -1076 (short, or used not a sane size).
  int ReadBlock(uint64_t position, uint64_t used, std::vector<uint8_t>* out);

  // True when h can be the header of the block at position of that section
  // of database id, with its used part inside the block and the open file.
  bool Plausible(const zdb::BlockHeader& h, uint64_t position, uint32_t section, uint64_t id) const;

 private:
  platform::FileSystem& fs_;
  const std::string& name_;
  std::unique_ptr<platform::File> file_;
  uint64_t size_ = 0;
};

}  // namespace vtx::engine
