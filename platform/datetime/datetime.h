// Date-time values in the class library's convention: a double counting days
// since 30 December 1899, the fraction being the time of day.  For values
// before that day the integer part is negative and the fraction still counts
// forward from midnight (-1.25 is 29 December 1899, 06:00).
//
// "Now" is the local time of the machine, read through a clock that tests can
// replace.  The texts are ISO: short date "yyyy-mm-dd", long time "hh:nn:ss".
#pragma once

#include <cstdint>
#include <string>

namespace vtx::platform {

using DateTime = double;

// Source of the current local time.  The default reads the system clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime Now() = 0;
};

// The clock in force (never null).
Clock& CurrentClock();
// Replaces the clock; null restores the system clock.  Not thread-safe with
// concurrent Now() calls: set it before the code under test runs.
void SetClockForTesting(Clock* clock);

// A clock that returns a settable value; for tests.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(DateTime t) : t_(t) {}
  DateTime Now() override { return t_; }
  void Set(DateTime t) { t_ = t; }
  void AdvanceSeconds(double s) { t_ += s / 86400.0; }

 private:
  DateTime t_;
};

DateTime Now();

struct DateParts {
  int year = 1899, month = 12, day = 30;
};
struct TimeParts {
  int hour = 0, minute = 0, second = 0, msec = 0;
};

// Valid dates are 1 January 1 to 31 December 9999; invalid input yields false.
bool TryEncodeDate(int year, int month, int day, DateTime* out);
bool TryEncodeTime(int hour, int minute, int second, int msec, DateTime* out);
// Aborting variants for values known to be valid.
DateTime EncodeDate(int year, int month, int day);
DateTime EncodeTime(int hour, int minute, int second, int msec);
DateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                        int msec = 0);

DateParts DecodeDate(DateTime t);
// Rounded to the nearest millisecond, as the class library does.
TimeParts DecodeTime(DateTime t);

// Conversions from and to POSIX time (seconds since 1970 in UTC), taking the
// local time zone into account.
DateTime FromUnixLocal(int64_t seconds, int32_t nanoseconds = 0);

std::string DateToStr(DateTime t);      // "yyyy-mm-dd"
std::string TimeToStr(DateTime t);      // "hh:nn:ss"
std::string DateTimeToStr(DateTime t);  // "yyyy-mm-dd hh:nn:ss"

}  // namespace vtx::platform
