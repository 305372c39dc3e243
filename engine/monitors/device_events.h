// The monitor events of stored devices that did not answer in this cycle:
// each monitor assigned to such a device (or inherited from its domain)
// that applies to a silent subject raises one event.
//
// Threads: the cycle's main thread, after the device scan.
#pragma once

#include "engine/model/engine_data.h"

namespace vtx::engine {

// Appends to data.Events one event (EventFlags kEventNoAnswer) per device
// and applying monitor.  Devices that are ignored, deleted, answered, have
// their monitor checks off or already got their events from the scan are
// passed over.  Returns the number of events added.
int RaiseDeviceMonitorEvents(EngineData& data);

}  // namespace vtx::engine
