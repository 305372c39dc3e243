/*
 * Checks the time helpers against fixed values: a packed time is day number times 4096 plus minute
 * of the day, so seconds are lost and the round trip uses whole minutes. The other tests cover
 * text output and differences cut down to whole units.
 */
#include "engine/cycle/time_functions.h"

#include <gtest/gtest.h>

#include "engine/model/pack_time.h"

namespace vtx::engine {
namespace {

using platform::EncodeDateTime;

TEST(TimeFunctions, UnpackInvertsPackToTheMinute) {
  const platform::DateTime times[] = {
      EncodeDateTime(2006, 1, 1, 12, 0, 0), EncodeDateTime(2026, 12, 18, 23, 59, 0),
      EncodeDateTime(1999, 3, 4, 0, 0, 0), EncodeDateTime(1899, 12, 20, 6, 30, 0)};
  for (auto t : times) EXPECT_DOUBLE_EQ(UnpackTime(PackTime(t)), t) << t;
  EXPECT_EQ(UnpackTime(38718u * 4096 + 1441), -1.0);     // 24:01 is no time
  EXPECT_EQ(UnpackTime(38718u * 4096 + 1440), 38718.0);  // 24:00 counts as midnight
}

TEST(TimeFunctions, FormatPackedTime) {
  EXPECT_EQ(FormatPackedTime(0), "---");
  // 158589648 is 38718 * 4096 + 720: day 38718 is 2006-01-01 and minute 720 is noon.
  EXPECT_EQ(FormatPackedTime(158589648), "2006-01-01, 12:00:00");
}

TEST(TimeFunctions, TimeDifferenceUnits) {
  platform::DateTime earlier = EncodeDateTime(2026, 12, 17, 10, 0, 0);
  platform::DateTime later = EncodeDateTime(2026, 12, 18, 12, 30, 15, 250);
  // The gap is 26 h 30 min 15.250 s. Unit 3 must give 26, not 27, so the remainder is cut off, not
  // rounded.
  const std::pair<int, int64_t> cases[] = {{4, 1},
                                           {3, 26},
                                           {2, 26 * 60 + 30},
                                           {1, (26 * 60 + 30) * 60 + 15},
                                           {0, ((26 * 60 + 30) * 60 + 15) * 1000 + 250}};
  for (const auto& [unit, expected] : cases) {
    EXPECT_EQ(TimeDifference(later, earlier, unit), expected) << "unit " << unit;
  }
  EXPECT_EQ(TimeDifference(earlier, earlier, 1), 0);
}

TEST(TimeFunctions, FormatDuration) {
  // Zero parts are left out, so 0 gives an empty text; a negative duration gets one leading minus
  // sign.
  const std::pair<int64_t, const char*> cases[] = {{0, ""},
                                                   {5, "5s. "},
                                                   {60, "1m. "},
                                                   {3725, "1h. 2m. 5s. "},
                                                   {90061, "1d. 1h. 1m. 1s. "},
                                                   {-3600, "-1h. "},
                                                   {86400 * 3, "3d. "}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(FormatDuration(seconds), text) << seconds;
}

}  // namespace
}  // namespace vtx::engine
