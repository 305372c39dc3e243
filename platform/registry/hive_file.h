// The hive file on disk and the writers' protocol around it:
//
//   lock   exclusive flock on HIVE.lock (a file of its own, because the
//          hive's inode changes with every replacement)
//   read   the current hive, parsed; a hive that does not parse stops here
//   write  HIVE.tmp (created exclusively, mode 0640), fdatasync, rename
//          over HIVE
//   unlock
//
// Readers take no lock: they read whatever file the name points at, which is
// always a complete hive, old or new.  None of the three names is followed
// when it is a link, and none may hold anything but a regular file.
#pragma once

#include <string>

#include "platform/registry/hive.h"

namespace vtx::platform {

// Reads and parses the hive file.  A missing file is the empty hive; nothing
// is created.  Throws RegistryError when the file cannot be read ("cannot
// read PATH: reason"), is no regular file ("PATH is a symbolic link, not a
// file"), is larger than kMaxHiveFileSize or does not parse ("PATH:LINE:
// reason").
Hive LoadHiveFile(const std::string& path);

// The writers' lock of one hive, held for the life of the object.  Creates
// the hive's folder (mode 0750) and the lock file (0640) when they are
// missing.  Throws RegistryError, also in a program that forbade writes.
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
// holds the HiveWriteLock, so a HIVE.tmp found there was left by a writer
// that died: it is removed when it is a regular file of this user, and
// refused otherwise.  Throws RegistryError (also for bytes beyond
// kMaxHiveFileSize); the old hive is then intact.
void ReplaceHiveFile(const std::string& path, const std::string& bytes);

}  // namespace vtx::platform
