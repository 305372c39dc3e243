// The keep-alive values in words: every pair the engine writes, the ranges
// that count something, pairs no engine writes, and how the next start
// treats what a cycle left.
#include "common/keepalive_words.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "platform/datetime/datetime.h"

namespace vtx::common {
namespace {

struct WordsCase {
  int32_t step;
  int32_t progress;
  const char* stage;
  const char* text;
  std::optional<int> percent;
  bool known;
};

TEST(KeepAliveWords, DescribesEachStatus) {
  const WordsCase cases[] = {
      {1, 10, "start-up", "start-up: cycle started, before the database mount", {}, true},
      {1, 50, "start-up", "start-up: applying the commits", {}, true},
      {2, 2, "scan phase", "scan phase: discovering the Windows network", {}, true},
      {2, 400, "scan phase", "scan phase: before the device scan", {}, true},
      {3, 1, "scan phase", "scan phase: device scan started", {}, true},
      {3, 100, "scan phase", "scan phase: device scan, 0 % of the devices taken", 0, true},
      {3, 137, "scan phase", "scan phase: device scan, 37 % of the devices taken", 37, true},
      {3, 200, "scan phase", "scan phase: device scan, 100 % of the devices taken", 100, true},
      {3, 999, "scan phase", "scan phase: device scan finished", {}, true},
      {2, 700, "scan phase", "scan phase: processing events", {}, true},
      {2,
       701,
       "scan phase",
       "scan phase: domain statistics and directory sync, 1 domains updated",
       {},
       true},
      // Past 800 the count goes on, but 800 and 850 keep their own meaning.
      {2,
       800,
       "scan phase",
       "scan phase: events processed, domain statistics and directory sync",
       {},
       true},
      {2,
       812,
       "scan phase",
       "scan phase: domain statistics and directory sync, 112 domains updated",
       {},
       true},
      {2, 850, "scan phase", "scan phase: global statistics", {}, true},
      {2, 999, "scan phase", "scan phase: finished", {}, true},
      {1, 600, "completion", "completion: sending the notification mail", {}, true},
      {1, 900, "write-back", "write-back: writing the monitors and domains", {}, true},
      {1, 911, "write-back", "write-back: writing the users", {}, true},
      {1, 990, "write-back", "write-back: settings written back", {}, true},
      {0, 0, "finished", "cycle finished cleanly", {}, true},
      {-1,
       -2030,
       "fatal error",
       "ended on fatal error -2030: moving the database to a new folder failed",
       {},
       true},
      {-1, -1205, "fatal error", "ended on fatal error -1205", {}, true},
      // Pairs no engine writes are shown as numbers.
      {3, 250, "unknown", "step 3, progress 250 (no mark of the cycle)", {}, false},
      {3, 99, "unknown", "step 3, progress 99 (no mark of the cycle)", {}, false},
      {1, 905, "unknown", "step 1, progress 905 (no mark of the cycle)", {}, false},
      {0, 5, "unknown", "step 0, progress 5 (no mark of the cycle)", {}, false},
      {7, INT32_MIN, "unknown", "step 7, progress -2147483648 (no mark of the cycle)", {}, false},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + "E" + std::to_string(c.progress));
    StatusWords w = DescribeStatus(c.step, c.progress);
    EXPECT_EQ(w.stage, c.stage);
    EXPECT_EQ(w.text, c.text);
    EXPECT_EQ(w.percent, c.percent);
    EXPECT_EQ(w.known, c.known);
  }
}

TEST(KeepAliveWords, TheDeviceScanInDevicesWhenTheTotalIsKnown) {
  EXPECT_EQ(DescribeStatus(3, 137, 254).text, "scan phase: device scan, 37 % of 254 devices");
  EXPECT_EQ(DescribeStatus(3, 100, 0).text, "scan phase: device scan, 0 % of 0 devices");
  // Only the device scan counts devices.
  EXPECT_EQ(DescribeStatus(2, 400, 254).text, "scan phase: before the device scan");
}

// An entry hidden behind an earlier range would never be shown.
TEST(KeepAliveWords, EveryMarkOfTheTableIsReachable) {
  for (const KeepAliveMark& m : KeepAliveMarks()) {
    for (int32_t p : {m.first, m.last}) {
      SCOPED_TRACE(std::to_string(m.step) + "E" + std::to_string(p));
      StatusWords w = DescribeStatus(m.step, p);
      EXPECT_EQ(w.stage, m.stage);
      EXPECT_NE(w.text.find(m.words), std::string::npos) << w.text;
    }
  }
}

TEST(KeepAliveWords, NextStartAndItsLine) {
  const double stamp = platform::EncodeDateTime(2027, 1, 4, 4, 10, 5);
  const std::string recovers =
      "Vantorix reloaded from a runtime issue during the last scan. The issue lasted for "
      "<outage>. The status when the crash occurred was: ";
  const std::string refuses =
      "Vantorix detected that the last scan crashed at a non-recoverable time. The status "
      "when the crash occurred was: ";
  const struct {
    int32_t step, progress;
    NextStart next;
    const char* status;  // quoted in the line
  } cases[] = {
      {0, 0, NextStart::kRuns, ""},
      {2, 400, NextStart::kRecovers, "2E400 [2027-01-04 04:10:05]"},
      {1, 899, NextStart::kRecovers, "1E899 [2027-01-04 04:10:05]"},
      {-1, -2039, NextStart::kRecovers, "-1E-2039 [2027-01-04 04:10:05]"},
      {1, 900, NextStart::kRefuses, "1E900 [2027-01-04 04:10:05]"},
      {1, 12345, NextStart::kRefuses, "1E12345 [2027-01-04 04:10:05]"},
      // Step 0 with any other progress is no clean end.
      {0, 7, NextStart::kRecovers, "0E7 [2027-01-04 04:10:05]"},
      {0, 12, NextStart::kRecovers, "0E12 [2027-01-04 04:10:05]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + "E" + std::to_string(c.progress));
    EXPECT_EQ(NextStartAfter(c.step, c.progress), c.next);
    const std::string line = c.next == NextStart::kRuns      ? ""
                             : c.next == NextStart::kRefuses ? refuses + c.status
                                                             : recovers + c.status;
    EXPECT_EQ(RecoveryLine(c.step, c.progress, stamp), line);
  }
}

TEST(KeepAliveWords, Ages) {
  const struct {
    int64_t seconds;
    const char* age;
    const char* stamped;
  } cases[] = {
      {0, "0 s", "stamped 0 s ago"},
      {3, "3 s", "stamped 3 s ago"},
      {119, "119 s", "stamped 119 s ago"},
      {120, "2 min", "stamped 2 min ago"},
      {250, "4 min 10 s", "stamped 4 min 10 s ago"},
      {7500, "2 h 5 min", "stamped 2 h 5 min ago"},
      {3 * 86400 + 4 * 3600 + 59, "3 d 4 h", "stamped 3 d 4 h ago"},
      {-5, "5 s", "stamped 5 s in the future"},
      {INT64_MIN, "106751991167300 d 15 h", "stamped 106751991167300 d 15 h in the future"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(AgeText(c.seconds), c.age);
    EXPECT_EQ(StampedText(c.seconds), c.stamped);
  }
}

}  // namespace
}  // namespace vtx::common
