// Debian's Chromium, headless, for tests and benchmarks that open a page
// from disk.  Chromium talks to update and metrics servers even for a local
// file, whatever flags it gets, so every run here is cut off from every
// network: it runs under `unshare -n` (a network namespace of its own, with
// not even a loopback that is up) and resolves no host name.
#pragma once

#include <string>
#include <vector>

namespace vtx::testing {

struct ChromiumRun {
  bool started = false;    // unshare and chromium could be run at all
  bool timed_out = false;  // killed, with everything it started, at the time-out
  int exit_status = -1;    // 0..255, or -1 when it did not exit normally
  std::string out, err;    // standard output (the DOM with --dump-dom) and error
  double seconds = 0;      // wall time from the start to its end
  // With scripts: the value of each that ran (see DevToolsPipe::Evaluate),
  // and what stopped the rest.
  std::vector<std::string> values;
  std::string script_error;
};

// Empty when headless Chromium can run here cut off from the network; else
// why not (no chromium, or no network namespace for it), for GTEST_SKIP.
std::string HeadlessChromiumMissing();

// Runs `unshare -n chromium --headless --no-sandbox --disable-gpu
// --user-data-dir=<fresh folder> '--host-resolver-rules=MAP * ~NOTFOUND'`
// with args and then url, in a process group of its own that is killed as a
// whole after timeout_seconds (and once it ended, so no helper outlives it).
// With scripts, over --remote-debugging-pipe: once the page is loaded each
// is evaluated in it in turn, and then the browser is closed.
ChromiumRun RunHeadlessChromium(const std::vector<std::string>& args, const std::string& url,
                                double timeout_seconds,
                                const std::vector<std::string>& scripts = {});

// file:// address of an absolute path, with the bytes URLs do not carry as
// such percent-encoded; fragment (without '#') appended when not empty.
std::string FileUrl(const std::string& path, const std::string& fragment = "");

}  // namespace vtx::testing
