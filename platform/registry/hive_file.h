// The hive file on disk and the writers' protocol around it:
//
//   lock   exclusive flock on HIVE.lock (a file of its own, because the
//          hive's inode changes with every replacement)
//   read   the current hive, parsed; a hive that does not parse stops here
//   write  HIVE.tmp (mode 0640), fdatasync, rename over HIVE
//   unlock
//
// Readers take no lock: they read whatever file the name points at, which is
// always a complete hive, old or new.
#pragma once

#include <string>

#include "platform/registry/hive.h"

namespace vtx::platform {

// Reads and parses the hive file.  A missing file is the empty hive.  Throws
// RegistryError when the file cannot be read ("cannot read PATH: reason") or
// does not parse ("PATH:LINE: reason").
Hive LoadHiveFile(const std::string& path);

// The writers' lock of one hive, held for the life of the object.  Creates
// the hive's folder (mode 0750) when it is missing.  Throws RegistryError.
class HiveWriteLock final {
 public:
  explicit HiveWriteLock(const std::string& hive_path);
  ~HiveWriteLock();
  HiveWriteLock(const HiveWriteLock&) = delete;
  HiveWriteLock& operator=(const HiveWriteLock&) = delete;

 private:
  int fd_ = -1;
};

// Replaces the hive file by bytes through HIVE.tmp and rename.  The caller
// holds the HiveWriteLock.  Throws RegistryError; the old hive is then intact.
void ReplaceHiveFile(const std::string& path, const std::string& bytes);

}  // namespace vtx::platform
