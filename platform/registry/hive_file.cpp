#include "platform/registry/hive_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/registry/hive_text.h"

namespace vtx::platform {
namespace {

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

// The one place where errno becomes a message.
[[noreturn]] void ThrowSystemError(const char* action, const std::string& path, int err) {
  throw RegistryError(std::string("cannot ") + action + " " + path + ": " + std::strerror(err));
}

int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Creates every missing folder on the way to path's folder.
void MakeParentFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      ThrowSystemError("create folder", folder, errno);
    }
  }
}

void WriteAll(int fd, const std::string& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowSystemError("write", path, errno);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

Hive LoadHiveFile(const std::string& path) {
  Hive hive;
  int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return hive;
    ThrowSystemError("read", path, errno);
  }
  std::string text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      ThrowSystemError("read", path, err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (std::string e = ParseHiveText(text, path, HiveTextMode::kHive, &hive); !e.empty()) {
    throw RegistryError(e + " (the hive is left unchanged until it is repaired)");
  }
  return hive;
}

HiveWriteLock::HiveWriteLock(const std::string& hive_path) {
  std::string lock_path = hive_path + ".lock";
  fd_ = OpenRetrying(lock_path, O_RDWR | O_CREAT, kFileMode);
  if (fd_ < 0 && errno == ENOENT) {
    // The first write on this machine: the state folder is still missing.
    MakeParentFolders(lock_path);
    fd_ = OpenRetrying(lock_path, O_RDWR | O_CREAT, kFileMode);
  }
  if (fd_ < 0) ThrowSystemError("open", lock_path, errno);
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
  std::string tmp = path + ".tmp";
  int fd = OpenRetrying(tmp, O_WRONLY | O_CREAT | O_TRUNC, kFileMode);
  if (fd < 0) ThrowSystemError("create", tmp, errno);
  try {
    // A temporary file left by a writer that died may carry another mode.
    if (::fchmod(fd, kFileMode) != 0) ThrowSystemError("set the mode of", tmp, errno);
    WriteAll(fd, bytes, tmp);
    int rc;
    do {
      rc = ::fdatasync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) ThrowSystemError("sync", tmp, errno);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    ThrowSystemError("write", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    ThrowSystemError("replace", path, err);
  }
}

}  // namespace vtx::platform
