#include "engine/monitors/device_events.h"

#include <vector>

#include "engine/model/device_state.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/event_object.h"
#include "engine/monitors/monitor_lookups.h"
#include "engine/monitors/monitor_rules.h"

namespace vtx::engine {
namespace {

// ScanOptions bit of devices and domains: the monitor checks are on.
constexpr uint32_t kScanMonitorChecks = 1u << 7;

}  // namespace

int RaiseDeviceMonitorEvents(EngineData& data) {
  int raised = 0;
  std::vector<uint16_t> ids;
  for (DynamicData* dev = data.Devices; dev != nullptr; dev = dev->Next) {
    if ((dev->DeviceFlags & (kDeviceIgnored | kDeletedFlag | kDeviceUnreachableEventRaised)) != 0) {
      continue;
    }
    if ((dev->ReachStatus() & kReachNoAnswer) == 0) continue;
    if ((dev->ScanOptions & kScanMonitorChecks) == 0) continue;
    unsigned mode = kCollectOwn;
    const DomainWorkGroup* domain = data.FindDomain(dev->DomainId());
    if (domain != nullptr && (domain->ScanOptions & kScanMonitorChecks) != 0 &&
        (dev->DeviceFlags & kDeviceNoDomainMonitors) == 0) {
      mode |= kCollectDomain;
    }
    ids.clear();
    CollectMonitorIds(data, *dev, mode, &ids);
    for (uint16_t id : ids) {
      const MonitorObject* m = FindMonitor(data, id, 0);
      if (m == nullptr || !MonitorApplies(*m, true, dev->DeviceType())) continue;
      data.Events.push_back(
          new EventObject(m->MonitorId, dev->DeviceId, m->MonitorKind, kEventNoAnswer));
      ++raised;
    }
  }
  return raised;
}

}  // namespace vtx::engine
