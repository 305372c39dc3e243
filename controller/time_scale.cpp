/*
 * Gives the time scale, which is 1 unless a test build finds a number from 1 to 1000 in its
 * environment.
 */
#include "controller/time_scale.h"

#ifdef VTX_TEST_HOOKS
#include <cstdlib>
#endif

namespace vtx::controller {

int32_t TimeScale() {
#ifdef VTX_TEST_HOOKS
  if (const char* text = std::getenv("VTX_TEST_TIME_SCALE")) {
    long scale = std::strtol(text, nullptr, 10);
    if (scale >= 1 && scale <= 1000) return static_cast<int32_t>(scale);
  }
#endif
  return 1;
}

}  // namespace vtx::controller
