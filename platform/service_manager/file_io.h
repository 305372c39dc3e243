// Whole files in the folders the services keep their files in (the run
// folder, the systemd unit folder).  The services run as root and others may
// have planted something there, so nothing here follows a final symbolic
// link, waits on a FIFO or device, or takes anything but a regular file for
// a file; every file made here is created exclusively with its mode set
// exactly, whatever the umask.
//
// Threads: all functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vtx::platform {

// "OPERATION PATH: reason": strerror(error), except for ELOOP (a symbolic
// link where a file is expected) and platform::kNotARegularFile.
std::string ErrnoText(int error, std::string_view operation, std::string_view path);

// Opens the regular file path with access (O_RDONLY, O_WRONLY or O_RDWR,
// optionally | O_APPEND) and returns the descriptor (close-on-exec,
// blocking).  When it is missing, a link or not a regular file, returns
// the error instead (-ENOENT, -ELOOP, platform::kNotARegularFile, ...) with
// *error naming path.
int OpenRegularFile(const std::string& path, int access, std::string* error);
// The same, creating the file (exclusively, with mode exactly) when missing.
int OpenOrCreateRegularFile(const std::string& path, int access, mode_t mode, std::string* error);

// Creates an empty file beside path named path + ".tmp." + a unique suffix,
// exclusively and with mode exactly; sets *temp to its name and returns its
// descriptor (open for writing, close-on-exec).  -1 with *error otherwise.
int CreateTempBeside(const std::string& path, mode_t mode, std::string* temp, std::string* error);

// The new contents of a file, written beside it under a unique temporary
// name until Commit gives them the file's name in one step, so a reader
// sees either the old or the new file, never a part.  Not synced.
class Replacement final {
 public:
  Replacement() = default;
  ~Replacement() { Discard(); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Writes text to the temporary (mode exactly).  Refused, with *error
  // naming path, when path holds anything but a regular file: a link, a
  // FIFO or a folder there is an error, never a target.
  bool Prepare(const std::string& path, const std::string& text, mode_t mode, std::string* error);
  // Renames the temporary onto path; on failure the temporary is removed.
  bool Commit(std::string* error);
  // Removes a temporary that was not committed.
  void Discard();

 private:
  std::string path_;
  std::string temp_;
};

// Replaces path with text at once (mode 0644), as above.
bool WriteFileReplacing(const std::string& path, const std::string& text, std::string* error);

// The text of a small regular file (at most 64 KiB are used); empty
// optional when it is missing, unreadable, a link or not a regular file.
std::optional<std::string> ReadSmallFile(const std::string& path);

}  // namespace vtx::platform
