// The run folder of the services (ServiceRunDir(), $VTX_STATE_DIR/run) and
// the files kept there, one set per service NAME:
//
//   NAME.lock   a POSIX record lock on the whole file, held by the service's
//               process for as long as it runs.  F_GETLK names the holder, so
//               the lock is the only thing that decides "running" and which
//               pid may be signalled.  The kernel drops it when the process
//               ends, however it ends.
//   NAME.pid    the holder's pid, for administrators.  Never trusted as a
//               pid; its presence without a holder and without NAME.exit
//               tells a run that ended without recording its end (killed,
//               crashed).  Removed with every recorded end.
//   NAME.exit   the exit code of the last run ("-999\n", "-2030\n"): written
//               by the service when it ends normally or through
//               ExitServiceProcess (platform/service/service_exit.h), or by
//               the manager when it terminated the process.  Removed when a
//               run begins.
//   NAME.paused present while the running service is paused (empty).
//               Removed on continue, at the end of a run and when one begins.
//   NAME.start  a launch by the manager that has not taken the lock yet:
//               "PID START_TICKS UNIX_SECONDS\n" (START_TICKS is the
//               process start time from /proc, which tells a reused pid).
//   NAME.out    standard output and error of services the manager started,
//               appended; mode 0640 (administrators' group may read it).
//
// The folder is made with mode 0755 and the files with 0644 (NAME.out 0640),
// whatever the umask.  Small files are replaced whole (a temporary file of a unique
// name + rename), so a reader sees the old or the new text, never a part.
// They are not synced: run-time state means nothing after a reboot.  Every
// file is opened and made as platform/files/regular_file.h says: a link,
// FIFO or folder planted under one of these names is refused, never followed
// or waited on.
//
// Threads: all functions may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service_manager/service_manager.h"

namespace vtx::platform {

enum class RunFile { kLock, kPid, kExit, kStart, kOut, kPaused };

// ServiceRunDir() + "/NAME.lock" and so on.
std::string RunFilePath(const std::string& service, RunFile which);

// A service name that can name files and a registry key: not empty, at most
// 256 characters, no "/", "\" or control characters, not "." or "..".
bool IsValidServiceName(std::string_view name);

// True when the run file exists as a regular file (a link or anything else
// found there counts as missing).
bool RunFileIsRegular(const std::string& service, RunFile which);

// Creates ServiceRunDir() and its missing parents, each with mode 0755
// exactly; an existing folder is left as it is.
bool MakeRunDir(std::string* error);

struct LockHolder {
  bool held = false;
  pid_t pid = 0;  // 0 when held by a process we cannot see (another pid namespace)
};
// Who holds the service's lock.  A missing lock file means "not held".  The
// calling process's own locks are invisible to it (POSIX semantics), so this
// never reports the caller itself.  False with *error when the file exists
// but cannot be examined, or is a link or not a regular file.
bool QueryLockHolder(const std::string& service, LockHolder* holder, std::string* error);

// A decimal integer with optional sign and surrounding white space; empty
// optional for anything else.
std::optional<int64_t> ParseInteger(std::string_view text);

struct StartRecord {
  pid_t pid = 0;
  uint64_t start_ticks = 0;
  int64_t started_at = 0;  // seconds since 1970
};
// Replaces path with text at once (mode 0644), through a temporary of a
// unique name beside it; refused, with *error, when path holds anything but
// a regular file.
bool WriteFileReplacing(const std::string& path, const std::string& text, std::string* error);

// The text of a small regular file (at most 64 KiB are used); empty
// optional when it is missing, unreadable, a link or not a regular file.
std::optional<std::string> ReadSmallFile(const std::string& path);

bool WriteStartRecord(const std::string& service, const StartRecord& record, std::string* error);
// Empty optional when missing or not well formed.
std::optional<StartRecord> ReadStartRecord(const std::string& service);

// Start time of a live process in clock ticks after boot (field 22 of
// /proc/PID/stat); empty optional when there is no such process or it has
// ended (a zombie counts as ended).
std::optional<uint64_t> ProcessStartTicks(pid_t pid);

}  // namespace vtx::platform
