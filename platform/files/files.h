// File access for the engine, shaped after the few Windows file operations
// the design uses.  Everything goes through the FileSystem interface so that
// tests can put a fault-injecting or in-memory layer in its place (see
// Default()/SetDefaultForTesting()).
//
// Errors are negative errno values (-ENOENT, ...) or kNotARegularFile
// (platform/files/regular_file.h); ErrorText() turns one into a message with
// the operation and the path.  Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/regular_file.h"

namespace vtx::platform {

enum class Disposition {
  kOpenExisting,  // fail with -ENOENT when missing
  kOpenAlways,    // open, or create when missing
  kCreateNew,     // create, fail with -EEXIST when present
  kCreateAlways,  // create or truncate
};

enum FileFlags : unsigned {
  kFileRead = 1u << 0,
  kFileWrite = 1u << 1,
  kFileWriteThrough = 1u << 2,  // every write is on disk when it returns (O_DSYNC)
  kFileAppend = 1u << 3,        // every write goes to the end, whoever else appends
};

class File {
 public:
  virtual ~File() = default;
  // Positions are 64-bit everywhere.
  virtual int64_t Size() = 0;
  // Moves the current position to the end; returns it, or a negative error.
  virtual int64_t SeekToEnd() = 0;
  // Writes at the current position and advances it; returns the bytes written
  // (which may be short) or a negative error.
  virtual int64_t Write(const void* data, size_t size) = 0;
  virtual int64_t ReadAt(void* data, size_t size, int64_t offset) = 0;
  virtual int64_t WriteAt(const void* data, size_t size, int64_t offset) = 0;
  // Data (not necessarily metadata) reaches the disk.
  virtual int Sync() = 0;
  // Cuts or extends the file to size bytes.  Layers without it keep this
  // default, which fails with -ENOSYS.
  virtual int Truncate(int64_t size);
  // Closes now; later calls fail with -EBADF.  Destruction closes too.
  virtual int Close() = 0;
  // Takes an exclusive advisory lock on the open file, held until it is
  // closed; -EWOULDBLOCK when another open file holds it (never waits).
  virtual int TryLockExclusive() = 0;
  const std::string& Path() const { return path_; }

 protected:
  explicit File(std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
};

// What a name points at, however it is spelled: the device and inode.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens path; on success *out holds the file and the result is 0.  The
  // last step of path must not be a symbolic link (-ELOOP) and the file must
  // be a regular one (kNotARegularFile): neither is ever waited on.  New
  // files get mode 0640 whatever the umask; kCreateAlways puts a new file in
  // place of an existing one instead of truncating it.
  virtual int Open(const std::string& path, Disposition disposition, unsigned flags,
                   std::unique_ptr<File>* out) = 0;
  // A regular file (not a link to one) stands at path.
  virtual bool Exists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Size of the named file, or a negative error.
  virtual int64_t FileSize(const std::string& path) = 0;
  virtual int Delete(const std::string& path) = 0;
  // Gives the file `from` the name `to`, replacing a file of that name in
  // one step, so a reader sees either the old or the new file, never a mix.
  // Both names should be in the same folder (one file system).  Layers that
  // do not support it keep this default, which fails with -ENOSYS.
  virtual int Rename(const std::string& from, const std::string& to);
  // The identity of the file or folder that path names (links followed).
  // Layers that do not support it keep this default, which fails with -ENOSYS.
  virtual int Identify(const std::string& path, FileIdentity* id);
  // Creates a folder and its missing parents; the folders it makes get mode
  // exactly, whatever the umask.
  virtual int CreateDirectories(const std::string& path, unsigned mode) = 0;
  // Names (not paths) of the regular files in folder matching pattern ("*"
  // and "?" wildcards, letter case ignored as on Windows), sorted.  Links
  // are not listed.
  virtual int FindFiles(const std::string& folder, const std::string& pattern,
                        std::vector<std::string>* names) = 0;
};

// The file system in force: the POSIX one unless a test replaced it.
FileSystem& DefaultFileSystem();
void SetDefaultFileSystemForTesting(FileSystem* fs);  // null restores POSIX

// True when a and b name the same file or folder: the same text, or the same
// identity, so that "db//", "db/." and a link to db all count as db.  Names
// that do not exist are the same only as texts.
bool SameFile(FileSystem& fs, const std::string& a, const std::string& b);

// Asks the file system to compress the files later created in folder (the
// inode compression flag).  0 when the flag is set, otherwise a negative
// error: -ENOENT and friends when the folder cannot be opened, -ENOTTY or
// -EOPNOTSUPP when the file system has no such flag.  ext4 keeps the flag
// without compressing anything, which is harmless.
int EnableFolderCompression(const std::string& folder);

// Wildcard match without regard to letter case ("*" any run, "?" one byte).
bool MatchesPattern(std::string_view name, std::string_view pattern);

// "open '/x/y': No such file or directory", as FileErrorText says it.
std::string ErrorText(int error, std::string_view operation, std::string_view path);

}  // namespace vtx::platform
