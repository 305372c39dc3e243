#include "platform/service_manager/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files/regular_file.h"

namespace vtx::platform {
namespace {

// What the children tell the caller through the report pipe.
enum Tag : int32_t { kPid = 1, kSetsidFailed, kForkFailed, kExecFailed };
struct Message {
  int32_t tag;
  int32_t value;
};

void Report(int fd, Tag tag, int32_t value) {
  Message m{tag, value};
  // One write below PIPE_BUF arrives whole; if the caller is gone there is
  // nobody to tell.
  ssize_t ignored = write(fd, &m, sizeof m);
  (void)ignored;
}

// Reads one message; false at end of file.
bool ReadMessage(int fd, Message* m) {
  size_t got = 0;
  while (got < sizeof *m) {
    ssize_t n = read(fd, reinterpret_cast<char*>(m) + got, sizeof *m - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void CloseFrom(unsigned first, unsigned keep, unsigned max_fd) {
  auto range = [max_fd](unsigned lo, unsigned hi) {
    if (lo > hi) return;
    if (close_range(lo, hi, 0) == 0) return;
    for (unsigned fd = lo; fd <= hi && fd < max_fd; ++fd) close(static_cast<int>(fd));
  };
  if (keep >= first) range(first, keep - 1);
  range(keep >= first ? keep + 1 : first, ~0U);
}

struct ChildPlan {
  char* const* argv;
  char* const* envp;
  int output_fd;
  int report_fd;
  int go_fd;
  int go_write_fd;
  unsigned max_fd;
};

// The grandchild: only async-signal-safe calls from here to exec.
[[noreturn]] void RunGrandchild(const ChildPlan& plan) {
  // Keep the pipe ends and the output above the standard descriptors before
  // those are replaced (the caller may have run with one of them closed).
  int report = fcntl(plan.report_fd, F_DUPFD_CLOEXEC, 3);
  int go = fcntl(plan.go_fd, F_DUPFD_CLOEXEC, 3);
  int out = fcntl(plan.output_fd, F_DUPFD_CLOEXEC, 3);
  if (report < 0 || go < 0 || out < 0) _exit(127);
  close(plan.go_write_fd);
  Report(report, kPid, static_cast<int32_t>(getpid()));

  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);

  // Not close-on-exec: should it be descriptor 0 already, dup2 leaves it as
  // it is.  Every other descriptor is closed before the exec.
  int in = open("/dev/null", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);

  char go_ahead = 0;
  ssize_t n;
  do {
    n = read(go, &go_ahead, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1 || go_ahead != 'g') _exit(127);  // the caller gave up

  CloseFrom(3, static_cast<unsigned>(report), plan.max_fd);
  if (chdir("/") != 0) _exit(127);
  execve(plan.argv[0], plan.argv, plan.envp);
  Report(report, kExecFailed, errno);
  _exit(127);
}

// The first child: a new session, then the grandchild, then gone at once so
// that the grandchild is nobody's child but init's.
[[noreturn]] void RunMiddleChild(const ChildPlan& plan) {
  if (setsid() < 0) {
    Report(plan.report_fd, kSetsidFailed, errno);
    _exit(1);
  }
  pid_t pid = fork();
  if (pid < 0) {
    Report(plan.report_fd, kForkFailed, errno);
    _exit(1);
  }
  if (pid == 0) RunGrandchild(plan);
  _exit(0);
}

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool LaunchDetached(const LaunchRequest& request,
                    const std::function<bool(pid_t, std::string*)>& on_created, pid_t* pid,
                    std::string* error) {
  const std::string program = request.argv.empty() ? "" : request.argv[0];
  auto fail = [&](const std::string& why) {
    *error = "cannot start " + program + ": " + why;
    return false;
  };
  if (program.empty()) return fail("no program");
  // Opened here, where a refusal can be reported: the output file is in a
  // folder where a planted link or FIFO must not be written to or waited on.
  std::string why;
  int output = OpenOrCreateRegularFile(request.output_path, O_WRONLY | O_APPEND, 0640, &why);
  if (output < 0) return fail(why);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } output_closer{output};
  // Everything the children use is made here: they may not allocate.
  std::vector<char*> argv = Pointers(request.argv);
  std::vector<char*> envp = Pointers(request.env);
  rlimit files = {};
  unsigned max_fd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                        ? static_cast<unsigned>(files.rlim_cur)
                        : 65536;
  int report[2], go[2];
  if (pipe2(report, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  if (pipe2(go, O_CLOEXEC) != 0) {
    int saved = errno;
    close(report[0]);
    close(report[1]);
    return fail(std::strerror(saved));
  }
  ChildPlan plan{argv.data(), envp.data(), output, report[1], go[0], go[1], max_fd};
  pid_t middle = fork();
  if (middle == 0) RunMiddleChild(plan);
  int fork_errno = errno;
  close(report[1]);
  close(go[0]);
  auto finish = [&](bool ok) {
    if (go[1] >= 0) close(go[1]);
    close(report[0]);
    return ok;
  };
  if (middle < 0) {
    finish(false);
    return fail(std::strerror(fork_errno));
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }

  Message m{};
  if (!ReadMessage(report[0], &m) || m.tag != kPid) {
    finish(false);
    if (m.tag == kSetsidFailed || m.tag == kForkFailed) return fail(std::strerror(m.value));
    return fail("the new process ended before it could run the program");
  }
  *pid = static_cast<pid_t>(m.value);
  if (!on_created(*pid, error)) {
    finish(false);  // closing the go pipe unread ends the waiting process
    return false;
  }
  char go_ahead = 'g';
  ssize_t n;
  do {
    n = write(go[1], &go_ahead, 1);
  } while (n < 0 && errno == EINTR);
  close(go[1]);
  go[1] = -1;
  // The report pipe is close-on-exec: end of file means the exec succeeded.
  if (ReadMessage(report[0], &m) && m.tag == kExecFailed) {
    finish(false);
    return fail(std::strerror(m.value));
  }
  return finish(true);
}

std::vector<std::string> ImagePathCommand(const std::string& image_path) {
  std::string expanded;
  for (size_t i = 0; i < image_path.size(); ++i) {
    size_t end = image_path[i] == '%' ? image_path.find('%', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      expanded += image_path[i];
      continue;
    }
    std::string name = image_path.substr(i + 1, end - i - 1);
    const char* value = name.empty() ? "%" : std::getenv(name.c_str());
    expanded += value ? std::string(value) : image_path.substr(i, end - i + 1);
    i = end;
  }
  std::vector<std::string> argv;
  if (expanded.empty() || expanded[0] != '"') {
    if (!expanded.empty()) argv.push_back(expanded);
    return argv;
  }
  size_t close_quote = expanded.find('"', 1);
  if (close_quote == std::string::npos) {
    argv.push_back(expanded.substr(1));
    return argv;
  }
  argv.push_back(expanded.substr(1, close_quote - 1));
  std::string word;
  bool in_word = false;
  for (size_t i = close_quote + 1; i < expanded.size(); ++i) {
    char c = expanded[i];
    if (c == ' ' || c == '\t') {
      if (in_word) argv.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) argv.push_back(word);
  return argv;
}

}  // namespace vtx::platform
