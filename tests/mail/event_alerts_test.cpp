// The cycle's events as alert mails: what each says and how they merge.
#include "engine/mail/event_alerts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/monitor_object.h"
#include "engine/model/word_array.h"
#include "tests/mail/smtp_peer.h"

namespace vtx::engine {
namespace {

constexpr uint32_t k31 = (127u << 24) | 31;  // 127.0.0.31

class EventAlertsTest : public ::testing::Test {
 protected:
  EventAlertsTest() : mailer("127.0.0.1", testing::UnusedPort(), "Quillmarch Light") {
    auto* range = new MonitorObject();
    range->MonitorId = 5;
    range->MonitorKind = kMonitorKindIpRange;
    LinkFront(data.Monitors, range);
    auto* dev = new DynamicData(1);
    SetText(dev->Name, "ws-01");
    dev->DeviceId = 101;
    LinkFront(data.Devices, dev);
    auto* user = new DynamicData(0);
    SetText(user->Name, "j\xF6rg");  // Windows-1252, as the engine keeps names
    user->DeviceId = 201;
    LinkFront(data.Users, user);
    LinkFront(data.Domains, new DomainWorkGroup("corp", 7, nullptr));
    data.SMTP_SendSingle = 1;
  }
  ~EventAlertsTest() override {
    for (EventObject* e : events) delete e;
  }
  EventObject* Add(uint32_t code, uint32_t subject, uint8_t kind, uint32_t flags,
                   std::vector<uint32_t> values = {}) {
    auto* e = new EventObject(code, subject, kind, flags);
    for (uint32_t v : values) AppendWords(e->EventData, 1, v);
    events.push_back(e);
    return e;
  }

  EngineData data;
  SMTP_Sender mailer;
  MailQueue queue;
  std::vector<EventObject*> events;
  MailLog log = [](int8_t, int32_t, std::string_view) {};
};

TEST_F(EventAlertsTest, EachEventNamesItsSubjectMonitorPortsAndTime) {
  struct Case {
    const char* what;
    EventObject event;
    std::vector<uint32_t> values;
    int32_t group;
    const char* subject;
    const char* line;
  };
  const char* t = "2027-01-04 04:13:00";
  std::vector<Case> cases = {
      {"refused ports of a range address",
       {5, 0, kEventKindIpRange, 0x10},
       {80, 443, k31},
       5,
       "[Quillmarch Light] Monitor 5 (IP range monitor)",
       "2027-01-04 04:13:00  127.0.0.31: ports 80, 443 refused or did not answer"},
      {"the budget ran out",
       {5, 0, kEventKindIpRange, 0x1},
       {8080, k31},
       5,
       nullptr,
       "2027-01-04 04:13:00  127.0.0.31: port 8080 refused or did not answer (the probe budget "
       "ran out)"},
      {"a silent range address",
       {5, 0, kEventKindIpRange, kEventNoAnswer},
       {k31},
       5,
       nullptr,
       "2027-01-04 04:13:00  127.0.0.31: no answer"},
      {"a stored device's port monitor",
       {9, 101, 2, 0},
       {22},
       9,
       "[Quillmarch Light] Monitor 9 (Unknown)",
       "2027-01-04 04:13:00  ws-01: port 22 refused or did not answer"},
      {"an unevaluated monitor",
       {9, 101, 3, kEventMonitorUnevaluated},
       {},
       9,
       nullptr,
       "2027-01-04 04:13:00  ws-01: the WMI inventory failed; the monitor could not be evaluated"},
      {"a new user",
       {0, 201, kEventKindEngine, 0x200},
       {},
       kAlertGroupCreated,
       "[Quillmarch Light] New domains, devices and users",
       "2027-01-04 04:13:00  new user j\xF6rg"},
      {"a new domain",
       {0, 0x80000007u, kEventKindEngine, 0x200},
       {},
       kAlertGroupCreated,
       nullptr,
       "2027-01-04 04:13:00  new domain corp"},
      {"a device not found",
       {0, 101, kEventKindEngine, kEventNoAnswer},
       {},
       kAlertGroupNotFound,
       "[Quillmarch Light] Devices not found",
       "2027-01-04 04:13:00  ws-01: not found"},
      {"a device found",
       {0, 101, kEventKindEngine, 0},
       {},
       kAlertGroupFound,
       "[Quillmarch Light] Devices found",
       "2027-01-04 04:13:00  ws-01: found"},
      {"a record the lists do not hold",
       {0, 999, kEventKindEngine, 0},
       {},
       kAlertGroupFound,
       nullptr,
       "2027-01-04 04:13:00  record 999: found"},
  };
  for (Case& c : cases) {
    for (uint32_t v : c.values) AppendWords(c.event.EventData, 1, v);
    const AlertText a = DescribeEvent(c.event, data, t);
    EXPECT_EQ(a.GroupKey, c.group) << c.what;
    if (c.subject != nullptr) {
      EXPECT_EQ(a.Subject, c.subject) << c.what;
    }
    EXPECT_EQ(a.Line, c.line) << c.what;
    EXPECT_NE(a.Heading.find(t), std::string::npos) << c.what;
  }
  EventObject status(0, 101, kEventKindEngine, 0);
  status.EventValue = 0x000B8000;
  EXPECT_EQ(DescribeEvent(status, data, t).Line, "2027-01-04 04:13:00  ws-01: status 0x000B8000");
  EXPECT_EQ(DescribeEvent(status, data, t).GroupKey, kAlertGroupStatus);
}

TEST_F(EventAlertsTest, OneMailPerMonitorAndPerSortOfEngineEvent) {
  Add(5, 0, kEventKindIpRange, 0, {9090, k31});
  Add(0, 101, kEventKindEngine, 0);
  Add(5, 0, kEventKindIpRange, 0, {9090, k31 + 2});
  Add(5, 0, kEventKindIpRange, kEventCarriedOver, {9090, k31 + 3});
  Add(0, 201, kEventKindEngine, 0x200);
  EXPECT_EQ(QueueEventAlerts(events, data, "ops@example.org", "T", queue, mailer, log), 4);
  ASSERT_EQ(queue.size(), 3u);
  const MailObject& monitor = *queue[0];
  EXPECT_EQ(monitor.GroupKey, 5);
  EXPECT_EQ(monitor.MessageCount, 2);
  EXPECT_EQ(monitor.Recipients, "ops@example.org");
  ASSERT_EQ(monitor.Body.size(), 3u);
  EXPECT_EQ(monitor.Body[0], "Events of Monitor 5 (IP range monitor): scan of T");
  EXPECT_NE(monitor.Body[1].find("127.0.0.31: port 9090"), std::string::npos);
  EXPECT_NE(monitor.Body[2].find("127.0.0.33: port 9090"), std::string::npos);
  EXPECT_EQ(queue[1]->GroupKey, kAlertGroupFound);
  EXPECT_EQ(queue[2]->GroupKey, kAlertGroupCreated);

  queue.clear();
  EXPECT_EQ(QueueEventAlerts(events, data, "", "T", queue, mailer, log), 0);
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace vtx::engine
