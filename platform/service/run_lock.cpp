#include "platform/service/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/service_manager/run_files.h"

namespace vtx::platform {
namespace {

// Lock descriptors of this process by lock file path.  Never closed: closing
// any descriptor of the file would drop the process's lock on it.
std::mutex& HeldMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, int>& Held() {
  static auto* held = new std::map<std::string, int>;  // lives until exit
  return *held;
}

bool TryLock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int rc;
  do {
    rc = fcntl(fd, F_SETLK, &lock);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

bool AcquireServiceRun(const std::string& service, pid_t* running_pid, std::string* error) {
  *running_pid = 0;
  if (!IsValidServiceName(service)) {
    *error = "invalid service name '" + service + "'";
    return false;
  }
  if (!MakeRunDir(error)) return false;
  std::string path = RunFilePath(service, RunFile::kLock);
  std::lock_guard<std::mutex> guard(HeldMutex());
  if (Held().count(path) == 0) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      *error = ErrnoText(errno, "cannot open", path);
      return false;
    }
    // The holder may end between our failed attempt and the question who
    // holds it; then simply try again.
    bool locked = false;
    for (int attempt = 0; attempt < 5 && !locked; ++attempt) {
      if (TryLock(fd)) {
        locked = true;
        break;
      }
      if (errno != EAGAIN && errno != EACCES) {
        *error = ErrnoText(errno, "cannot lock", path);
        close(fd);
        return false;
      }
      LockHolder holder;
      std::string ignored;
      if (QueryLockHolder(service, &holder, &ignored) && holder.held) {
        *running_pid = holder.pid;
        close(fd);  // we hold no lock on it, so this releases nothing
        *error = "the service is already running";
        return false;
      }
    }
    if (!locked) {
      close(fd);
      *error = "cannot lock " + path;
      return false;
    }
    Held()[path] = fd;
  }
  unlink(RunFilePath(service, RunFile::kExit).c_str());
  std::string ignored;
  // The pid file is only information for administrators; the lock is what
  // counts, so a failure to write it does not stop the service.
  WriteFileReplacing(RunFilePath(service, RunFile::kPid), std::to_string(getpid()) + "\n",
                     &ignored);
  return true;
}

void FinishServiceRun(const std::string& service, int exit_status) {
  std::string ignored;
  WriteFileReplacing(RunFilePath(service, RunFile::kExit), std::to_string(exit_status) + "\n",
                     &ignored);
  unlink(RunFilePath(service, RunFile::kPid).c_str());
}

}  // namespace vtx::platform
