/*
 * Turns packed 32-bit times into day-based DateTime values, measures the distance between two such
 * values in a chosen unit, and renders times and durations as text.
 */
#include "engine/cycle/time_functions.h"

#include <cmath>

namespace vtx::engine {

using platform::DateTime;

// Bits 0 to 11 hold the minute of the day, bits 12 to 30 the day count and bit 31 its sign. 0x205A
// is day 2, minute 90, which gives 2.0625.
DateTime UnpackTime(uint32_t packed) {
  int64_t days = (packed >> 12) & 0x7FFFF;
  if (packed & 0x80000000u) days = -days;
  uint32_t minute = packed & 0xFFF;
  // Minute 1440 is accepted and read as 0:00 of the same day; other values above 1439 return -1.
  if (minute / 60 > 23 && minute != 1440) return -1.0;
  double time_of_day = minute == 1440 ? 0.0 : ((minute / 60) * 60 + minute % 60) / 1440.0;
  // The fraction counts forward from midnight also for negative days.
  return days < 0 ? static_cast<double>(days) - time_of_day
                  : static_cast<double>(days) + time_of_day;
}

std::string FormatPackedTime(uint32_t packed) {
  if (packed == 0) return "---";
  DateTime t = UnpackTime(packed);
  return platform::DateToStr(t) + ", " + platform::TimeToStr(t);
}

// Units 4, 3, 2 and 1 give whole days, hours, minutes and seconds, and other values milliseconds;
// smaller parts are dropped. A difference of 1.5 days in unit 1 is 1 day and 12 hours, so 129600.
int64_t TimeDifference(DateTime later, DateTime earlier, int unit) {
  double diff = later - earlier;
  double whole = std::trunc(diff);
  int64_t days = static_cast<int64_t>(whole);
  // Hours to milliseconds from the fraction, rounded to the millisecond as a
  // time of day would be.
  int64_t ms = std::llround(std::fabs(diff - whole) * 86400000.0);
  int64_t hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60;
  int64_t r = days;
  if (unit == 4) return r;
  r = r * 24 + hours;
  if (unit == 3) return r;
  r = r * 60 + minutes;
  if (unit == 2) return r;
  r = r * 60 + seconds;
  if (unit == 1) return r;
  return r * 1000 + ms % 1000;
}

std::string FormatDuration(int64_t seconds) {
  std::string s;
  if (seconds < 0) {
    s += "-";
    seconds = -seconds;
  }
  const int64_t parts[4] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
  const char* units[4] = {"d. ", "h. ", "m. ", "s. "};
  for (int i = 0; i < 4; ++i) {
    // Zero parts are left out: 3605 gives "1h. 5s. " with its trailing space, and 0 gives an empty
    // string.
    if (parts[i] != 0) s += std::to_string(parts[i]) + units[i];
  }
  return s;
}

}  // namespace vtx::engine
