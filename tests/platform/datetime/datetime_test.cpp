/*
 * Checks a date value that counts days from 30 December 1899 and holds the time of day as a
 * fraction of a day. Dates are encoded and decoded again, invalid ones refused, then times, ISO
 * texts and Unix seconds follow. Two tests change state of the whole process, the TZ variable and
 * the clock behind Now(), and put it back before they end.
 */
#include "platform/datetime/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vtx::platform {
namespace {

struct DateCase {
  int y, m, d;
  double serial;
};

TEST(DateTime, EncodesAndDecodesCalendarDates) {
  // 1 January 1900 is 2; 31 days of January and 28 of February make 1 March 61, so a false 29
  // February 1900 would show as 62.
  const DateCase cases[] = {
      {1899, 12, 30, 0},  {1899, 12, 31, 1},       {1900, 1, 1, 2},
      {1900, 3, 1, 61},   {2000, 2, 29, 36585},    {2006, 1, 1, 38718},
      {1, 1, 1, -693593}, {9999, 12, 31, 2958465}, {1899, 12, 29, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
    DateParts p = DecodeDate(c.serial);
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.m);
    EXPECT_EQ(p.day, c.d);
  }
}

TEST(DateTime, RejectsInvalidDates) {
  DateTime t = 0;
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, &t));  // 1900 is no leap year
  EXPECT_FALSE(TryEncodeDate(2023, 13, 1, &t));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, &t));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, &t));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, &t));
}

TEST(DateTime, TimeOfDayCountsForwardAlsoBeforeTheEpoch) {
  // The fraction 45015.5 / 86400 has no exact double, so decoding has to round: cutting off could
  // yield 499 ms.
  DateTime t = EncodeDateTime(2006, 1, 1, 12, 30, 15, 500);
  TimeParts p = DecodeTime(t);
  EXPECT_EQ(p.hour, 12);
  EXPECT_EQ(p.minute, 30);
  EXPECT_EQ(p.second, 15);
  EXPECT_EQ(p.msec, 500);

  // -1.25: 29 December 1899, 06:00.
  DateTime before = EncodeDateTime(1899, 12, 29, 6, 0, 0);
  // Before the epoch the time moves away from zero: -1 - 0.25. A plain sum would give -0.75.
  EXPECT_DOUBLE_EQ(before, -1.25);
  EXPECT_EQ(DateToStr(before), "1899-12-29");
  EXPECT_EQ(TimeToStr(before), "06:00:00");
}

TEST(DateTime, TextsAreIso) {
  DateTime t = EncodeDateTime(2026, 12, 18, 7, 5, 9);
  EXPECT_EQ(DateToStr(t), "2026-12-18");
  EXPECT_EQ(TimeToStr(t), "07:05:09");
  EXPECT_EQ(DateTimeToStr(t), "2026-12-18 07:05:09");
  // 23:59:59.9996 rounds to the next day, never to "24:00:00".
  EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 12, 18) + (86400 - 0.0004) / 86400.0),
            "2026-12-19 00:00:00");
}

TEST(DateTime, UnixTimeInLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 25569 days lie between 30 December 1899 and 1 January 1970.
  EXPECT_DOUBLE_EQ(FromUnixLocal(0), 25569.0);
  EXPECT_DOUBLE_EQ(FromUnixLocal(86400 + 43200), 25570.5);
  // POSIX counts offsets west of Greenwich as positive, hence the minus.
  setenv("TZ", "UTC-2", 1);  // two hours east
  tzset();
  EXPECT_DOUBLE_EQ(FromUnixLocal(0), 25569.0 + 2.0 / 24);
  // An unset TZ is not the same as an empty one, so each case is restored in its own way.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(DateTime, ClockCanBeReplaced) {
  FixedClock clock(1234.5);
  SetClockForTesting(&clock);
  EXPECT_EQ(Now(), 1234.5);
  clock.AdvanceSeconds(43200);
  EXPECT_DOUBLE_EQ(Now(), 1235.0);
  // The clock lives on this stack frame and must be unhooked before the test returns.
  SetClockForTesting(nullptr);
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

}  // namespace
}  // namespace vtx::platform
