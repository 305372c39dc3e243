#include "engine/monitors/device_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/model/device_state.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/event_object.h"

namespace vtx::engine {
namespace {

constexpr uint32_t kMonitorChecks = 1u << 7;

class DeviceEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 20 applies to silent subjects, 21 does not, 22 is suspended.
    AddMonitor(20, kMonitorKindIpRange, kMonitorAppliesWithoutAnswer);
    AddMonitor(21, kMonitorKindIpRange, 0);
    AddMonitor(22, kMonitorKindIpRange, kMonitorAppliesWithoutAnswer | kMonitorSuspended);
    AddMonitor(23, 2, kMonitorAppliesWithoutAnswer);
    domain_ = new DomainWorkGroup();
    domain_->DomainId = 6;
    domain_->ScanOptions = kMonitorChecks;
    domain_->MonitorIds[0] = 23;
    LinkFront(data_.Domains, domain_);
  }

  void AddMonitor(uint16_t id, uint8_t kind, uint32_t flags) {
    auto* m = new MonitorObject();
    m->MonitorId = id;
    m->MonitorKind = kind;
    m->MonitorFlags = flags;
    LinkFront(data_.Monitors, m);
  }

  // A silent device of the domain with monitor checks on, monitors 20, 21,
  // 22 and 99 (no such monitor) of its own.
  DynamicData* AddDevice(uint32_t id) {
    auto* d = new DynamicData(3);
    d->DeviceId = id;
    d->SetDomainId(6);
    d->SetReachStatus(kReachNoAnswer);
    d->ScanOptions = kMonitorChecks;
    const uint16_t own[] = {20, 21, 22, 99};
    std::copy(std::begin(own), std::end(own), d->MonitorIds);
    LinkFront(data_.Devices, d);
    return d;
  }

  // "code:subject" of each event, in order.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (const EventObject* e : data_.Events) {
      EXPECT_EQ(e->EventFlags, kEventNoAnswer);
      EXPECT_EQ(e->EventKind, e->EventCode == 23 ? 2 : kMonitorKindIpRange);
      out.push_back(std::to_string(e->EventCode) + ":" + std::to_string(e->SubjectId));
    }
    return out;
  }

  EngineData data_;
  DomainWorkGroup* domain_ = nullptr;
};

TEST_F(DeviceEventsTest, SilentDevicesGetTheEventsOfTheirApplyingMonitors) {
  AddDevice(1);
  EXPECT_EQ(RaiseDeviceMonitorEvents(data_), 2);
  EXPECT_EQ(Events(), (std::vector<std::string>{"20:1", "23:1"}));
}

TEST_F(DeviceEventsTest, DevicesThatArePassedOver) {
  struct Case {
    const char* what;
    void (*change)(DynamicData& d, DomainWorkGroup& dom);
    std::vector<std::string> events;
  };
  for (const Case& c : {
           Case{"answered", [](DynamicData&d, DomainWorkGroup&) { d.SetReachStatus(0x0123); }, {}},
           Case{"ignored",
                [](DynamicData&d, DomainWorkGroup&) { d.DeviceFlags |= kDeviceIgnored; },
                {}},
           Case{"deleted",
                [](DynamicData&d, DomainWorkGroup&) { d.DeviceFlags |= kDeletedFlag; },
                {}},
           Case{"events raised by the scan",
                [](DynamicData&d, DomainWorkGroup&) {
                  d.DeviceFlags |= kDeviceUnreachableEventRaised;
                },
                {}},
           Case{"monitor checks off",
                [](DynamicData&d, DomainWorkGroup&) { d.ScanOptions = 0; },
                {}},
           Case{"domain's checks off",
                [](DynamicData&, DomainWorkGroup&dom) { dom.ScanOptions = 0; },
                {"20:1"}},
           Case{"no domain monitors",
                [](DynamicData&d, DomainWorkGroup&) { d.DeviceFlags |= kDeviceNoDomainMonitors; },
                {"20:1"}},
           Case{"no domain", [](DynamicData&d, DomainWorkGroup&) { d.SetDomainId(9); }, {"20:1"}},
       }) {
    for (EventObject* e : data_.Events) delete e;
    data_.Events.clear();
    domain_->ScanOptions = kMonitorChecks;
    DeleteList(data_.Devices);
    data_.Devices = nullptr;
    DynamicData* d = AddDevice(1);
    c.change(*d, *domain_);
    EXPECT_EQ(RaiseDeviceMonitorEvents(data_), static_cast<int>(c.events.size())) << c.what;
    EXPECT_EQ(Events(), c.events) << c.what;
  }
}

}  // namespace
}  // namespace vtx::engine
