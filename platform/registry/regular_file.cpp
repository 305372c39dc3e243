#include "platform/registry/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/files/regular_file.h"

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

}  // namespace

std::string CheckRegularOrMissing(const std::string& path) {
  mode_t type = 0;
  if (RegularOrMissing(path, &type) == 0) return "";
  std::string error;
  Refused(path, type, &error);
  return error;
}

int DescribeOpenFailure(const std::string& path, int rc, const char* action, std::string* error) {
  // What stands there is asked by name: the open fails with ELOOP for a
  // link, with EISDIR, ENXIO and others for what is no file at all.
  mode_t type = 0;
  if (rc != -ENOENT && RegularOrMissing(path, &type) != 0) return Refused(path, type, error);
  // What the open refused has gone or changed since.
  if (rc == kNotARegularFile) return Refused(path, 0, error);
  *error = SystemError(action, path, -rc);
  return rc;
}

int ReadRegularFile(const std::string& path, size_t max_size, std::string_view what,
                    std::string* bytes, std::string* error) {
  bytes->clear();
  int fd = OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return DescribeOpenFailure(path, fd, "read", error);
  // Refused by its size before anything is read; one byte more than the
  // bound then tells a file that grew past it meanwhile.
  struct stat st {};
  int rc = -EFBIG;
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) <= max_size) {
    rc = ReadAtMost(fd, max_size + 1, bytes);
    if (rc == 0 && bytes->size() > max_size) rc = -EFBIG;
  }
  ::close(fd);
  if (rc == -EFBIG) {
    *error = path + " is larger than the " + std::to_string(max_size >> 20) + " MiB a " +
             std::string(what) + " may hold";
  } else if (rc != 0) {
    *error = SystemError("read", path, -rc);
  }
  if (rc != 0) bytes->clear();
  return rc;
}

int ReplaceRegularFile(const std::string& path, const std::string& temp, std::string_view bytes,
                       mode_t mode, std::string* error) {
  if (*error = CheckRegularOrMissing(path); !error->empty()) return -EINVAL;
  if (int rc = RemoveLeftOver(temp, error); rc != 0) return rc;
  FileReplacement replacement;
  if (int rc = replacement.Prepare(path, bytes, mode, error,
                                   {.temp = temp, .sync = true, .keep_owner = true});
      rc != 0)
    return rc;
  // Checked again right before the rename: what stands there now is what
  // gets replaced.
  if (*error = CheckRegularOrMissing(path); !error->empty()) return -EINVAL;
  return replacement.Commit(error);
}

}  // namespace vtx::platform
