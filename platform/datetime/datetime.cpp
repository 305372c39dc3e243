/*
 * Converts calendar dates, clock times and POSIX seconds to day-counting doubles and back, and
 * formats the doubles as text. Encoding checks the ranges, then adds up whole days and a fraction
 * of a day. Decoding takes both the date and the time through Split, so the two halves of one
 * value share the same rounding. Now asks the clock set in g_clock, or the system clock when none
 * is set.
 */
#include "platform/datetime/datetime.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vtx::platform {
namespace {

constexpr double kMsecPerDay = 86400000.0;
// Days from 1 January 0001 to 30 December 1899 in the proleptic Gregorian calendar.
constexpr int64_t kDelta = 693594;

class SystemClock final : public Clock {
 public:
  DateTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FromUnixLocal(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec));
  }
};

SystemClock g_system_clock;
// Borrowed, not owned: a clock set here must stay alive until it is replaced. Null selects
// g_system_clock.
std::atomic<Clock*> g_clock{nullptr};

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table, so it must be 1 to 12; TryEncodeDate tests it before calling here.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Whole days and milliseconds of the day, the fraction counted from midnight
// forward also for negative values.
void Split(DateTime t, int64_t* days, int64_t* msec) {
  double whole = std::trunc(t);
  double frac = std::fabs(t - whole);
  // Rounding can give a full day: 1.999999999 is 86399999.9 ms into day 1, which becomes 86400000.
  // The carry below makes that day 2 and 0 ms, so DecodeTime cannot return hour 24.
  int64_t ms = std::llround(frac * kMsecPerDay);
  int64_t d = static_cast<int64_t>(whole);
  if (ms >= static_cast<int64_t>(kMsecPerDay)) {  // rounding reached the next day
    ms -= static_cast<int64_t>(kMsecPerDay);
    d += t < 0 ? -1 : 1;
  }
  *days = d;
  *msec = ms;
}

}  // namespace

Clock& CurrentClock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_system_clock;
}

void SetClockForTesting(Clock* clock) {
  g_clock.store(clock, std::memory_order_release);
}

DateTime Now() {
  return CurrentClock().Now();
}

bool TryEncodeDate(int year, int month, int day, DateTime* out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  int64_t days = day;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  int64_t y = year - 1;
  // The count is 1-based, 1 January 0001 being day 1. For 30 December 1899 it is 364 + 692770 +
  // 474 - 18 + 4 = 693594, which is kDelta, so that date encodes to 0.
  days += y * 365 + y / 4 - y / 100 + y / 400;
  *out = static_cast<double>(days - kDelta);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, DateTime* out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  *out = ((hour * 3600000.0) + minute * 60000.0 + second * 1000.0 + msec) / kMsecPerDay;
  return true;
}

DateTime EncodeDate(int year, int month, int day) {
  DateTime t = 0;
  if (!TryEncodeDate(year, month, day, &t)) std::abort();
  return t;
}

DateTime EncodeTime(int hour, int minute, int second, int msec) {
  DateTime t = 0;
  if (!TryEncodeTime(hour, minute, second, msec, &t)) std::abort();
  return t;
}

DateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  DateTime d = EncodeDate(year, month, day);
  DateTime t = EncodeTime(hour, minute, second, msec);
  // Before day 0 the fraction is subtracted: 29 December 1899, 06:00 is -1 - 0.25 = -1.25. Adding
  // would give -0.75, which decodes as 30 December, 18:00.
  return d >= 0 ? d + t : d - t;
}

DateParts DecodeDate(DateTime t) {
  int64_t days = 0, ms = 0;
  Split(t, &days, &ms);
  // Days since 1 January 0001, 0-based.
  int64_t n = days + kDelta - 1;
  DateParts p;
  if (n < 0 || !std::isfinite(t)) return p;  // outside the calendar: 1899-12-30
  int64_t y400 = n / 146097;
  n %= 146097;
  int64_t y100 = n / 36524;
  // The last day of a 400-year cycle, such as 31 December 2000, has n = 146096 and divides to 4,
  // though the cycle has only centuries 0 to 3.
  if (y100 == 4) y100 = 3;
  n -= y100 * 36524;
  int64_t y4 = n / 1461;
  n %= 1461;
  int64_t y1 = n / 365;
  // Likewise 31 December of a leap year is day 1460 of its four years and would start a fifth.
  if (y1 == 4) y1 = 3;
  n -= y1 * 365;
  int year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  int month = 1;
  while (n >= DaysInMonth(year, month)) {
    n -= DaysInMonth(year, month);
    ++month;
  }
  p.year = year;
  p.month = month;
  p.day = static_cast<int>(n) + 1;
  return p;
}

TimeParts DecodeTime(DateTime t) {
  int64_t days = 0, ms = 0;
  Split(t, &days, &ms);
  TimeParts p;
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

DateTime FromUnixLocal(int64_t seconds, int32_t nanoseconds) {
  time_t s = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&s, &local);
  DateTime d = 0;
  if (!TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, &d)) return 0;
  // tm_sec may be 60 in a leap second; it is held at 59 so the time cannot run into the next
  // minute.
  double sec =
      local.tm_hour * 3600.0 + local.tm_min * 60.0 + std::min(local.tm_sec, 59) + nanoseconds / 1e9;
  return d + sec / 86400.0;
}

std::string DateToStr(DateTime t) {
  DateParts p = DecodeDate(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

std::string TimeToStr(DateTime t) {
  TimeParts p = DecodeTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string DateTimeToStr(DateTime t) {
  return DateToStr(t) + " " + TimeToStr(t);
}

}  // namespace vtx::platform
