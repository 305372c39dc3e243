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

std::optional<double> ReadEngineTime(const platform::Registry& reg, std::string_view name) {
  uint32_t type = 0;
  size_t size = 0;
  if (!reg.GetDataInfo(name, &type, &size) || type != platform::kRegBinary || size != 8) {
    return std::nullopt;
  }
  std::array<uint8_t, 8> bytes{};
  reg.ReadBinaryData(name, bytes.data(), bytes.size());
  return DecodeEngineTime(bytes);
}

}  // namespace vtx::common
