// Children of the engine: how they end, what is kept of what they say, and
// that a time-out ends the whole group without waiting for it.
#include "platform/process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <vector>

namespace vtx::platform {
namespace {

ChildResult RunFor(std::vector<std::string> argv, int limit_ms = 10000, size_t max_output = 4096) {
  ChildRequest request;
  request.argv = std::move(argv);
  request.time_limit_ms = limit_ms;
  request.max_output = max_output;
  ChildResult result;
  std::string error;
  EXPECT_EQ(RunChild(request, &result, &error), 0) << error;
  return result;
}

TEST(ChildProcess, EndingsAndOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int exit_status;
    int term_signal;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"success", {"/bin/sh", "-c", "echo out; echo err >&2"}, 0, 0, "out\nerr\n"},
      {"failure", {"/bin/sh", "-c", "echo why >&2; exit 3"}, 3, 0, "why\n"},
      {"signal", {"/bin/sh", "-c", "kill -SEGV $$"}, -1, SIGSEGV, ""},
      // Standard input is /dev/null, not the caller's.
      {"no input", {"/bin/sh", "-c", "cat; echo done"}, 0, 0, "done\n"},
      // Descriptors of the caller are not inherited: 3 and up are closed.
      {"closed descriptors", {"/bin/sh", "-c", "ls /proc/self/fd | wc -l"}, 0, 0, "4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = RunFor(c.argv);
    EXPECT_EQ(r.exit_status, c.exit_status);
    EXPECT_EQ(r.term_signal, c.term_signal);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(ChildProcess, OutputIsCutButTheChildRunsToItsEnd) {
  // A child that says much is read to its end, so it never blocks on a
  // full pipe; only the first bytes are kept.
  const ChildResult r =
      RunFor({"/bin/sh", "-c", "head -c 1000000 /dev/zero | tr '\\0' x; exit 5"}, 10000, 100);
  EXPECT_EQ(r.exit_status, 5);
  EXPECT_EQ(r.output, std::string(100, 'x'));
}

TEST(ChildProcess, TimeLimitEndsTheWholeGroup) {
  // The grandchild holds the pipe open: the limit must not wait for it.
  const ChildResult r = RunFor({"/bin/sh", "-c", "sleep 30 & sleep 30"}, 300);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_LT(r.elapsed_ms, 3000);
}

TEST(ChildProcess, AnEndedChildIsNotWaitedForThroughItsLeftovers) {
  const ChildResult r = RunFor({"/bin/sh", "-c", "sleep 30 & echo started"}, 20000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output, "started\n");
  EXPECT_LT(r.elapsed_ms, 3000);
}

TEST(ChildProcess, TicksWhileTheChildRuns) {
  std::atomic<int> ticks{0};
  ChildRequest request;
  request.argv = {"/bin/sleep", "0.5"};
  request.tick_ms = 100;
  request.tick = [&] { ++ticks; };
  ChildResult result;
  std::string error;
  ASSERT_EQ(RunChild(request, &result, &error), 0) << error;
  EXPECT_GE(ticks.load(), 3);
}

TEST(ChildProcess, ProgramsThatCannotStart) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"missing", {"/nonexistent/vtx-db", "report"}},
      {"not executable", {"/etc/hostname"}},
      {"a folder", {"/tmp"}},
      {"no program", {}},
      // No search of PATH: a bare name is not a program.
      {"bare name", {"sh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildRequest request;
    request.argv = c.argv;
    ChildResult result;
    std::string error;
    EXPECT_LT(RunChild(request, &result, &error), 0);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace vtx::platform
