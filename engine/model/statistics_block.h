// StatisticsBlock: the minima and maxima of the counts of users, computers
// and network devices that the scan phase saw, per start hour of the day and
// for the current day.  The same 300 bytes lie at offset 316 of the engine
// header (engine-wide values) and of every stored domain record (that
// domain's values).  0 in a field means that no value was stored yet.  See
// docs/statistics-format.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtx::engine {

// Where the block lies in both stored records.
inline constexpr size_t kStatisticsBlockOffset = 316;
inline constexpr size_t kStatisticsBlockSize = 300;
inline constexpr int kStatisticsHours = 24;

#pragma pack(push, 1)
struct StatisticsBlock {
  uint16_t HourMinUsers[kStatisticsHours];       // +0 (316): index = start hour 0..23
  uint16_t HourMaxUsers[kStatisticsHours];       // +48 (364)
  uint16_t DayMinUsers;                          // +96 (412): reset daily in the engine header
  uint16_t DayMaxUsers;                          // +98 (414)
  uint16_t HourMinComputers[kStatisticsHours];   // +100 (416)
  uint16_t HourMaxComputers[kStatisticsHours];   // +148 (464)
  uint16_t DayMinComputers;                      // +196 (512)
  uint16_t DayMaxComputers;                      // +198 (514)
  uint16_t HourMinNetDevices[kStatisticsHours];  // +200 (516)
  uint16_t HourMaxNetDevices[kStatisticsHours];  // +248 (564)
  uint16_t DayMinNetDevices;                     // +296 (612)
  uint16_t DayMaxNetDevices;                     // +298 (614)
};
#pragma pack(pop)

static_assert(sizeof(StatisticsBlock) == kStatisticsBlockSize);
static_assert(offsetof(StatisticsBlock, HourMinUsers) == 316 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, HourMaxUsers) == 364 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, DayMinUsers) == 412 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, DayMaxUsers) == 414 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, HourMinComputers) == 416 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, HourMaxComputers) == 464 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, DayMinComputers) == 512 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, DayMaxComputers) == 514 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, HourMinNetDevices) == 516 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, HourMaxNetDevices) == 564 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, DayMinNetDevices) == 612 - kStatisticsBlockOffset);
static_assert(offsetof(StatisticsBlock, DayMaxNetDevices) == 614 - kStatisticsBlockOffset);

}  // namespace vtx::engine
