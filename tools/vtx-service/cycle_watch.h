// Following the engine's cycle as it runs: the keep-alive values polled a
// few times a second, shown as a progress bar on a terminal or as one plain
// line per change of step and progress otherwise, until the cycle ends.
//
// A cycle is followed from the moment an engine process runs or the stamp
// changes; when none runs at the start the watch waits for the next one.  It
// ends once the engine no longer runs after that: cleanly (step 0), on a
// fatal error (step -1), or dead where its last status left it (killed,
// crashed).  SIGINT and SIGTERM end it at the next poll.
#pragma once

#include <cstdio>

namespace vtx::tools {

// Exit statuses of the watch.
inline constexpr int kWatchClean = 0;
inline constexpr int kWatchFailed = 1;     // the registry cannot be read
inline constexpr int kWatchDied = 2;       // fatal error or death
inline constexpr int kWatchStopped = 130;  // interrupted

struct WatchOptions {
  std::FILE* out = stdout;
  bool terminal = false;  // redraw one line with "\r" instead of plain lines
  int width = 80;         // of the terminal, in columns
  int poll_ms = 250;
};

// Terminal mode and width for out, from isatty and TIOCGWINSZ.
WatchOptions WatchOptionsFor(std::FILE* out);

int WatchCycle(const WatchOptions& options);

}  // namespace vtx::tools
