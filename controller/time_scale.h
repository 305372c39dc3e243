// The controller's time scale: 1, except in a test build (VTX_TEST_HOOKS),
// where VTX_TEST_TIME_SCALE=N makes every wait N times shorter and every
// keep-alive age N times longer, so the end-to-end tests run real passes in
// seconds instead of minutes.
#pragma once

#include <cstdint>

namespace vtx::controller {

int32_t TimeScale();

}  // namespace vtx::controller
