#include "engine/model/pack_time.h"

#include <cmath>

namespace vtx::engine {

uint32_t PackTime(platform::DateTime t) {
  if (!std::isfinite(t)) return 0;
  constexpr double kMsecPerDay = 86400000.0;
  double day = std::trunc(t);
  double msec = std::round(std::fabs(t - day) * kMsecPerDay);
  if (msec >= kMsecPerDay) {  // rounding reached the next day
    msec -= kMsecPerDay;
    day += t < 0 ? -1 : 1;
  }
  uint32_t sign = day < 0 ? kPackedTimeNegative : 0;
  // fmod keeps huge values exact and clear of integer overflow.
  uint32_t day_bits = static_cast<uint32_t>(std::fmod(std::fabs(day), 524288.0));
  uint32_t minute = static_cast<uint32_t>(msec / 60000.0);
  return minute + day_bits * 4096u + sign;
}

}  // namespace vtx::engine
