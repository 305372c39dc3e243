#include "platform/netbrowse/samba_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vtx::platform {
namespace {

// Points fd at target for a while; returns the saved original (or -1, with
// *was_closed when fd was not open at all).
int Redirect(int fd, int target, bool* was_closed) {
  const int saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  *was_closed = saved < 0 && errno == EBADF;
  if (saved < 0 && !*was_closed) return -1;  // leave fd alone when it cannot come back
  if (target >= 0) dup2(target, fd);
  return saved;
}

void Restore(int fd, int saved, bool was_closed) {
  if (saved >= 0) {
    dup2(saved, fd);
    close(saved);
  } else if (was_closed) {
    close(fd);
  }
}

}  // namespace

std::mutex& SambaLock() {
  static std::mutex* lock = new std::mutex;  // Samba may be called during exit
  return *lock;
}

SambaStdio::SambaStdio() {
  std::fflush(stdout);
  saved_out_ = Redirect(STDOUT_FILENO, STDERR_FILENO, &out_was_closed_);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  saved_in_ = Redirect(STDIN_FILENO, null, &in_was_closed_);
  if (null >= 0) close(null);
}

SambaStdio::~SambaStdio() {
  std::fflush(stdout);
  Restore(STDOUT_FILENO, saved_out_, out_was_closed_);
  Restore(STDIN_FILENO, saved_in_, in_was_closed_);
}

}  // namespace vtx::platform
