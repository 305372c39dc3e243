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

// The first monitor in list order whose MonitorId is `id` and that the mode
// lets through, or null.  Deleted monitors are always passed over;
// suspended ones (kMonitorSuspended) unless the mode includes
// kFindMonitorWithSuspended.  The monitor stays owned by `data`.
MonitorObject* FindMonitor(EngineData& data, uint16_t id, unsigned mode);

// "IP range monitor" (192), "User monitor" (193), "Unknown" for any other
// kind.  The text is static.
const char* MonitorKindName(uint8_t kind);

}  // namespace vtx::engine
