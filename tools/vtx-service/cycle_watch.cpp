#include "tools/vtx-service/cycle_watch.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <string>

#include "common/keepalive_words.h"
#include "platform/datetime/datetime.h"
#include "tools/vtx-service/cycle_report.h"
#include "tools/vtx-service/cycle_status.h"

namespace vtx::tools {

namespace {

std::atomic<bool> g_stop{false};

void OnStopSignal(int) {
  g_stop.store(true);
}

// SIGINT and SIGTERM set g_stop for the life of the object; no SA_RESTART,
// so that a poll's sleep ends at once.
class StopSignals final {
 public:
  StopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

void SleepMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

std::string Pair(const CycleStatus& s) {
  return std::to_string(s.step) + "E" + std::to_string(s.progress);
}

// "[#########.........]" for a known share; a marker that moves with each
// poll when the total is unknown, so that the bar never pretends a figure.
std::string Bar(const common::StatusWords& w, int width, unsigned tick) {
  std::string bar(static_cast<size_t>(width), ' ');
  // A finished cycle is whole; so is the device scan's share when known.
  const std::optional<int> share = w.stage == "finished" ? std::optional<int>(100) : w.percent;
  if (share) {
    const int filled = std::clamp(*share, 0, 100) * width / 100;
    std::fill(bar.begin(), bar.end(), '.');
    std::fill_n(bar.begin(), filled, '#');
  } else if (width >= 3) {
    const unsigned span = static_cast<unsigned>(width - 3);
    const unsigned pos = span == 0 ? 0 : tick % (2 * span);
    bar.replace(pos <= span ? pos : 2 * span - pos, 3, "<=>");
  }
  return "[" + bar + "]";
}

class Display final {
 public:
  explicit Display(const WatchOptions& o) : o_(o) {}

  void Show(const CycleStatus& s) {
    const common::StatusWords w = common::DescribeStatus(s.step, s.progress, s.devices);
    if (o_.terminal) {
      auto age = StampAgeSeconds(s);
      std::string line = Bar(w, std::clamp(o_.width / 4, 10, 40), tick_++) + " " + w.text;
      if (age) line += " (" + common::StampedText(*age) + ")";
      Redraw(line);
      return;
    }
    const std::string pair = Pair(s);
    // A cycle that has just begun still shows how the one before it ended.
    const char* before = s.run == EngineRun::kRunning && (s.step == 0 || s.step == -1)
                             ? " (left by the cycle before)"
                             : "";
    if (pair + before == last_line_) return;
    last_line_ = pair + before;
    const std::string when = s.stamp ? platform::DateTimeToStr(*s.stamp) : "-";
    std::fprintf(o_.out, "%s  %s  %s%s\n", when.c_str(), pair.c_str(), w.text.c_str(), before);
    std::fflush(o_.out);
  }

  void Note(const std::string& text) {
    if (o_.terminal) {
      Redraw(text);
    } else {
      std::fprintf(o_.out, "%s\n", text.c_str());
      std::fflush(o_.out);
    }
  }

  // Leaves the redrawn line in place before ordinary lines follow.
  void EndLine() {
    if (o_.terminal && drawn_) std::fputc('\n', o_.out);
    drawn_ = false;
  }

  void Lines(const CycleStatus& s) {
    EndLine();
    for (const auto& [name, value] : CycleLines(s)) {
      if (name == "LAST_CYCLE" || name == "NEXT_START" || name == "NEXT_START_LOGS") {
        std::string label = name;
        std::transform(label.begin(), label.end(), label.begin(),
                       [](char c) { return c == '_' ? ' ' : static_cast<char>(std::tolower(c)); });
        std::fprintf(o_.out, "%s: %s\n", label.c_str(), value.c_str());
      }
    }
    std::fflush(o_.out);
  }

 private:
  void Redraw(std::string line) {
    const size_t room = static_cast<size_t>(std::max(o_.width - 1, 10));
    if (line.size() > room) line.resize(room);
    std::fprintf(o_.out, "\r%s\x1b[K", line.c_str());
    std::fflush(o_.out);
    drawn_ = true;
  }

  WatchOptions o_;
  std::string last_line_;  // pair and note of the last plain line
  unsigned tick_ = 0;
  bool drawn_ = false;
};

}  // namespace

WatchOptions WatchOptionsFor(std::FILE* out) {
  WatchOptions o;
  o.out = out;
  const int fd = fileno(out);
  o.terminal = fd >= 0 && isatty(fd) == 1;
  winsize ws{};
  if (o.terminal && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) o.width = ws.ws_col;
  return o;
}

int WatchCycle(const WatchOptions& options) {
  StopSignals signals;
  g_stop.store(false);
  Display display(options);
  CycleStatus s;
  std::string error;
  if (!ReadCycleStatus(&s, &error)) {
    std::fprintf(stderr, "vtx-service: %s\n", error.c_str());
    return kWatchFailed;
  }
  const std::optional<double> first_stamp = s.stamp;
  bool following = s.run == EngineRun::kRunning;
  if (!following) {
    display.Note("no cycle is running (last status " + Pair(s) + ": " +
                 common::DescribeStatus(s.step, s.progress, s.devices).text +
                 "); waiting for the next one");
  }
  int failures = 0;
  while (!g_stop.load()) {
    if (s.run == EngineRun::kRunning || s.stamp != first_stamp) following = true;
    if (following) display.Show(s);
    const bool ended = following && s.run != EngineRun::kRunning &&
                       (s.run == EngineRun::kNotRunning || s.step == 0 || s.step == -1);
    if (ended) {
      display.Lines(s);
      return s.step == 0 && s.progress == 0 ? kWatchClean : kWatchDied;
    }
    SleepMs(options.poll_ms);
    if (g_stop.load()) break;
    CycleStatus next;
    if (ReadCycleStatus(&next, &error)) {
      s = next;
      failures = 0;
    } else if (++failures >= 20) {
      display.EndLine();
      std::fprintf(stderr, "vtx-service: %s\n", error.c_str());
      return kWatchFailed;
    }
  }
  display.EndLine();
  std::fprintf(options.out, "stopped: %s  %s\n", Pair(s).c_str(),
               common::DescribeStatus(s.step, s.progress, s.devices).text.c_str());
  std::fflush(options.out);
  return kWatchStopped;
}

}  // namespace vtx::tools
