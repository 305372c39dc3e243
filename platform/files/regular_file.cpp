#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vtx::platform {
namespace {

void Tell(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Returns rc, saying on failure what OPERATION PATH met.
int Told(int rc, const char* operation, const std::string& path, std::string* error) {
  if (rc < 0) Tell(error, FileErrorText(rc, operation, path));
  return rc;
}

int OpenNoFollow(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The checks after the open: a regular file, the mode of a new one, and
// blocking again (O_NONBLOCK only kept the open from waiting on a FIFO).
// Closes fd (and removes what it created) when one fails.
int Finish(int fd, const std::string& path, bool created, mode_t mode) {
  struct stat st {};
  int rc = 0;
  if (::fstat(fd, &st) != 0) {
    rc = -errno;
  } else if (!S_ISREG(st.st_mode)) {
    rc = kNotARegularFile;
  } else if (created && ::fchmod(fd, mode) != 0) {
    rc = -errno;
  } else if (int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    rc = -errno;
  }
  if (rc == 0) return fd;
  ::close(fd);
  if (created) ::unlink(path.c_str());
  return rc;
}

int Open(const std::string& path, int flags, bool create, mode_t mode) {
  int fd = OpenNoFollow(path, flags | O_NONBLOCK | (create ? O_CREAT | O_EXCL : 0), mode);
  if (fd >= 0) return Finish(fd, path, create, mode);
  // A FIFO without a reader and a folder opened for writing refuse at the
  // open itself; they are no more files than when they open.
  if (errno == ENXIO || errno == EISDIR || errno == ENODEV) return kNotARegularFile;
  return -errno;
}

// Creates *name exclusively with mode exactly: the name itself, or when
// unique, a name made from it (a pattern ending in "XXXXXX").
int CreateTemp(std::string* name, bool unique, mode_t mode, std::string* error) {
  int fd;
  if (unique) {
    std::vector<char> buffer(name->begin(), name->end());
    buffer.push_back('\0');
    // mkostemp creates with O_EXCL: never through a link, never an old file.
    fd = ::mkostemp(buffer.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) *name = buffer.data();
  } else {
    fd = OpenNoFollow(*name, O_WRONLY | O_CREAT | O_EXCL, mode);
  }
  if (fd < 0) return Told(-errno, "cannot create", *name, error);
  // The umask may have taken bits away at creation.
  if (::fchmod(fd, mode) != 0) {
    int rc = -errno;
    ::close(fd);
    ::unlink(name->c_str());
    return Told(rc, "cannot set the mode of", *name, error);
  }
  return fd;
}

}  // namespace

int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) return -EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int SyncData(int fd) {
  int rc;
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : -errno;
}

std::string FileErrorText(int error, std::string_view operation, std::string_view path) {
  int e = error < 0 ? -error : error;
  std::string reason = e == ELOOP               ? "a symbolic link stands where a file is expected "
                                                  "(links are not followed)"
                       : e == -kNotARegularFile ? "not a regular file"
                                                : std::strerror(e);
  return std::string(operation) + " " + std::string(path) + ": " + reason;
}

int RegularOrMissing(const std::string& path, mode_t* type) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return 0;
  if (type) *type = st.st_mode & S_IFMT;
  return S_ISLNK(st.st_mode) ? -ELOOP : kNotARegularFile;
}

int OpenRegularFile(const std::string& path, int flags, std::string* error) {
  return Told(Open(path, flags, false, 0), "cannot open", path, error);
}

int CreateRegularFile(const std::string& path, int flags, mode_t mode) {
  return Open(path, flags, true, mode);
}

int OpenOrCreateRegularFile(const std::string& path, int flags, mode_t mode, std::string* error) {
  // Created exclusively when missing, so that a new file always gets its
  // mode.
  int rc = -ENOENT;
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = Open(path, flags, true, mode);
    if (rc != -EEXIST) break;
    rc = Open(path, flags, false, 0);
    if (rc != -ENOENT) break;
  }
  return Told(rc, "cannot open", path, error);
}

int CreateTempBeside(const std::string& path, mode_t mode, std::string* temp, std::string* error) {
  std::string name = path + ".tmp.XXXXXX";
  int fd = CreateTemp(&name, true, mode, error);
  if (fd >= 0) *temp = std::move(name);
  return fd;
}

int ReadAtMost(int fd, size_t limit, std::string* bytes) {
  bytes->clear();
  struct stat st {};
  // The size said is only a hint: the file may grow while it is read.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    bytes->reserve(static_cast<size_t>(std::min<uint64_t>(st.st_size, limit)));
  }
  char buffer[65536];
  while (bytes->size() < limit) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int rc = -errno;
      bytes->clear();
      return rc;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  return 0;
}

int FileReplacement::Prepare(const std::string& path, std::string_view bytes, mode_t mode,
                             std::string* error, const ReplaceOptions& options) {
  Discard();
  if (int rc = RegularOrMissing(path); rc != 0) return Told(rc, "cannot replace", path, error);
  bool unique = options.temp.empty();
  std::string temp = unique ? path + ".tmp.XXXXXX" : options.temp;
  int fd = CreateTemp(&temp, unique, mode, error);
  if (fd < 0) return fd;
  const char* failed = "cannot write";
  int rc = 0;
  if (options.keep_owner && ::geteuid() == 0) {
    struct stat old;
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
      rc = -errno;
      failed = "cannot give the owner of the file it replaces to";
    }
  }
  if (rc == 0) rc = WriteAll(fd, bytes);
  if (rc == 0 && options.sync) {
    rc = SyncData(fd);
    if (rc != 0) failed = "cannot sync";
  }
  if (::close(fd) != 0 && rc == 0) rc = -errno;
  if (rc != 0) {
    ::unlink(temp.c_str());
    return Told(rc, failed, temp, error);
  }
  path_ = path;
  temp_ = std::move(temp);
  return 0;
}

int FileReplacement::Commit(std::string* error) {
  if (temp_.empty()) {
    Tell(error, "nothing prepared for " + path_);
    return -EINVAL;
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    int rc = -errno;
    Discard();
    return Told(rc, "cannot replace", path_, error);
  }
  temp_.clear();
  return 0;
}

void FileReplacement::Discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace vtx::platform
