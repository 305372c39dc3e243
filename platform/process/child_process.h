// Runs one of our own programs as a bounded child and waits for it: its
// standard input is /dev/null, its standard output and error go to one pipe
// of which the first bytes are kept, no other descriptor is inherited, and
// it runs in a process group of its own so that a time-out ends everything
// it started.
//
// Threads: safe from any thread; the caller's tick runs on the caller's.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vtx::platform {

struct ChildRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path: no PATH search
  int time_limit_ms = 60000;      // then the group gets SIGKILL
  size_t max_output = 4096;       // bytes of output kept; the rest is read and dropped
  int tick_ms = 1000;             // how often tick runs while the child runs
  std::function<void()> tick;     // optional, e.g. renewing a keep-alive stamp
};

struct ChildResult {
  int exit_status = -1;    // 0..255, or -1 when it did not exit normally
  int term_signal = 0;     // the signal that ended it
  bool timed_out = false;  // ended by the time limit
  std::string output;      // standard output and error, interleaved, cut to max_output
  int elapsed_ms = 0;
};

// 0 once the child ran and ended (however it ended: see *result); -errno
// with *error when it could not be started (no such program, no pipe, ...).
int RunChild(const ChildRequest& request, ChildResult* result, std::string* error);

}  // namespace vtx::platform
