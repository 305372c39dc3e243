// Files in folders that others write into (the engine's folders, the
// registry's, the services' run and unit folders).  Whoever uses these runs
// as root there, so nothing planted under a name may turn it against the
// machine:
//
//   - a symbolic link in the last step of a path is never followed (-ELOOP),
//     and anything but a regular file (a folder, FIFO, device or socket) is
//     refused (kNotARegularFile) before anything could wait on it: files are
//     opened with O_NONBLOCK, checked with fstat, and only then made
//     blocking;
//   - a new file is created exclusively and gets its mode exactly (fchmod),
//     whatever the umask;
//   - a file is replaced through a temporary created exclusively beside it
//     and renamed over a name that holds a regular file or nothing;
//   - reads are bounded.
//
// Descriptors are close-on-exec.  Results are descriptors or 0, otherwise a
// negative errno value or kNotARegularFile; where a function takes
// `std::string* error` (null: no message wanted), the message names what
// failed and the path, as FileErrorText puts it.
//
// Threads: all functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vtx::platform {

// The error for a name that holds something other than a regular file (a
// folder, FIFO, device or socket).  Outside the range of errno values.
inline constexpr int kNotARegularFile = -0x4001;

// "OPERATION PATH: reason": strerror(error) whatever the sign of error,
// except for ELOOP ("a symbolic link stands where a file is expected (links
// are not followed)") and kNotARegularFile ("not a regular file").
std::string FileErrorText(int error, std::string_view operation, std::string_view path);

// 0 when path holds a regular file or nothing (or cannot be examined);
// -ELOOP for a symbolic link and kNotARegularFile for anything else, whose
// type bits (S_IFIFO, ...) go to *type when it is given.
int RegularOrMissing(const std::string& path, mode_t* type = nullptr);

// Opens the regular file path with flags (O_RDONLY, O_WRONLY or O_RDWR,
// optionally | O_APPEND, O_DSYNC) and returns the descriptor, blocking.
// Otherwise the error: -ENOENT when missing, -ELOOP for a link,
// kNotARegularFile, or another -errno; *error says "cannot open PATH: ...".
int OpenRegularFile(const std::string& path, int flags, std::string* error = nullptr);
// The same for a file that must not exist yet: created exclusively (-EEXIST
// when anything stands at path, a link too) with mode exactly.
int CreateRegularFile(const std::string& path, int flags, mode_t mode);
// Opens path, or creates it (exclusively, with mode exactly) when missing; a
// name that appears or vanishes meanwhile is tried again.
int OpenOrCreateRegularFile(const std::string& path, int flags, mode_t mode,
                            std::string* error = nullptr);

// Creates an empty file beside path named path + ".tmp." + a unique suffix,
// exclusively and with mode exactly; sets *temp to its name and returns its
// descriptor (open for writing).  Otherwise a negative error, with *error.
int CreateTempBeside(const std::string& path, mode_t mode, std::string* temp, std::string* error);

// Writes all of bytes to fd, going on after short writes and interruptions.
// 0, or -errno (-EIO when nothing could be written).
int WriteAll(int fd, std::string_view bytes);
// fdatasync, tried again when interrupted.  0, or -errno.
int SyncData(int fd);

// Reads fd from where it stands to its end, but no more than limit bytes,
// into *bytes.  0, or -errno with *bytes empty.
int ReadAtMost(int fd, size_t limit, std::string* bytes);

struct ReplaceOptions {
  // The temporary's name; empty for a unique one from CreateTempBeside.  A
  // name given must be free: whatever stands there is an error (-EEXIST).
  std::string temp;
  // The new contents are on disk (fdatasync) before they get the name.
  bool sync = false;
  // A process running as root gives the new file the owner and group of the
  // file it replaces, so that root editing a service's file leaves it the
  // service's.
  bool keep_owner = false;
};

// The new contents of a file, written beside it under a temporary name until
// Commit gives them the file's name in one step, so a reader sees either the
// old or the new file, never a part.
class FileReplacement final {
 public:
  FileReplacement() = default;
  ~FileReplacement() { Discard(); }
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Writes bytes to the temporary (mode exactly).  Refused, with *error
  // "cannot replace PATH: ...", when path holds anything but a regular file:
  // a link, a FIFO or a folder there is an error, never a target.
  int Prepare(const std::string& path, std::string_view bytes, mode_t mode, std::string* error,
              const ReplaceOptions& options = {});
  // Renames the temporary onto path; on failure the temporary is removed.
  int Commit(std::string* error);
  // Removes a temporary that was not committed.
  void Discard();

 private:
  std::string path_;
  std::string temp_;
};

}  // namespace vtx::platform
