// Ending a service's process at once from anywhere in its work, as a fatal
// engine error does, without losing what the service manager reports: the
// full signed exit code goes to NAME.exit (the 8-bit process exit status
// cannot carry -2030) and NAME.pid is removed, as at a normal end of the run
// (platform/service/run_lock.h).
//
// Everything here is header-only so that code which may end the process
// (the engine's cycle) needs no link to the service framework: the run's
// file names are prepared by AcquireServiceRun in fixed buffers, and the
// exit itself uses only async-signal-safe calls (no lock, no allocation), so
// it may be called from any thread, with any lock of the caller held.
//
// Threads: AcquireServiceRun prepares the paths and FinishServiceRun clears
// them, on the service application's thread, before the service's threads
// exist and after they have ended; ExitServiceProcess and RecordServiceExit
// may be called from any thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace vtx::platform {

// The run files of one service run, as C strings.
struct ServiceRunPaths {
  static constexpr size_t kMax = PATH_MAX;
  char exit_file[kMax] = {};    // NAME.exit
  char exit_temp[kMax] = {};    // NAME.exit.tmp.PID, renamed onto NAME.exit
  char pid_file[kMax] = {};     // NAME.pid
  char paused_file[kMax] = {};  // NAME.paused
};

namespace service_exit_detail {

// The run of this process; valid while armed is true.
inline ServiceRunPaths run_paths;
inline std::atomic<bool> armed{false};

// code as decimal text with its sign and a final "\n"; returns the length.
inline size_t FormatCode(int code, char (&out)[16]) {
  char digits[12];
  size_t n = 0;
  int64_t v = code;
  bool negative = v < 0;
  if (negative) v = -v;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  size_t len = 0;
  if (negative) out[len++] = '-';
  while (n > 0) out[len++] = digits[--n];
  out[len++] = '\n';
  return len;
}

inline bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace service_exit_detail

// Records code as the run's exit code: NAME.exit replaced whole (a temporary
// file created exclusively, without following links, mode 0644, renamed onto
// it), then NAME.paused and NAME.pid removed.  When the record cannot be
// written NAME.pid is left, so the run reads as one that ended unexpectedly
// rather than as one without a code.  Async-signal-safe.
inline bool RecordServiceExit(const ServiceRunPaths& paths, int code) {
  using namespace service_exit_detail;
  char text[16];
  size_t len = FormatCode(code, text);
  unlink(paths.exit_temp);  // one left by an earlier process with our pid
  int fd = open(paths.exit_temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = WriteAll(fd, text, len) && fchmod(fd, 0644) == 0;
  written = close(fd) == 0 && written;
  if (!written || rename(paths.exit_temp, paths.exit_file) != 0) {
    unlink(paths.exit_temp);
    return false;
  }
  unlink(paths.paused_file);
  unlink(paths.pid_file);
  return true;
}

// Ends the process with code.  When this process is running a service (it
// holds the service's run lock: between AcquireServiceRun and the end of the
// run), the code is recorded first (RecordServiceExit); otherwise the
// process only exits.  Nothing is flushed and no destructor runs.
[[noreturn]] inline void ExitServiceProcess(int code) {
  if (service_exit_detail::armed.load(std::memory_order_acquire)) {
    RecordServiceExit(service_exit_detail::run_paths, code);
  }
  _exit(code);
}

}  // namespace vtx::platform
