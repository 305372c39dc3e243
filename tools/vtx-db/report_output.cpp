/*
 * Keeps a folder open by descriptor and replaces files in it through temporary ones. Open must
 * succeed before Write, since Write resolves its names against fd_; dir_ serves there only for
 * messages. Write fills and syncs a new file under a random name, then renames it over the target,
 * so the target holds either the old bytes or the new.
 */
#include "tools/vtx-db/report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/files/regular_file.h"

namespace vtx::tools {
namespace {

// A temporary name of our own beside name: ".NAME.XXXXXXXX".
std::string TempName(const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string t = "." + name + ".";
  for (int i = 0; i < 8; ++i) t += kHex[random() & 15];
  return t;
}

}  // namespace

ReportDir::~ReportDir() {
  if (fd_ >= 0) ::close(fd_);
}

int ReportDir::Open(const std::string& dir, std::string* error) {
  dir_ = dir;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    // Only a missing name leads to mkdir; errno then belongs to whichever call failed last.
    if (errno != ENOENT || ::mkdir(dir.c_str(), 0755) != 0) {
      *error = platform::FileErrorText(errno, "cannot create", dir);
      return -1;
    }
  } else if (S_ISLNK(st.st_mode)) {
    *error = "refusing " + dir + ": it is a link, not a folder";
    return -1;
  } else if (!S_ISDIR(st.st_mode)) {
    *error = "refusing " + dir + ": it is not a folder";
    return -1;
  }
  // What was checked is what is opened: a link put there since is refused.
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    const int e = errno;
    *error = e == ELOOP || e == ENOTDIR ? "refusing " + dir + ": it is no longer a folder"
                                        : platform::FileErrorText(e, "cannot open", dir);
    return -1;
  }
  return 0;
}

int ReportDir::Write(const std::string& name, std::string_view bytes, std::string* error) {
  const std::string path = dir_ + "/" + name;
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    *error = "refusing " + path + ": " +
             (S_ISLNK(st.st_mode) ? "it is a link" : "it is not a regular file");
    return -1;
  }
  const std::string temp = TempName(name);
  const int fd =
      ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = platform::FileErrorText(errno, "cannot create", dir_ + "/" + temp);
    return -1;
  }
  int rc = platform::WriteAll(fd, bytes);
  if (rc == 0) rc = platform::SyncData(fd);
  // The descriptor is closed whatever happened before, but a close error counts only when nothing
  // failed earlier, so the first cause is reported.
  if (::close(fd) != 0 && rc == 0) rc = -errno;
  // Renaming comes last: until it succeeds the old file is untouched, and on failure the temporary
  // one is removed.
  if (rc == 0 && ::renameat(fd_, temp.c_str(), fd_, name.c_str()) != 0) rc = -errno;
  if (rc < 0) {
    ::unlinkat(fd_, temp.c_str(), 0);
    *error = platform::FileErrorText(-rc, "cannot write", path);
    return -1;
  }
  return 0;
}

}  // namespace vtx::tools
