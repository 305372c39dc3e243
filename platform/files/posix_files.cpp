/*
 * Carries out the FileSystem interface with direct POSIX calls and keeps the process-wide choice
 * of the file system in force. PosixFileSystem::Open gets a descriptor from the regular-file
 * helpers and hands it to a PosixFile, which owns it until Close or destruction. Failures travel
 * as negative return values, taken from errno straight after the failing call. DefaultFileSystem
 * gives callers the shared g_posix object unless an override pointer has been stored.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>

#include "platform/files/files.h"
#include "platform/files/regular_file.h"

namespace vtx::platform {
namespace {

constexpr mode_t kNewFileMode = 0640;

// The one place where errno becomes our error code.
int LastError() {
  // A failed call that left errno at 0 must still give a negative result, because 0 reads as
  // success.
  return errno == 0 ? -EIO : -errno;
}

class PosixFile final : public File {
 public:
  PosixFile(std::string path, int fd) : File(std::move(path)), fd_(fd) {}
  // The result of this Close is dropped, so a caller that must know about a close error has to
  // call Close itself first.
  ~PosixFile() override { Close(); }

  int64_t Size() override {
    struct stat st {};
    if (fd_ < 0) return -EBADF;
    if (fstat(fd_, &st) != 0) return LastError();
    return st.st_size;
  }

  int64_t SeekToEnd() override {
    if (fd_ < 0) return -EBADF;
    // This moves the position that Write uses; ReadAt and WriteAt take their own offset and leave
    // it alone.
    off_t pos = lseek(fd_, 0, SEEK_END);
    return pos < 0 ? LastError() : pos;
  }

  // Makes one successful write call and retries only when a signal interrupts it. If the kernel
  // takes 60 of 100 bytes the result is 60, and the caller must send the other 40.
  int64_t Write(const void* data, size_t size) override {
    if (fd_ < 0) return -EBADF;
    for (;;) {
      ssize_t n = ::write(fd_, data, size);
      if (n >= 0) return n;
      if (errno != EINTR) return LastError();
    }
  }

  // Loops until size bytes have arrived or the file ends, so a short result means end of file.
  // Asking for 100 bytes at offset 950 of a 1000-byte file reads 50, then 0, and returns 50. An
  // error after some progress returns the error, not the count.
  int64_t ReadAt(void* data, size_t size, int64_t offset) override {
    if (fd_ < 0) return -EBADF;
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd_, static_cast<char*>(data) + done, size - done, offset + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastError();
      if (n == 0) break;  // end of file
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  // Unlike Write, this goes on after a short write until all size bytes are out. On an error, part
  // of the data may already be in the file, and the result does not say how much.
  int64_t WriteAt(const void* data, size_t size, int64_t offset) override {
    if (fd_ < 0) return -EBADF;
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd_, static_cast<const char*>(data) + done, size - done, offset + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return LastError();
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  int Sync() override {
    if (fd_ < 0) return -EBADF;
    return fdatasync(fd_) == 0 ? 0 : LastError();
  }

  int Truncate(int64_t size) override {
    if (fd_ < 0) return -EBADF;
    for (;;) {
      if (::ftruncate(fd_, size) == 0) return 0;
      if (errno != EINTR) return LastError();
    }
  }

  int TryLockExclusive() override {
    if (fd_ < 0) return -EBADF;
    for (;;) {
      // The lock belongs to the open file, not to the process, so a second Open of the same path
      // in this process competes for it too.
      if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
      if (errno != EINTR) return LastError();
    }
  }

  int Close() override {
    if (fd_ < 0) return -EBADF;
    int rc = ::close(fd_) == 0 ? 0 : LastError();
    // Cleared even when close fails: the number may already belong to another file, and closing it
    // again would hit that one. It also makes the destructor's Close do nothing after an explicit
    // one.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

class PosixFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, Disposition disposition, unsigned flags,
           std::unique_ptr<File>* out) override {
    // Links are never followed in the last step, and a FIFO or device is
    // refused before anything waits on it: the engine runs as root in
    // folders that others write into.
    bool rd = flags & kFileRead, wr = flags & kFileWrite;
    // With neither kFileRead nor kFileWrite the file is opened for reading. kFileWrite |
    // kFileAppend ends up as O_WRONLY | O_APPEND.
    int oflags = rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    if (flags & kFileWriteThrough) oflags |= O_DSYNC;
    if (flags & kFileAppend) oflags |= O_APPEND;
    int fd = -1;
    switch (disposition) {
      case Disposition::kOpenExisting:
        fd = OpenRegularFile(path, oflags);
        break;
      case Disposition::kCreateNew:
        fd = CreateRegularFile(path, oflags, kNewFileMode);
        break;
      case Disposition::kOpenAlways:
        fd = OpenOrCreateRegularFile(path, oflags, kNewFileMode);
        break;
      case Disposition::kCreateAlways:
        // A new file in the old one's place: truncating would write through
        // a hard link planted under the name.
        if (int rc = RegularOrMissing(path); rc != 0) return rc;
        // A name that is already gone is as good as removed. If another file takes the name before
        // the create below, that create fails with -EEXIST and does not touch it. Handles still
        // open on the old file keep its contents.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return LastError();
        fd = CreateRegularFile(path, oflags, kNewFileMode);
        break;
    }
    // The helpers return either a descriptor or a negative error in the same int. *out is not
    // touched on failure.
    if (fd < 0) return fd;
    *out = std::make_unique<PosixFile>(path, fd);
    return 0;
  }

  bool Exists(const std::string& path) override {
    // lstat looks at the link itself, so a link to a regular file gives false here, while
    // DirectoryExists and FileSize follow links.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool DirectoryExists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  int64_t FileSize(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return LastError();
    return st.st_size;
  }

  int Delete(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : LastError();
  }

  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : LastError();
  }

  int Identify(const std::string& path, FileIdentity* id) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return LastError();
    id->device = st.st_dev;
    id->inode = st.st_ino;
    return 0;
  }

  // Makes each prefix of path that ends before a slash, then path itself: "/a//b" tries "/a",
  // "/a/" and "/a//b", and the empty prefix before the first slash is skipped. A folder that was
  // there before keeps its mode, since only a successful mkdir is followed by chmod.
  int CreateDirectories(const std::string& path, unsigned mode) override {
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
      size_t next = path.find('/', pos);
      if (next == std::string::npos) next = path.size();
      partial = path.substr(0, next);
      pos = next + 1;
      if (partial.empty()) continue;
      if (::mkdir(partial.c_str(), mode) == 0) {
        // The umask must not decide who may read the engine's folders.
        if (::chmod(partial.c_str(), mode) != 0) return LastError();
      } else if (errno != EEXIST) {
        return LastError();
      }
    }
    // mkdir reports EEXIST for a plain file as well, so this last look tells a folder from a file
    // in its place. An empty path also ends here with -ENOTDIR.
    return DirectoryExists(path) ? 0 : -ENOTDIR;
  }

  int FindFiles(const std::string& folder, const std::string& pattern,
                std::vector<std::string>* names) override {
    names->clear();
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return LastError();
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || !MatchesPattern(name, pattern)) continue;
      // readdir gives bare names, which lstat would look up in the current folder. "db" and "db/"
      // both lead to "db/x".
      std::string full = folder.empty() ? name : folder + (folder.back() == '/' ? "" : "/") + name;
      if (Exists(full)) names->push_back(name);
    }
    closedir(dir);
    // readdir promises no order, so sorting gives callers a repeatable list.
    std::sort(names->begin(), names->end());
    return 0;
  }
};

PosixFileSystem g_posix;
std::atomic<FileSystem*> g_override{nullptr};

}  // namespace

int File::Truncate(int64_t) {
  return -ENOSYS;
}

int FileSystem::Rename(const std::string&, const std::string&) {
  return -ENOSYS;
}

int FileSystem::Identify(const std::string&, FileIdentity*) {
  return -ENOSYS;
}

bool SameFile(FileSystem& fs, const std::string& a, const std::string& b) {
  // Comparing the text first lets equal names count as the same when nothing exists there or the
  // layer has no Identify.
  if (a == b) return true;
  FileIdentity ia, ib;
  return fs.Identify(a, &ia) == 0 && fs.Identify(b, &ib) == 0 && ia == ib;
}

FileSystem& DefaultFileSystem() {
  // Pairs with the release store below, so a thread that sees the pointer also sees the object as
  // it was built before the store.
  FileSystem* fs = g_override.load(std::memory_order_acquire);
  return fs ? *fs : g_posix;
}

void SetDefaultFileSystemForTesting(FileSystem* fs) {
  // The pointer is borrowed: the object must outlive its use, and references handed out earlier
  // still lead to the previous file system.
  g_override.store(fs, std::memory_order_release);
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  // Iterative wildcard match with one back-track point: linear in practice.
  size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
  auto same = [](char a, char b) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Starts with the star matching nothing; star and mark record where to come back to. A later
      // star replaces an earlier one, whose run never needs to grow again.
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the star swallows one more byte and the rest is tried again. For "aab"
      // against "*ab", the first try fails at the second "a", mark becomes 1, and "ab" then
      // matches.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so what remains of the pattern may only be stars: "a" matches "a*" but
  // not "a?".
  return p == pattern.size();
}

std::string ErrorText(int error, std::string_view operation, std::string_view path) {
  return FileErrorText(error, operation, "'" + std::string(path) + "'");
}

}  // namespace vtx::platform
