/*
 * Copies the bits of a double to bytes and back with memcpy and no swapping, so a build for a
 * big-endian machine must stop at the assert.
 */
#include "common/keepalive.h"

#include <bit>
#include <cstring>

namespace vtx::common {

static_assert(std::endian::native == std::endian::little,
              "stored values are little-endian; add byte swapping for this machine");
static_assert(sizeof(double) == 8);

std::array<uint8_t, 8> EncodeEngineTime(double t) {
  std::array<uint8_t, 8> b{};
  std::memcpy(b.data(), &t, 8);
  return b;
}

double DecodeEngineTime(const std::array<uint8_t, 8>& bytes) {
  double t = 0;
  std::memcpy(&t, bytes.data(), 8);
  return t;
}

}  // namespace vtx::common
