#include "common/keepalive_words.h"

#include <cstdlib>

#include "platform/datetime/datetime.h"

namespace vtx::common {

namespace {

constexpr const char* kProduct = "Vantorix";

// The marks as the cycle passes them.  The scan phase's own marks (step 2)
// surround the device scan (step 3); the write-back marks (step 1 from 900)
// are those after which the next start refuses to run.
constexpr KeepAliveMark kMarks[] = {
    {1, 10, 10, MarkCount::kNone, "start-up", "cycle started, before the database mount"},
    {1, 20, 20, MarkCount::kNone, "start-up", "database mounted, loading the last cycle's events"},
    {1, 30, 30, MarkCount::kNone, "start-up", "last cycle's events loaded, daily backup"},
    {1, 50, 50, MarkCount::kNone, "start-up", "applying the commits"},
    {1, 100, 100, MarkCount::kNone, "start-up", "before the scan phase"},
    {2, 1, 1, MarkCount::kNone, "scan phase", "started"},
    {2, 2, 2, MarkCount::kNone, "scan phase", "discovering the Windows network"},
    {2, 100, 100, MarkCount::kNone, "scan phase", "reading the device list files"},
    {2, 200, 200, MarkCount::kNone, "scan phase", "reading the computer list files"},
    {2, 300, 300, MarkCount::kNone, "scan phase", "discovery finished, adding IP range addresses"},
    {2, 400, 400, MarkCount::kNone, "scan phase", "before the device scan"},
    {3, 1, 1, MarkCount::kNone, "scan phase", "device scan started"},
    {3, 100, 200, MarkCount::kPercent, "scan phase", "device scan"},
    {3, 999, 999, MarkCount::kNone, "scan phase", "device scan finished"},
    {2, 500, 500, MarkCount::kNone, "scan phase", "device presence bookkeeping"},
    {2, 600, 600, MarkCount::kNone, "scan phase", "user presence bookkeeping"},
    {2, 700, 700, MarkCount::kNone, "scan phase", "processing events"},
    {2, 800, 800, MarkCount::kNone, "scan phase",
     "events processed, domain statistics and directory sync"},
    {2, 850, 850, MarkCount::kNone, "scan phase", "global statistics"},
    {2, 900, 900, MarkCount::kNone, "scan phase", "statistics finished"},
    // Counted up from 701 after 800, one per domain; with many domains the
    // count passes 800 and 850, which keep their own meaning.
    {2, 701, 899, MarkCount::kDomains, "scan phase", "domain statistics and directory sync"},
    {2, 999, 999, MarkCount::kNone, "scan phase", "finished"},
    {1, 600, 600, MarkCount::kNone, "completion", "sending the notification mail"},
    {1, 700, 700, MarkCount::kNone, "completion", "before the write-back"},
    {1, 900, 900, MarkCount::kNone, "write-back", "writing the monitors and domains"},
    {1, 910, 910, MarkCount::kNone, "write-back", "writing the devices"},
    {1, 911, 911, MarkCount::kNone, "write-back", "writing the users"},
    {1, 920, 920, MarkCount::kNone, "write-back", "records written, information block"},
    {1, 950, 950, MarkCount::kNone, "write-back", "writing the engine header"},
    {1, 960, 960, MarkCount::kNone, "write-back", "header written, closing the database"},
    {1, 970, 970, MarkCount::kNone, "write-back", "database closed, writing the settings back"},
    {1, 990, 990, MarkCount::kNone, "write-back", "settings written back"},
    {0, 0, 0, MarkCount::kNone, "finished", "cycle finished cleanly"},
};

struct Fatal {
  int32_t code;
  const char* situation;
};
constexpr Fatal kFatal[] = {
    {-2000, "the registry settings could not be read"},
    {-2001, "the local host information is unavailable"},
    {-2010, "a port record could not be appended"},
    {-2011, "a port record could not be rewritten"},
    {-2014, "a monitor record could not be appended"},
    {-2015, "a monitor record could not be rewritten"},
    {-2018, "a domain record could not be appended"},
    {-2019, "a domain record could not be rewritten"},
    {-2020, "a device or user record could not be appended"},
    {-2021, "a device or user record could not be rewritten"},
    {-2030, "moving the database to a new folder failed"},
    {-2031, "moving the log to a new folder failed"},
    {-2032, "moving the statistics files to a new folder failed"},
    {-2039, "the cycle before died while writing the database back"},
    {-2040, "storing the events failed"},
    {-2045, "storing the events failed"},
    {-2041, "storing a device's history failed"},
    {-2042, "storing a device's history failed"},
    {-2043, "extending a user's usage block failed"},
    {-2665, "a database file holding only its header was removed"},
    {-2666, "the database mount did nothing"},
    {-2667, "the device scan failed"},
};

}  // namespace

std::span<const KeepAliveMark> KeepAliveMarks() {
  return kMarks;
}

StatusWords DescribeStatus(int32_t step, int32_t progress, std::optional<uint32_t> devices) {
  StatusWords w;
  if (step == -1) {
    w.stage = "fatal error";
    w.text = "ended on fatal error " + std::to_string(progress);
    std::string situation = FatalSituation(progress);
    if (!situation.empty()) w.text += ": " + situation;
    return w;
  }
  for (const KeepAliveMark& m : kMarks) {
    if (m.step != step || progress < m.first || progress > m.last) continue;
    w.stage = m.stage;
    w.text = m.step == 0 ? std::string(m.words) : std::string(m.stage) + ": " + m.words;
    if (m.count == MarkCount::kPercent) {
      w.percent = progress - 100;
      w.text +=
          ", " + std::to_string(*w.percent) + " % of " +
          (devices ? std::to_string(*devices) + " devices" : std::string("the devices taken"));
    } else if (m.count == MarkCount::kDomains) {
      w.text += ", " + std::to_string(progress - 700) + " domains updated";
    }
    return w;
  }
  w.stage = "unknown";
  w.text = "step " + std::to_string(step) + ", progress " + std::to_string(progress) +
           " (no mark of the cycle)";
  w.known = false;
  return w;
}

std::string FatalSituation(int32_t code) {
  for (const Fatal& f : kFatal) {
    if (f.code == code) return f.situation;
  }
  return "";
}

NextStart NextStartAfter(int32_t step, int32_t progress) {
  if (step == 1 && progress >= 900) return NextStart::kRefuses;
  // The next start compares the first three characters of the status text.
  if (StatusText(step, progress, 0).compare(0, 3, "0E0") == 0) return NextStart::kRuns;
  return NextStart::kRecovers;
}

const char* NextStartName(NextStart next) {
  switch (next) {
    case NextStart::kRuns:
      return "runs";
    case NextStart::kRecovers:
      return "recovers";
    case NextStart::kRefuses:
      return "refuses";
  }
  return "runs";
}

std::string StatusText(int32_t step, int32_t progress, double stamp) {
  return std::to_string(step) + "E" + std::to_string(progress) + " [" +
         platform::DateTimeToStr(stamp) + "]";
}

std::string RecoveryLine(int32_t step, int32_t progress, double stamp) {
  const std::string status = StatusText(step, progress, stamp);
  switch (NextStartAfter(step, progress)) {
    case NextStart::kRuns:
      return "";
    case NextStart::kRefuses:
      return std::string(kProduct) +
             " detected that the last scan crashed at a non-recoverable time. The status when "
             "the crash occurred was: " +
             status;
    case NextStart::kRecovers:
      break;
  }
  return std::string(kProduct) +
         " reloaded from a runtime issue during the last scan. The issue lasted for " +
         kOutagePlaceholder + ". The status when the crash occurred was: " + status;
}

std::string AgeText(int64_t seconds) {
  const uint64_t s = seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : seconds;
  auto two = [](uint64_t big, const char* big_unit, uint64_t small, const char* small_unit) {
    std::string t = std::to_string(big) + " " + big_unit;
    if (small != 0) t += " " + std::to_string(small) + " " + small_unit;
    return t;
  };
  if (s < 120) return std::to_string(s) + " s";
  if (s < 7200) return two(s / 60, "min", s % 60, "s");
  if (s < 172800) return two(s / 3600, "h", s / 60 % 60, "min");
  return two(s / 86400, "d", s / 3600 % 24, "h");
}

std::string StampedText(int64_t age_seconds) {
  return "stamped " + AgeText(age_seconds) + (age_seconds < 0 ? " in the future" : " ago");
}

}  // namespace vtx::common
