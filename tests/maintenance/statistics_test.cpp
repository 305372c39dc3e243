// The minima and maxima: the update rule per start hour and per day, and
// the counts of a domain's devices that answered.
#include "engine/maintenance/statistics.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/model/device_state.h"
#include "engine/model/engine_data.h"
#include "engine/model/lookups.h"

namespace vtx::engine {
namespace {

struct Cycle {
  int hour;
  StatisticsCounts counts;
};

TEST(StatisticsBlockUpdate, KeepsTheSmallestAndLargestCountPerHourAndDay) {
  StatisticsBlock b{};
  // Two cycles at 09:xx, one at 14:xx; the first sees no network device.
  const Cycle cycles[] = {{9, {3, 5, 0}}, {14, {1, 7, 2}}, {9, {4, 2, 1}}};
  for (const Cycle& c : cycles) UpdateStatisticsBlock(b, c.hour, c.counts);

  struct Expect {
    const char* what;
    uint16_t got, want;
  };
  const Expect expects[] = {
      {"users 9 min", b.HourMinUsers[9], 3},
      {"users 9 max", b.HourMaxUsers[9], 4},
      {"users 14 min", b.HourMinUsers[14], 1},
      {"users 14 max", b.HourMaxUsers[14], 1},
      {"users day min", b.DayMinUsers, 1},
      {"users day max", b.DayMaxUsers, 4},
      {"computers 9 min", b.HourMinComputers[9], 2},
      {"computers 9 max", b.HourMaxComputers[9], 5},
      {"computers day min", b.DayMinComputers, 2},
      {"computers day max", b.DayMaxComputers, 7},
      // The 0 of the first cycle left the minimum empty; the 1 filled it.
      {"net 9 min", b.HourMinNetDevices[9], 1},
      {"net 9 max", b.HourMaxNetDevices[9], 1},
      {"net 14 min", b.HourMinNetDevices[14], 2},
      {"net day min", b.DayMinNetDevices, 1},
      {"net day max", b.DayMaxNetDevices, 2},
  };
  for (const Expect& e : expects) EXPECT_EQ(e.got, e.want) << e.what;
  // Hours without a cycle stay empty.
  for (int h : {0, 8, 10, 13, 15, 23}) {
    EXPECT_EQ(b.HourMinUsers[h] | b.HourMaxUsers[h] | b.HourMinComputers[h] |
                  b.HourMaxComputers[h] | b.HourMinNetDevices[h] | b.HourMaxNetDevices[h],
              0)
        << "hour " << h;
  }
}

TEST(StatisticsBlockUpdate, ZeroLeavesMinimaEmptyAndLargeCountsSaturate) {
  StatisticsBlock b{};
  UpdateStatisticsBlock(b, 23, {0, 0, 0});
  EXPECT_EQ(b.HourMinUsers[23], 0);
  EXPECT_EQ(b.DayMinComputers, 0);
  UpdateStatisticsBlock(b, 23, {70000, 0, 0});
  EXPECT_EQ(b.HourMaxUsers[23], 0xFFFF);
  EXPECT_EQ(b.HourMinUsers[23], 0xFFFF) << "the first count after the empty minimum";
  UpdateStatisticsBlock(b, 24, {5, 0, 0});  // no such hour: the day fields only
  EXPECT_EQ(b.DayMinUsers, 5);
  EXPECT_EQ(b.HourMinUsers[23], 0xFFFF);
}

TEST(DomainCounts, CountTheDomainsAnsweringDevicesByType) {
  EngineData data;
  struct Device {
    uint8_t type;
    int16_t domain;
    bool answered;
    uint32_t user;
    bool deleted;
  };
  const Device devices[] = {
      {1, 7, true, 0, false},    {9, 7, true, 42, false},  // two computers, one user
      {10, 7, true, 0, false},   {99, 7, true, 0, false},  // two network devices
      {100, 7, true, 43, false},                           // neither, but a user
      {3, 7, false, 44, false},                            // did not answer
      {3, 8, true, 45, false},                             // another domain
      {3, 7, true, 46, true},                              // deleted
  };
  for (const Device& d : devices) {
    auto* dev = new DynamicData(d.type);
    dev->SetDomainId(d.domain);
    dev->SetReachStatus(d.answered ? 0 : kReachNoAnswer);
    dev->Basic.UserId = d.user;
    if (d.deleted) dev->DeviceFlags |= kDeletedFlag;
    LinkFront(data.Devices, dev);
  }
  const StatisticsCounts n = CountDomainDevices(data, 7);
  EXPECT_EQ(n.computers, 2u);
  EXPECT_EQ(n.net_devices, 2u);
  EXPECT_EQ(n.users, 2u);
  EXPECT_EQ(n.Total(), 6);
  EXPECT_EQ(CountDomainDevices(data, 9).Total(), 0) << "a domain without devices";
}

}  // namespace
}  // namespace vtx::engine
