// The engine's packed time: a date-time squeezed into 32 bits with a
// resolution of one minute.  It stamps every record a cycle touches.
//
//   bits 0..11   minute of the day (0..1439)
//   bits 12..30  day number since 30 December 1899, modulo 524288
//   bit 31       set for days before 30 December 1899
//
// Example: 1 January 2006, 12:00 is day 38718, minute 720, and packs to
// 38718 * 4096 + 720 = 158589648.
#pragma once

#include <cstdint>

#include "platform/datetime/datetime.h"

namespace vtx::engine {

inline constexpr uint32_t kPackedTimeNegative = 0x80000000u;

// The day is the integer part of `t` truncated toward zero; the minute is
// that of the time of day, rounded to the millisecond first as DecodeTime
// does (a time that rounds up to midnight counts as midnight of the next
// day away from day 0).  Values that are not finite pack to 0.
uint32_t PackTime(platform::DateTime t);

}  // namespace vtx::engine
