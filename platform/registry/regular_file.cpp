#include "platform/registry/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vtx::platform {
namespace {

std::string SystemError(const char* action, const std::string& path, int err) {
  return std::string("cannot ") + action + " " + path + ": " + std::strerror(err);
}

// What a name holds when it is not a regular file.
const char* KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link, not a file";
  if (S_ISDIR(mode)) return "a folder, not a file";
  if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

int Refused(const std::string& path, mode_t mode, std::string* error) {
  *error = path + " is " + KindOf(mode);
  return S_ISLNK(mode) ? -ELOOP : -EINVAL;
}

int OpenNoFollow(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Refuses what is not a regular file, then makes the descriptor blocking.
int CheckOpened(int fd, const std::string& path, std::string* error) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    *error = SystemError("open", path, err);
    return -err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Refused(path, st.st_mode, error);
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    *error = SystemError("open", path, err);
    return -err;
  }
  return fd;
}

int OpenRegular(const std::string& path, int access, const char* action, std::string* error) {
  int fd = OpenNoFollow(path, access);
  if (fd >= 0) return CheckOpened(fd, path, error);
  int err = errno;
  // ELOOP for a link; EISDIR, ENXIO and others for what is no file at all.
  struct stat st;
  if (err != ENOENT && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return Refused(path, st.st_mode, error);
  }
  *error = SystemError(action, path, err);
  return -err;
}

int WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Removes a temporary file that a writer which died left behind.  Only a
// regular file of this user counts as such; anything else is refused.
int RemoveLeftOver(const std::string& temp, std::string* error) {
  struct stat st;
  if (::lstat(temp.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return 0;
    *error = SystemError("examine", temp, err);
    return -err;
  }
  if (!S_ISREG(st.st_mode)) return Refused(temp, st.st_mode, error);
  if (st.st_uid != ::geteuid()) {
    *error =
        temp + " belongs to another user (uid " + std::to_string(st.st_uid) + "); it is left alone";
    return -EPERM;
  }
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    *error = SystemError("remove", temp, err);
    return -err;
  }
  return 0;
}

int WriteTemp(int fd, const std::string& temp, std::string_view bytes, mode_t mode,
              std::string* error) {
  // The umask may have taken bits away at creation.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    *error = SystemError("set the mode of", temp, err);
    return -err;
  }
  if (int rc = WriteAll(fd, bytes); rc != 0) {
    *error = SystemError("write", temp, -rc);
    return rc;
  }
  int rc;
  do {
    rc = ::fdatasync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    *error = SystemError("sync", temp, err);
    return -err;
  }
  return 0;
}

}  // namespace

std::string CheckRegularOrMissing(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  std::string error;
  Refused(path, st.st_mode, &error);
  return error;
}

int OpenExistingRegularFile(const std::string& path, int access, std::string* error) {
  return OpenRegular(path, access, "open", error);
}

int ReadRegularFile(const std::string& path, size_t max_size, std::string_view what,
                    std::string* bytes, std::string* error) {
  bytes->clear();
  auto too_large = [&] {
    *error = path + " is larger than the " + std::to_string(max_size >> 20) + " MiB a " +
             std::string(what) + " may hold";
    bytes->clear();
    return -EFBIG;
  };
  int fd = OpenRegular(path, O_RDONLY, "read", error);
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > max_size) {
      ::close(fd);
      return too_large();
    }
    bytes->reserve(static_cast<size_t>(st.st_size));
  }
  // The size said is only a hint: the file may grow while it is read.
  char buf[65536];
  while (true) {
    size_t want = std::min(sizeof buf, max_size + 1 - bytes->size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      bytes->clear();
      *error = SystemError("read", path, err);
      return -err;
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
    if (bytes->size() > max_size) {
      ::close(fd);
      return too_large();
    }
  }
  ::close(fd);
  return 0;
}

int ReplaceRegularFile(const std::string& path, const std::string& temp, std::string_view bytes,
                       mode_t mode, std::string* error) {
  if (*error = CheckRegularOrMissing(path); !error->empty()) return -EINVAL;
  if (int rc = RemoveLeftOver(temp, error); rc != 0) return rc;
  int fd = OpenNoFollow(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) {
    // EEXIST: someone put something there since the left-over was removed.
    int err = errno;
    *error = SystemError("create", temp, err);
    return -err;
  }
  int rc = WriteTemp(fd, temp, bytes, mode, error);
  if (::close(fd) != 0 && rc == 0) {
    rc = -errno;
    *error = SystemError("write", temp, -rc);
  }
  // Checked again right before the rename: what stands there now is what
  // gets replaced.
  if (rc == 0 && (*error = CheckRegularOrMissing(path), !error->empty())) rc = -EINVAL;
  if (rc == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
    rc = -errno;
    *error = SystemError("replace", path, -rc);
  }
  if (rc != 0) ::unlink(temp.c_str());
  return rc;
}

}  // namespace vtx::platform
