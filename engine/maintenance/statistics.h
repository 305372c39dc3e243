// The minima and maxima of the scan phase: the counts of users, computers
// and network devices of one cycle, and how they update a StatisticsBlock.
//
// Threads: runs on the service thread after the device scan, when no worker
// reads the lists any more.
#pragma once

#include <cstdint>

#include "engine/model/statistics_block.h"

namespace vtx::engine {

class EngineData;

struct StatisticsCounts {
  uint32_t users = 0;        // U
  uint32_t computers = 0;    // C
  uint32_t net_devices = 0;  // N
  // U + C + N, what the update returns.
  int Total() const { return static_cast<int>(users + computers + net_devices); }
};

// The counts of one domain's devices that answered in this cycle (bit 15 of
// ReachStatus clear; deleted records pass): C those of DeviceType 1..9, N
// those of 10..99, U those with a logged-on user (UserId not 0).
StatisticsCounts CountDomainDevices(const EngineData& data, int16_t domain_id);

// For each count v: the minimum of hour `hour` and of the day becomes v when
// it is 0 or greater, the maximum when it is 0 or smaller.  A count of 0
// therefore leaves a minimum empty (0) until the next count fills it.
// Counts above 65535 are stored as 65535;
// an hour outside 0..23 updates the day fields only.
void UpdateStatisticsBlock(StatisticsBlock& block, int hour, const StatisticsCounts& counts);

}  // namespace vtx::engine
