#include "platform/registry/hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/regular_file.h"
#include "platform/registry/hive_text.h"
#include "platform/registry/regular_file.h"

namespace vtx::platform {
namespace {

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

// The one place where errno becomes a message.
[[noreturn]] void ThrowSystemError(const char* action, const std::string& path, int err) {
  throw RegistryError(std::string("cannot ") + action + " " + path + ": " + std::strerror(err));
}

int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Creates every missing folder on the way to path's folder, each with
// exactly kFolderMode whatever the umask.
void MakeParentFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), kFolderMode) != 0) {
      if (errno == EEXIST) continue;
      ThrowSystemError("create folder", folder, errno);
    }
    int fd = OpenRetrying(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) ThrowSystemError("open folder", folder, errno);
    int rc = ::fchmod(fd, kFolderMode);
    int err = errno;
    ::close(fd);
    if (rc != 0) ThrowSystemError("set the mode of", folder, err);
  }
}

// The lock file, created exclusively when missing so that it gets its mode;
// an existing one must be a regular file.  -ENOENT when missing folders keep
// it from being created.
int OpenLockFile(const std::string& lock_path) {
  int fd = OpenOrCreateRegularFile(lock_path, O_RDONLY, kFileMode);
  if (fd >= 0 || fd == -ENOENT) return fd;
  std::string error;
  DescribeOpenFailure(lock_path, fd, "open", &error);
  throw RegistryError(error);
}

}  // namespace

Hive LoadHiveFile(const std::string& path) {
  Hive hive;
  std::string text, error;
  int rc = ReadRegularFile(path, kMaxHiveFileSize, "hive", &text, &error);
  if (rc == -ENOENT) return hive;
  if (rc != 0) throw RegistryError(error);
  if (std::string e = ParseHiveText(text, path, HiveTextMode::kHive, &hive); !e.empty()) {
    throw RegistryError(e + " (the hive is left unchanged until it is repaired)");
  }
  return hive;
}

HiveWriteLock::HiveWriteLock(const std::string& hive_path) {
  if (RegistryWritesForbidden()) {
    throw RegistryError("this program only reads the registry; nothing is written to " + hive_path);
  }
  std::string lock_path = hive_path + ".lock";
  fd_ = OpenLockFile(lock_path);
  if (fd_ == -ENOENT) {
    // The first write on this machine: the state folder is still missing.
    MakeParentFolders(lock_path);
    fd_ = OpenLockFile(lock_path);
  }
  if (fd_ < 0) ThrowSystemError("open", lock_path, -fd_);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd_);
    ThrowSystemError("lock", lock_path, err);
  }
}

HiveWriteLock::~HiveWriteLock() {
  // Closing the descriptor releases the flock.
  ::close(fd_);
}

void ReplaceHiveFile(const std::string& path, const std::string& bytes) {
  if (bytes.size() > kMaxHiveFileSize) {
    throw RegistryError("cannot write " + path + ": the hive would be larger than the " +
                        std::to_string(kMaxHiveFileSize >> 20) +
                        " MiB a hive may hold; nothing is written");
  }
  std::string error;
  if (ReplaceRegularFile(path, path + ".tmp", bytes, kFileMode, &error) != 0) {
    throw RegistryError(error);
  }
}

}  // namespace vtx::platform
