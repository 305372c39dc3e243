// Time helpers of the scan cycle: packed times as text, durations.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime/datetime.h"

namespace vtx::engine {

// Inverse of PackTime: day number (bits 12..30, negative with bit 31) plus
// the minute of the day (bits 0..11).  A minute beyond 23:59 other than
// exactly 24:00 gives -1.0.
platform::DateTime UnpackTime(uint32_t packed);

// "---" for 0, otherwise "yyyy-mm-dd, hh:nn:ss" of the unpacked time.
std::string FormatPackedTime(uint32_t packed);

// later - earlier as a whole number: unit 4 days, 3 hours, 2 minutes,
// 1 seconds, anything else milliseconds.
int64_t TimeDifference(platform::DateTime later, platform::DateTime earlier, int unit);

// "1d. 2h. 3m. 4s. " with zero parts left out; "" for 0; "-" before a
// negative duration.
std::string FormatDuration(int64_t seconds);

}  // namespace vtx::engine
