#include "platform/service_manager/file_io.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files/files.h"

namespace vtx::platform {
namespace {

constexpr size_t kSmallFileLimit = 65536;

int OpenNoFollow(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The checks after the open: a regular file, the mode of a new one, and
// blocking again (O_NONBLOCK only kept the open from waiting on a FIFO).
// Closes fd and returns the error (with *error) when one fails.
int Finish(int fd, const std::string& path, bool created, mode_t mode, std::string* error) {
  struct stat st {};
  int problem = 0;
  if (fstat(fd, &st) != 0) {
    problem = errno;
  } else if (!S_ISREG(st.st_mode)) {
    problem = kNotARegularFile;
  } else if (created && fchmod(fd, mode) != 0) {
    problem = errno;
  } else if (int fl = fcntl(fd, F_GETFL); fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    problem = errno;
  }
  if (problem == 0) return fd;
  close(fd);
  if (created) unlink(path.c_str());
  *error = ErrnoText(problem, "cannot open", path);
  return problem == kNotARegularFile ? problem : -problem;
}

// The error of a failed open, with *error.  A FIFO without a reader and a
// folder opened for writing refuse at the open itself; they are no more
// files than when they open.
int OpenFailure(int error, const std::string& path, std::string* text) {
  if (error == ENXIO || error == EISDIR || error == ENODEV) error = kNotARegularFile;
  *text = ErrnoText(error, "cannot open", path);
  return error == kNotARegularFile ? error : -error;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ErrnoText(int error, std::string_view operation, std::string_view path) {
  std::string reason = error == ELOOP ? "a symbolic link stands where a file is expected "
                                        "(links are not followed)"
                       : error == kNotARegularFile ? "not a regular file"
                                                   : std::strerror(error);
  return std::string(operation) + " " + std::string(path) + ": " + reason;
}

int OpenRegularFile(const std::string& path, int access, std::string* error) {
  int fd = OpenNoFollow(path, access, 0);
  if (fd < 0) return OpenFailure(errno, path, error);
  return Finish(fd, path, false, 0, error);
}

int OpenOrCreateRegularFile(const std::string& path, int access, mode_t mode, std::string* error) {
  // Created exclusively when missing, so that a new file always gets its
  // mode; a name that appears or vanishes meanwhile is tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenNoFollow(path, access | O_CREAT | O_EXCL, mode);
    if (fd >= 0) return Finish(fd, path, true, mode, error);
    if (errno != EEXIST) break;
    fd = OpenNoFollow(path, access, 0);
    if (fd >= 0) return Finish(fd, path, false, 0, error);
    if (errno != ENOENT) break;
  }
  return OpenFailure(errno, path, error);
}

int CreateTempBeside(const std::string& path, mode_t mode, std::string* temp, std::string* error) {
  std::string pattern = path + ".tmp.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp creates with O_EXCL: never through a link, never an old file.
  int fd = mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = ErrnoText(errno, "cannot create", pattern);
    return -1;
  }
  *temp = name.data();
  if (fchmod(fd, mode) != 0) {
    *error = ErrnoText(errno, "cannot set the mode of", *temp);
    close(fd);
    unlink(temp->c_str());
    return -1;
  }
  return fd;
}

bool Replacement::Prepare(const std::string& path, const std::string& text, mode_t mode,
                          std::string* error) {
  Discard();
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = ErrnoText(S_ISLNK(st.st_mode) ? ELOOP : kNotARegularFile, "cannot replace", path);
    return false;
  }
  std::string temp;
  int fd = CreateTempBeside(path, mode, &temp, error);
  if (fd < 0) return false;
  int problem = WriteAll(fd, text) ? 0 : errno;
  if (close(fd) != 0 && problem == 0) problem = errno;
  if (problem != 0) {
    *error = ErrnoText(problem, "cannot write", temp);
    unlink(temp.c_str());
    return false;
  }
  path_ = path;
  temp_ = std::move(temp);
  return true;
}

bool Replacement::Commit(std::string* error) {
  if (temp_.empty()) {
    *error = "nothing prepared for " + path_;
    return false;
  }
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    *error = ErrnoText(errno, "cannot replace", path_);
    Discard();
    return false;
  }
  temp_.clear();
  return true;
}

void Replacement::Discard() {
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

bool WriteFileReplacing(const std::string& path, const std::string& text, std::string* error) {
  Replacement replacement;
  return replacement.Prepare(path, text, 0644, error) && replacement.Commit(error);
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::string ignored;
  int fd = OpenRegularFile(path, O_RDONLY, &ignored);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (text.size() < kSmallFileLimit) {
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, kSmallFileLimit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace vtx::platform
