/*
 * Checks which monitor FindMonitor picks when several share one id, and which text belongs to a
 * monitor kind. The first test links four monitors with id 9 at the front of the list, so the list
 * order is the reverse of the calls, and then searches with combinations of the mode flags.
 */
#include "engine/monitors/monitor_lookups.h"

#include <gtest/gtest.h>

namespace vtx::engine {
namespace {

TEST(FindMonitor, ModesChooseAmongMonitorsOfOneId) {
  EngineData data;
  // In list order: deleted, suspended user, IP range, inactive user (being
  // inactive is no reason to pass a monitor over).
  auto add = [&](uint8_t kind, uint32_t flags) {
    auto* m = new MonitorObject();
    m->MonitorId = 9;
    m->MonitorKind = kind;
    m->MonitorFlags = flags;
    LinkFront(data.Monitors, m);
    return m;
  };
  MonitorObject* inactive_user = add(kMonitorKindUser, kMonitorInactive);
  MonitorObject* active_range = add(kMonitorKindIpRange, 0);
  MonitorObject* suspended_user = add(kMonitorKindUser, kMonitorSuspended);
  add(kMonitorKindIpRange, kDeletedFlag | kMonitorSuspended);

  struct Case {
    unsigned mode;
    MonitorObject* found;
  };
  // The first monitor to pass the filters wins. The deleted one heads the list and is suspended
  // too, so a search with suspended ones must still step over it. User only and not user together
  // rule out both kinds.
  for (const Case& c : {Case{0, active_range}, Case{kFindMonitorWithSuspended, suspended_user},
                        Case{kFindMonitorUserOnly, inactive_user},
                        Case{kFindMonitorUserOnly | kFindMonitorWithSuspended, suspended_user},
                        Case{kFindMonitorNotUser, active_range},
                        Case{kFindMonitorNotUser | kFindMonitorWithSuspended, active_range},
                        Case{kFindMonitorUserOnly | kFindMonitorNotUser, nullptr}}) {
    EXPECT_EQ(FindMonitor(data, 9, c.mode), c.found) << "mode " << c.mode;
  }
  EXPECT_EQ(FindMonitor(data, 8, kFindMonitorWithSuspended), nullptr);
}

TEST(MonitorKindName, NamedKindsAndTheRest) {
  EXPECT_STREQ(MonitorKindName(192), "IP range monitor");
  EXPECT_STREQ(MonitorKindName(193), "User monitor");
  EXPECT_STREQ(MonitorKindName(194), "Unknown");
  EXPECT_STREQ(MonitorKindName(2), "Unknown");
}

}  // namespace
}  // namespace vtx::engine
