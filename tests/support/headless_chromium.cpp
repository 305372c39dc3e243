#include "tests/support/headless_chromium.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/support/devtools_pipe.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {

namespace {

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kUnshare = "/usr/bin/unshare";

// What the parent does with the child's DevTools pipe while it runs: the
// write end of the child's fd 3, the read end of its fd 4, the deadline.
using Talk = std::function<void(int, int, std::chrono::steady_clock::time_point)>;

// Runs argv with stdout and stderr into files, in a process group of its
// own; the group is killed at the deadline and after the leader ended.
// With talk, the child gets a pipe on fds 3 and 4 that talk uses first.
// Returns the wait status, or -1 when it timed out, -2 when it could not
// be started.
int RunGroup(const std::vector<std::string>& argv, const std::string& out_file,
             const std::string& err_file, double timeout_seconds, const Talk& talk = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_seconds));
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  if (talk && (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0)) return -2;
  const pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (talk) {
      // Out of the way of 3 and 4 first, whichever numbers the pipes got.
      const int commands = fcntl(to_child[0], F_DUPFD_CLOEXEC, 10);
      const int replies = fcntl(from_child[1], F_DUPFD_CLOEXEC, 10);
      if (commands < 0 || replies < 0 || dup2(commands, 3) < 0 || dup2(replies, 4) < 0) _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists whoever runs first
  if (talk) {
    close(to_child[0]);
    close(from_child[1]);
    talk(to_child[1], from_child[0], deadline);
    close(to_child[1]);
    close(from_child[0]);
  }
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(-pid, SIGKILL);  // helpers left behind by the browser
  return status;
}

}  // namespace

std::string HeadlessChromiumMissing() {
  if (access(kChromium, X_OK) != 0) return "no chromium (Debian package chromium)";
  if (access(kUnshare, X_OK) != 0) return "no unshare";
  TempDir dir;
  const int status = RunGroup({kUnshare, "-n", "/bin/true"}, dir.File("out"), dir.File("err"), 10);
  if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "no network namespace for the browser (unshare -n: " + ReadFileOrEmpty(dir.File("err")) +
           ")";
  }
  return "";
}

ChromiumRun RunHeadlessChromium(const std::vector<std::string>& args, const std::string& url,
                                double timeout_seconds, const std::vector<std::string>& scripts) {
  TempDir dir;
  std::vector<std::string> argv = {kUnshare,
                                   "-n",
                                   kChromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--user-data-dir=" + dir.File("profile"),
                                   "--host-resolver-rules=MAP * ~NOTFOUND",
                                   "--enable-logging=stderr"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChromiumRun run;
  Talk talk;
  if (!scripts.empty()) {
    argv.push_back("--remote-debugging-pipe");
    talk = [&](int to, int from, std::chrono::steady_clock::time_point deadline) {
      run.values = DevToolsPipe(to, from, deadline).Evaluate(scripts, &run.script_error);
    };
  }
  argv.push_back(url);
  const auto start = std::chrono::steady_clock::now();
  const int status = RunGroup(argv, dir.File("out"), dir.File("err"), timeout_seconds, talk);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.started = status != -2;
  run.timed_out = status == -1;
  if (status >= 0 && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.out = ReadFileOrEmpty(dir.File("out"));
  run.err = ReadFileOrEmpty(dir.File("err"));
  if (run.exit_status == 127) run.started = false;
  return run;
}

std::string FileUrl(const std::string& path, const std::string& fragment) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  if (!fragment.empty()) url += "#" + fragment;
  return url;
}

}  // namespace vtx::testing
