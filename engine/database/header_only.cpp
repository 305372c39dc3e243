/*
 * Opens the file for writing, takes the exclusive lock and only then checks size and header and
 * deletes by name. When the write open fails, a second open for reading only decides whether the
 * failure is worth a message.
 */
#include "engine/database/header_only.h"

#include <cerrno>
#include <memory>

#include "engine/database/zdb_format.h"
#include "engine/database/zdb_header_codec.h"

namespace vtx::engine {
namespace {

bool IsHeaderOnly(platform::File& file) {
  if (file.Size() != static_cast<int64_t>(zdb::kFileHeaderSize)) return false;
  zdb::FileHeader header;
  if (file.ReadAt(&header, sizeof header, 0) != static_cast<int64_t>(sizeof header)) return false;
  DB_Info info;
  return zdb::DecodeFileHeader(header, &info) == zdb::kStatusValid && info.SectionCount == 0 &&
         info.ApplicationId == zdb::kApplicationId;
}

}  // namespace

int RemoveHeaderOnlyDatabase(platform::FileSystem& fs, const std::string& name,
                             std::string* message) {
  std::unique_ptr<platform::File> file;
  int rc = fs.Open(name, platform::Disposition::kOpenExisting,
                   platform::kFileRead | platform::kFileWrite, &file);
  // A missing file is the normal first start, so it gives 0 and no message.
  if (rc == -ENOENT) return 0;
  if (rc != 0) {
    // Not ours to write; say so when it is such a file all the same.
    std::unique_ptr<platform::File> reader;
    if (fs.Open(name, platform::Disposition::kOpenExisting, platform::kFileRead, &reader) != 0 ||
        !IsHeaderOnly(*reader)) {
      return 0;
    }
    *message = "'" + name + "' holds only a database header but cannot be removed: " +
               platform::ErrorText(rc, "open", name);
    return -1;
  }
  if (file->TryLockExclusive() != 0) return 0;  // another writer's file
  // Checked after the lock, because a writer could have added sections between the open and the
  // lock.
  if (!IsHeaderOnly(*file)) return 0;
  // The file object lives until the function returns, so the lock is still held during the delete.
  rc = fs.Delete(name);
  if (rc != 0) {
    *message = "'" + name + "' holds only a database header but cannot be removed: " +
               platform::ErrorText(rc, "delete", name);
    return -1;
  }
  return 1;
}

}  // namespace vtx::engine
