#include "engine/monitors/monitor_lookups.h"

namespace vtx::engine {

MonitorObject* FindMonitor(EngineData& data, uint16_t id, unsigned mode) {
  for (MonitorObject* m = data.Monitors; m != nullptr; m = m->Next) {
    if (m->MonitorId != id || m->IsDeleted()) continue;
    // The first monitor of the id decides: a later one of the same id is
    // never taken in its place.
    const bool user = m->MonitorKind == kMonitorKindUser;
    if ((mode & kFindMonitorUserOnly) != 0 && !user) return nullptr;
    if ((mode & kFindMonitorNotUser) != 0 && user) return nullptr;
    if ((m->MonitorFlags & kMonitorSuspended) != 0 && (mode & kFindMonitorWithSuspended) == 0) {
      return nullptr;
    }
    return m;
  }
  return nullptr;
}

const char* MonitorKindName(uint8_t kind) {
  switch (kind) {
    case kMonitorKindIpRange:
      return "IP range monitor";
    case kMonitorKindUser:
      return "User monitor";
    default:
      return "Unknown";
  }
}

}  // namespace vtx::engine
