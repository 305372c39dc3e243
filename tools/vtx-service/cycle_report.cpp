#include "tools/vtx-service/cycle_report.h"

#include <cstdio>

#include "common/keepalive_words.h"
#include "platform/datetime/datetime.h"

namespace vtx::tools {

using common::DescribeStatus;
using common::NextStart;
using common::NextStartAfter;

const char kCycleJsonHelp[] =
    "  engine_running     true, false, or null when the run lock cannot be examined\n"
    "  pid                the running engine's process id, or null\n"
    "  cycle_started      start of the running engine's process (local time), or null\n"
    "  step, progress     \"Engine_Step\" and \"Engine_Progress\" (0 when missing)\n"
    "  stage              start-up, scan phase, completion, write-back, finished,\n"
    "                     fatal error, or unknown\n"
    "  words              the status in words; known is false for an unknown pair\n"
    "  percent            share of the device scan's devices taken, or null\n"
    "  devices            \"Engine_Devices\": the devices of the last device scan to\n"
    "                     start, or null\n"
    "  engine_time        \"Engine_Time\" as local time, or null when missing\n"
    "  stamp_age_seconds  age of \"Engine_Time\", or null; stamp_stale: 180 s or more\n"
    "  status_text        the status as the next start quotes it: \"2E400 [time]\"\n"
    "  last_cycle         after a cycle: clean, fatal or died; null while one runs\n"
    "  next_start         after a cycle: runs, recovers or refuses; null while one runs\n"
    "  recovery_line      the line the next start logs (outage as <outage>), or null\n";

namespace {

bool StaleWhileRunning(const CycleStatus& s, const std::optional<int64_t>& age) {
  return s.run == EngineRun::kRunning && age && *age >= kStaleStampSeconds;
}

std::string EngineText(const CycleStatus& s) {
  switch (s.run) {
    case EngineRun::kNotRunning:
      return "not running";
    case EngineRun::kUnknown:
      return "unknown (the run lock cannot be examined)";
    case EngineRun::kRunning:
      break;
  }
  std::string t = "running";
  if (s.pid != 0) t += ", pid " + std::to_string(s.pid);
  if (s.started_at) {
    t += ", cycle started " + platform::DateTimeToStr(platform::FromUnixLocal(*s.started_at));
  }
  return t;
}

std::string KeepAliveText(const CycleStatus& s) {
  std::string t = std::to_string(s.step) + "E" + std::to_string(s.progress) + "  " +
                  DescribeStatus(s.step, s.progress, s.devices).text;
  // A cycle that has just begun still shows how the one before it ended.
  if (s.run == EngineRun::kRunning && (s.step == 0 || s.step == -1)) {
    t += " (left by the cycle before; this one has not reported yet)";
  }
  return t;
}

std::string TimeText(const CycleStatus& s) {
  if (!s.stamp) return "none (no keep-alive stamp in the registry)";
  std::string t = platform::DateTimeToStr(*s.stamp);
  auto age = StampAgeSeconds(s);
  if (age) t += ", " + common::StampedText(*age);
  if (StaleWhileRunning(s, age)) t += " (older than the controller's 3 min limit)";
  return t;
}

std::string NextStartText(NextStart next) {
  switch (next) {
    case NextStart::kRuns:
      return "runs normally";
    case NextStart::kRecovers:
      return "reports the recovery and runs normally";
    case NextStart::kRefuses:
      return "stops at once with -2039; the start after it recovers";
  }
  return "";
}

}  // namespace

std::string LastCycleEnd(const CycleStatus& s) {
  if (s.run != EngineRun::kNotRunning) return "";
  if (s.step == 0 && s.progress == 0) return "clean";
  if (s.step == -1) return "fatal";
  return "died";
}

std::vector<std::pair<std::string, std::string>> CycleLines(const CycleStatus& s) {
  std::vector<std::pair<std::string, std::string>> lines = {
      {"ENGINE", EngineText(s)},
      {"KEEPALIVE", KeepAliveText(s)},
      {"ENGINE_TIME", TimeText(s)},
  };
  const std::string end = LastCycleEnd(s);
  if (end.empty()) return lines;
  const common::StatusWords words = DescribeStatus(s.step, s.progress, s.devices);
  std::string last;
  if (end == "clean") {
    last = "finished cleanly";
    if (s.stamp) last += " at " + platform::DateTimeToStr(*s.stamp);
  } else if (end == "fatal") {
    last = words.text;
  } else {
    last = "died in " + words.text;
  }
  lines.emplace_back("LAST_CYCLE", last);
  const NextStart next = NextStartAfter(s.step, s.progress);
  lines.emplace_back("NEXT_START", NextStartText(next));
  if (next != NextStart::kRuns) {
    lines.emplace_back("NEXT_START_LOGS",
                       common::RecoveryLine(s.step, s.progress, s.stamp.value_or(0)));
  }
  return lines;
}

std::string FormatCycleLines(const CycleStatus& s) {
  std::string out;
  for (const auto& [name, value] : CycleLines(s)) {
    char label[32];
    std::snprintf(label, sizeof label, "        %-19s: ", name.c_str());
    out += label + value + "\n";
  }
  return out;
}

nlohmann::json CycleJson(const CycleStatus& s) {
  using nlohmann::json;
  const common::StatusWords words = DescribeStatus(s.step, s.progress, s.devices);
  const auto age = StampAgeSeconds(s);
  const std::string end = LastCycleEnd(s);
  json j;
  j["engine_running"] =
      s.run == EngineRun::kUnknown ? json(nullptr) : json(s.run == EngineRun::kRunning);
  j["pid"] = s.pid != 0 ? json(s.pid) : json(nullptr);
  j["cycle_started"] = s.started_at
                           ? json(platform::DateTimeToStr(platform::FromUnixLocal(*s.started_at)))
                           : json(nullptr);
  j["step"] = s.step;
  j["progress"] = s.progress;
  j["stage"] = words.stage;
  j["words"] = words.text;
  j["known"] = words.known;
  j["percent"] = words.percent ? json(*words.percent) : json(nullptr);
  j["devices"] = s.devices ? json(*s.devices) : json(nullptr);
  j["engine_time"] = s.stamp ? json(platform::DateTimeToStr(*s.stamp)) : json(nullptr);
  j["stamp_age_seconds"] = age ? json(*age) : json(nullptr);
  j["stamp_stale"] = StaleWhileRunning(s, age);
  j["status_text"] = common::StatusText(s.step, s.progress, s.stamp.value_or(0));
  j["last_cycle"] = end.empty() ? json(nullptr) : json(end);
  if (end.empty()) {
    j["next_start"] = nullptr;
    j["recovery_line"] = nullptr;
  } else {
    const NextStart next = NextStartAfter(s.step, s.progress);
    j["next_start"] = common::NextStartName(next);
    j["recovery_line"] = next == NextStart::kRuns
                             ? json(nullptr)
                             : json(common::RecoveryLine(s.step, s.progress, s.stamp.value_or(0)));
  }
  return j;
}

}  // namespace vtx::tools
