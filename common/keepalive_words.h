// What the keep-alive values mean, in words for administrators: where in the
// cycle a step and progress pair lies, how the next start will treat the
// status a cycle left, and how old a stamp is.  One table serves every tool
// that shows the status, so that they never disagree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vtx::common {

// What a progress value counts within a range of marks.
enum class MarkCount {
  kNone,     // a single mark
  kPercent,  // the device scan: progress 100 + the share of devices taken
  kDomains,  // the domain statistics: progress 700 + domains updated so far
};

// One mark of the cycle: the pairs step / progress the engine writes, with
// progress from `first` to `last` (equal for a single mark).
struct KeepAliveMark {
  int32_t step;
  int32_t first;
  int32_t last;
  MarkCount count;
  const char* stage;  // "start-up", "scan phase", "completion", "write-back", "finished"
  const char* words;  // what the engine is doing there
};

// The table, in the order a cycle passes the marks.
std::span<const KeepAliveMark> KeepAliveMarks();

// A status in words.
struct StatusWords {
  std::string stage;  // as in the table; "fatal error" for step -1, "unknown" otherwise
  std::string text;   // "scan phase: device scan, 37 % of 254 devices"
  // The share of the device scan's devices taken so far, when the status
  // says it.
  std::optional<int> percent;
  bool known = true;  // false for a pair no engine writes (shown as numbers)
};
// devices: "Engine_Devices", when known, names the device scan's total.
StatusWords DescribeStatus(int32_t step, int32_t progress,
                           std::optional<uint32_t> devices = std::nullopt);

// The situation of a fatal exit code the cycle itself raises; empty for
// codes of the database layer and for others.
std::string FatalSituation(int32_t code);

// How the next start treats the status that a cycle left behind.
enum class NextStart {
  kRuns,      // clean end (step 0, progress 0): no recovery line
  kRecovers,  // logs the recovery line and runs
  kRefuses,   // died during the write-back: logs the crash line and exits -2039
};
NextStart NextStartAfter(int32_t step, int32_t progress);
// "runs", "recovers", "refuses" (the JSON form).
const char* NextStartName(NextStart next);

// The status text the next start quotes: "2E400 [2027-01-04 04:10:05]".
std::string StatusText(int32_t step, int32_t progress, double stamp);

// The line the next start logs about this status, with the texts of the
// engine's own recovery log; empty after a clean end.  The recovery line
// names the outage, which only the next start can measure: it stands here
// as kOutagePlaceholder.
inline constexpr const char* kOutagePlaceholder = "<outage>";
std::string RecoveryLine(int32_t step, int32_t progress, double stamp);

// An age in seconds as "3 s", "4 min 10 s", "2 h 5 min", "3 d 4 h"; a
// negative age (a stamp from the future) as its absolute value.
std::string AgeText(int64_t seconds);
// "stamped 3 s ago", or "stamped 3 s in the future".
std::string StampedText(int64_t age_seconds);

}  // namespace vtx::common
