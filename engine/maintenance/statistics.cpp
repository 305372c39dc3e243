#include "engine/maintenance/statistics.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/model/device_state.h"
#include "engine/model/engine_data.h"

namespace vtx::engine {
namespace {

// The block as 16-bit words: three groups of 50 (users, computers, network
// devices), each 24 hourly minima, 24 hourly maxima, the day minimum and the
// day maximum; the static_asserts of the block hold this layout.
constexpr size_t kGroupWords = 2 * kStatisticsHours + 2;
static_assert(3 * kGroupWords * sizeof(uint16_t) == sizeof(StatisticsBlock));

void UpdateMinMax(uint16_t* words, size_t min, size_t max, uint16_t v) {
  if (words[min] == 0 || words[min] > v) words[min] = v;
  if (words[max] == 0 || words[max] < v) words[max] = v;
}

}  // namespace

StatisticsCounts CountDomainDevices(const EngineData& data, int16_t domain_id) {
  StatisticsCounts n;
  for (const DynamicData* dev = data.Devices; dev != nullptr; dev = dev->Next) {
    if (dev->IsDeleted() || dev->DomainId() != domain_id) continue;
    if (dev->ReachStatus() & kReachNoAnswer) continue;
    const uint8_t type = dev->DeviceType();
    if (type >= 1 && type <= 9) ++n.computers;
    if (type >= 10 && type <= 99) ++n.net_devices;
    if (dev->Basic.UserId != 0) ++n.users;
  }
  return n;
}

void UpdateStatisticsBlock(StatisticsBlock& block, int hour, const StatisticsCounts& counts) {
  // Copied out and back: the block is packed, its words need not be aligned.
  uint16_t words[sizeof(StatisticsBlock) / sizeof(uint16_t)];
  std::memcpy(words, &block, sizeof words);
  const uint32_t values[3] = {counts.users, counts.computers, counts.net_devices};
  for (size_t g = 0; g < 3; ++g) {
    const auto v = static_cast<uint16_t>(std::min<uint32_t>(values[g], 0xFFFF));
    const size_t base = g * kGroupWords;
    if (hour >= 0 && hour < kStatisticsHours) {
      const auto h = static_cast<size_t>(hour);
      UpdateMinMax(words, base + h, base + kStatisticsHours + h, v);
    }
    UpdateMinMax(words, base + 2 * kStatisticsHours, base + 2 * kStatisticsHours + 1, v);
  }
  std::memcpy(&block, words, sizeof words);
}

}  // namespace vtx::engine
