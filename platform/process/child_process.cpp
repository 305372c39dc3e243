/*
 * Starts a program with posix_spawn and supervises it in a polling loop on the caller's thread.
 * Each round asks waitpid for the child's end, applies the time limit, runs a due tick and lets
 * Drain move output from the pipe into the result. After the child is reaped, a last Drain runs
 * before the status is decoded. Failing to start gives a negative errno; how the child ended is
 * told in the result alone.
 */
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace vtx::platform {
namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Reads what is there into the result, up to its bound.  False at the end
// of the pipe (or an error: the child's exit is what counts then).
bool Drain(int fd, const ChildRequest& request, ChildResult* result) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // With max_output 4096 and 4000 bytes held, room is 96: a read of 500 appends 96 and drops
      // 404. Reading goes on at room 0, because a full pipe would block the child.
      const size_t room = request.max_output - std::min(request.max_output, result->output.size());
      result->output.append(buf, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means empty for now, with a write end still open; 0 bytes means that all write ends
    // are closed.
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

int RunChild(const ChildRequest& request, ChildResult* result, std::string* error) {
  *result = ChildResult{};
  if (request.argv.empty() || request.argv[0].empty()) {
    *error = "no program to run";
    return -EINVAL;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int e = errno;
    *error = std::string("cannot make a pipe: ") + std::strerror(e);
    return -e;
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, pipe_fds[1], 2);
  // The engine's database, log and sockets stay the engine's.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Signal masks and ignored signals pass to a spawned program, so both are reset.
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  // Group 0 makes the child's pid its group id, which kill(-pid) relies on.
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(request.argv.size() + 1);
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    *error = "cannot start " + request.argv[0] + ": " + std::strerror(rc);
    return -rc;
  }
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);

  bool open = true;
  int next_tick = request.tick_ms;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const int elapsed = ElapsedMs(start);
    // The flag limits the kill to one round; the loop goes on until waitpid reaps the child.
    if (elapsed >= request.time_limit_ms && !result->timed_out) {
      result->timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    if (request.tick && elapsed >= next_tick) {
      request.tick();
      // Counted from this round: with tick_ms 1000, a tick run at 1040 puts the next at 2040, and
      // missed ones are not made up.
      next_tick = elapsed + request.tick_ms;
    }
    // Short waits: the child's end is learnt from waitpid, not from the pipe,
    // which a grandchild may still hold open.
    if (open) {
      pollfd p{pipe_fds[0], POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) open = Drain(pipe_fds[0], request, result);
    } else {
      ::usleep(50 * 1000);
    }
  }
  // Fetches output written after the last poll; the non-blocking descriptor keeps a grandchild's
  // open end from stalling it.
  if (open) Drain(pipe_fds[0], request, result);
  ::close(pipe_fds[0]);
  // Whatever the child left behind in its group goes with it.
  ::kill(-pid, SIGKILL);
  result->elapsed_ms = ElapsedMs(start);
  if (WIFEXITED(status)) result->exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result->term_signal = WTERMSIG(status);
  return 0;
}

}  // namespace vtx::platform
