#include "engine/monitors/monitor_rules.h"

#include <iterator>

#include "engine/model/domain_work_group.h"
#include "engine/monitors/monitor_lookups.h"

namespace vtx::engine {

bool MonitorApplies(const MonitorObject& monitor, bool no_answer, uint8_t type) {
  const uint32_t flags = monitor.MonitorFlags;
  if ((flags & (kDeletedFlag | kMonitorSuspended | kMonitorInactive)) != 0) return false;
  if (type == kSubjectAny) return true;
  if (no_answer && (flags & kMonitorAppliesWithoutAnswer) == 0) return false;
  if (type >= kSubjectRangeAddress && type != monitor.MonitorKind) return false;
  return true;
}

int CollectMonitorIds(EngineData& data, const DynamicData& record, unsigned mode,
                      std::vector<uint16_t>* ids) {
  int count = 0;
  if ((mode & kCollectOwn) != 0) {
    for (size_t i = 0; i < std::size(record.MonitorIds); ++i) {
      const uint16_t id = record.MonitorIds[i];
      if (id == 0) break;
      ids->push_back(id);
      ++count;
    }
  }
  if ((mode & kCollectDomain) == 0) return count;
  DomainWorkGroup* domain = data.FindDomain(record.DomainId());
  if (domain == nullptr) return count;
  if ((mode & kCollectSeparator) != 0) ids->push_back(0);
  const unsigned side = record.DeviceType() != 0 ? kFindMonitorNotUser : kFindMonitorUserOnly;
  for (size_t i = 0; i < std::size(domain->MonitorIds); ++i) {
    const uint16_t id = domain->MonitorIds[i];
    if (id == 0) break;
    if (FindMonitor(data, id, side) == nullptr) continue;
    ids->push_back(id);
    ++count;
  }
  return count;
}

}  // namespace vtx::engine
