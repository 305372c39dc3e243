#include "platform/service/run_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files/regular_file.h"
#include "platform/service/service_exit.h"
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

// Copies text into a fixed buffer; false when it does not fit.
template <size_t N>
bool CopyPath(const std::string& text, char (&out)[N]) {
  if (text.size() >= N) return false;
  text.copy(out, text.size());
  out[text.size()] = '\0';
  return true;
}

bool FillRunPaths(const std::string& service, ServiceRunPaths* paths) {
  std::string exit_file = RunFilePath(service, RunFile::kExit);
  return CopyPath(exit_file, paths->exit_file) &&
         CopyPath(exit_file + ".tmp." + std::to_string(getpid()), paths->exit_temp) &&
         CopyPath(RunFilePath(service, RunFile::kPid), paths->pid_file) &&
         CopyPath(RunFilePath(service, RunFile::kPaused), paths->paused_file);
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
    int fd = OpenOrCreateRegularFile(path, O_RDWR, 0644, error);
    if (fd < 0) return false;
    // The holder may end between our failed attempt and the question who
    // holds it; then simply try again.
    bool locked = false;
    for (int attempt = 0; attempt < 5 && !locked; ++attempt) {
      if (TryLock(fd)) {
        locked = true;
        break;
      }
      if (errno != EAGAIN && errno != EACCES) {
        *error = FileErrorText(errno, "cannot lock", path);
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
  RecordServicePaused(service, false);
  std::string ignored;
  // The pid file is only information for administrators; the lock is what
  // counts, so a failure to write it does not stop the service.
  WriteFileReplacing(RunFilePath(service, RunFile::kPid), std::to_string(getpid()) + "\n",
                     &ignored);
  // A run folder path too long to prepare leaves a fatal exit unrecorded:
  // the pid file stays and the run reads as one that ended unexpectedly.
  service_exit_detail::armed.store(false);
  if (FillRunPaths(service, &service_exit_detail::run_paths)) {
    service_exit_detail::armed.store(true, std::memory_order_release);
  }
  return true;
}

void FinishServiceRun(const std::string& service, int exit_status) {
  service_exit_detail::armed.store(false);
  auto paths = std::make_unique<ServiceRunPaths>();
  if (FillRunPaths(service, paths.get())) RecordServiceExit(*paths, exit_status);
}

void RecordServicePaused(const std::string& service, bool paused) {
  std::string path = RunFilePath(service, RunFile::kPaused);
  unlink(path.c_str());  // whatever is there, a link too, is replaced
  if (!paused) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  fchmod(fd, 0644);  // not narrowed by the umask
  close(fd);
}

}  // namespace vtx::platform
