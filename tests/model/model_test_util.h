// Helpers shared by the data model tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/datetime/datetime.h"

namespace vtx::engine::testing {

// A little-endian value of type T at `offset` of a stored record.
template <class T>
T ReadAt(const uint8_t* bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}

// `size` reproducible pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

// Runs `fn` on a thread with a 256 KiB stack: work that recursed once per
// list record or tree node would overflow it long before it finished.
void RunOnSmallStack(const std::function<void()>& fn);

// Installs a fixed clock for the life of the object.
class ScopedFixedClock {
 public:
  explicit ScopedFixedClock(platform::DateTime t) : clock_(t) {
    platform::SetClockForTesting(&clock_);
  }
  ~ScopedFixedClock() { platform::SetClockForTesting(nullptr); }
  ScopedFixedClock(const ScopedFixedClock&) = delete;
  ScopedFixedClock& operator=(const ScopedFixedClock&) = delete;

 private:
  platform::FixedClock clock_;
};

}  // namespace vtx::engine::testing
