// Which monitors apply to what: the applicability test and the monitor ids
// a device or user takes from its own assignments and from its domain.
//
// Threads: the cycle's main thread, like the lists they read.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "engine/model/monitor_object.h"

namespace vtx::engine {

// Subject types of MonitorApplies besides a DeviceType (0..99).
inline constexpr uint8_t kSubjectRangeAddress = 192;
inline constexpr uint8_t kSubjectAny = 255;

// Mode bits of CollectMonitorIds; they combine.
inline constexpr unsigned kCollectOwn = 0x1;         // the record's own MonitorIds
inline constexpr unsigned kCollectDomain = 0x2;      // its domain's MonitorIds
inline constexpr unsigned kCollectSeparator = 0x10;  // a 0 between the two groups

// Whether monitor applies to a subject of `type` that did (no_answer
// false) or did not answer.  Never for a deleted, suspended or inactive
// monitor; always for kSubjectAny otherwise; a silent subject only for a
// monitor that applies without answer; types from 192 on only to monitors
// of that kind.
bool MonitorApplies(const MonitorObject& monitor, bool no_answer, uint8_t type);

// Appends to *ids the monitor ids of record that the mode asks for: its own
// (up to the first 0), then, when its domain exists, a 0 with
// kCollectSeparator and the domain's ids that name a monitor of the
// record's side (not user monitors for a device, user monitors for a
// user).  Returns the number of ids appended, separators not counted.
int CollectMonitorIds(EngineData& data, const DynamicData& record, unsigned mode,
                      std::vector<uint16_t>* ids);

}  // namespace vtx::engine
