#include "bench/snmp/exit_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace vtx::bench {
namespace {

// $1 the namespace; every line read a folder; the work starts at the end
// of the input.  Each step is quiet and harmless when its target is gone,
// as it is after a normal end, where the benchmark cleaned up itself.
constexpr const char* kScript =
    "ns=$1; shift\n"
    "while IFS= read -r f; do set -- \"$@\" \"$f\"; done\n"
    "ip netns pids \"$ns\" 2>/dev/null | xargs -r kill -KILL 2>/dev/null\n"
    "ip netns del \"$ns\" 2>/dev/null\n"
    "rm -rf \"/etc/netns/$ns\"; rmdir /etc/netns 2>/dev/null\n"
    "[ $# -eq 0 ] || rm -rf -- \"$@\"\n"
    "exit 0\n";

}  // namespace

bool ExitCleanup::Start(const std::string& netns, std::string* why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // A write to a child that has gone must fail, not end the benchmark.
  signal(SIGPIPE, SIG_IGN);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: an interrupt at the terminal reaches the benchmark only.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string sh = "/bin/sh", c = "-c", script = kScript, zero = "vtx-bench-snmp-cleanup",
              name = netns;
  std::vector<char*> argv{sh.data(), c.data(), script.data(), zero.data(), name.data(), nullptr};
  const int rc = posix_spawn(&child_, "/bin/sh", &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    child_ = -1;
    *why = std::string("the clean-up child: ") + std::strerror(rc);
    return false;
  }
  pipe_ = fds[1];
  return true;
}

void ExitCleanup::Add(const std::string& folder) {
  if (pipe_ < 0 || folder.find('\n') != std::string::npos) return;
  const std::string line = folder + "\n";
  // A line is far below PIPE_BUF: written whole or not at all.
  if (write(pipe_, line.data(), line.size()) < 0) return;
}

ExitCleanup::~ExitCleanup() {
  if (pipe_ >= 0) close(pipe_);
  if (child_ > 0) {
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace vtx::bench
