// Finding monitors in EngineData's Monitors list, and the names of the
// monitor kinds the engine handles itself.
//
// Threads: the cycle's main thread only, like the lists they walk.
#pragma once

#include <cstdint>

#include "engine/model/engine_data.h"
#include "engine/model/monitor_object.h"

namespace vtx::engine {

// Mode bits of FindMonitor; they combine.
inline constexpr unsigned kFindMonitorWithSuspended = 1u << 0;  // also suspended monitors
inline constexpr unsigned kFindMonitorUserOnly = 1u << 1;       // only kind 193
inline constexpr unsigned kFindMonitorNotUser = 1u << 2;        // only kinds other than 193

// The first monitor in list order, deleted ones passed over, whose
// MonitorId is `id`, when the mode lets it through (its kind, and being
// suspended only with kFindMonitorWithSuspended); otherwise null, even when
// a later monitor has the same id.  The monitor stays owned by `data`.
MonitorObject* FindMonitor(EngineData& data, uint16_t id, unsigned mode);

// "IP range monitor" (192), "User monitor" (193), "Unknown" for any other
// kind.  The text is static.
const char* MonitorKindName(uint8_t kind);

}  // namespace vtx::engine
