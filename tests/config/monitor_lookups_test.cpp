#include "engine/monitors/monitor_lookups.h"

#include <gtest/gtest.h>

namespace vtx::engine {
namespace {

TEST(FindMonitor, TheFirstMonitorOfTheIdDecides) {
  EngineData data;
  auto add = [&](uint16_t id, uint8_t kind, uint32_t flags) {
    auto* m = new MonitorObject();
    m->MonitorId = id;
    m->MonitorKind = kind;
    m->MonitorFlags = flags;
    LinkFront(data.Monitors, m);
    return m;
  };
  // In list order for id 9: deleted (never seen), suspended user, IP range.
  // A later monitor of the same id never stands in for the first.
  add(9, kMonitorKindIpRange, 0);
  MonitorObject* suspended_user = add(9, kMonitorKindUser, kMonitorSuspended);
  add(9, kMonitorKindIpRange, kDeletedFlag);
  // Id 7: an inactive IP range monitor (being inactive hides nothing).
  MonitorObject* inactive_range = add(7, kMonitorKindIpRange, kMonitorInactive);

  struct Case {
    uint16_t id;
    unsigned mode;
    MonitorObject* found;
  };
  for (const Case& c : {
           Case{9, 0, nullptr},
           Case{9, kFindMonitorWithSuspended, suspended_user},
           Case{9, kFindMonitorUserOnly, nullptr},
           Case{9, kFindMonitorUserOnly | kFindMonitorWithSuspended, suspended_user},
           Case{9, kFindMonitorNotUser | kFindMonitorWithSuspended, nullptr},
           Case{7, 0, inactive_range},
           Case{7, kFindMonitorNotUser, inactive_range},
           Case{7, kFindMonitorUserOnly, nullptr},
           Case{8, kFindMonitorWithSuspended, nullptr},
       }) {
    EXPECT_EQ(FindMonitor(data, c.id, c.mode), c.found) << "id " << c.id << " mode " << c.mode;
  }
}

TEST(MonitorKindName, NamedKindsAndTheRest) {
  EXPECT_STREQ(MonitorKindName(192), "IP range monitor");
  EXPECT_STREQ(MonitorKindName(193), "User monitor");
  EXPECT_STREQ(MonitorKindName(194), "Unknown");
  EXPECT_STREQ(MonitorKindName(2), "Unknown");
}

}  // namespace
}  // namespace vtx::engine
