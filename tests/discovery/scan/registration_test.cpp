// Registration of the device tree: the domains of domain and list nodes,
// the creation of domains, users and devices with their log lines, defaults
// and events.
#include "engine/discovery/registration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/discovery/net_functions.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"

namespace vtx::engine {
namespace {

constexpr uint32_t kFixed = 0x0B2C3004;

struct LogLine {
  int level, code;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

class RegistrationTest : public ::testing::Test {
 protected:
  // Creation events of domains are asked for case by case.
  RegistrationTest() : net_(&data_, 9) { data_.OptionFlags &= ~kOptionEventNewDomain; }

  Registration Make() {
    return Registration(
        data_, net_, kFixed, &to_scan_,
        [this](int8_t level, int32_t code, std::string_view text) {
          log_.push_back({level, code, std::string(text)});
        },
        false);
  }

  static NetworkDevices* Add(NetworkDevices* parent, uint32_t kind, const std::string& name,
                             const std::string& comment = "") {
    auto* n = new NetworkDevices();
    n->NodeFlags = kind;
    SetText(n->Name, name);
    SetText(n->Comment, comment);
    parent->AddChildFront(n);
    return n;
  }

  DomainWorkGroup* Domain(const std::string& name) {
    for (DomainWorkGroup* d = data_.Domains; d; d = d->Next)
      if (TextOf(d->Name) == name) return d;
    return nullptr;
  }

  EngineData data_;
  NetFunctions net_;
  uint32_t to_scan_ = 0;
  std::vector<LogLine> log_;
};

TEST_F(RegistrationTest, BrowsedDomainIsCreatedOnceWithItsLogLinesAndId) {
  data_.LastId = 41;
  NetworkDevices root;
  Add(&root, kNodeDomain, "sales");
  Make().RegisterNodes(&root);
  DomainWorkGroup* d = Domain("sales");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->DomainId, 42);
  EXPECT_EQ(data_.LastId, 42u);
  EXPECT_EQ(d->CreatedDate, static_cast<double>(kFixed));
  EXPECT_EQ(root.FirstChild->Domain, d);
  EXPECT_EQ(log_,
            (std::vector<LogLine>{{9, 0, "Creating domain: sales"}, {5, 5, "New domain: sales"}}));
  EXPECT_TRUE(data_.Events.empty());

  // The next cycle's tree finds it.
  log_.clear();
  NetworkDevices again;
  Add(&again, kNodeDomain, "sales");
  Make().RegisterNodes(&again);
  EXPECT_EQ(again.FirstChild->Domain, d);
  EXPECT_TRUE(log_.empty());
}

TEST_F(RegistrationTest, NewDomainEventCarriesTheSignExtendedIdWithBit31) {
  data_.OptionFlags |= kOptionEventNewDomain;
  data_.LastId = 0x7FFE;
  Registration reg = Make();
  DomainWorkGroup* d = reg.RegisterDomain("wide", nullptr);
  ASSERT_EQ(data_.Events.size(), 1u);
  const EventObject& e = *data_.Events[0];
  EXPECT_EQ(e.SubjectId, (static_cast<uint32_t>(static_cast<int32_t>(d->DomainId))) | 0x80000000u);
  EXPECT_EQ(e.EventKind, kEventKindEngine);
  EXPECT_EQ(e.EventFlags, kEventCreated);
  EXPECT_EQ(e.EventCode, 0u);
}

TEST_F(RegistrationTest, ListNodesGetTheirDomains) {
  struct Case {
    const char* title;  // list node Name
    const char* file;   // list node Comment ("" for a list without title)
    const char* domain;
    const char* suffix;
  };
  const Case cases[] = {
      {"Office", "qm2_pc_office.txt", "{Office}", "qm2_pc_office.txt"},
      {"qm2_pc_lab.txt", "", "{qm2_pc_lab.txt}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    for (int cycle = 0; cycle < 2; ++cycle) {
      NetworkDevices root;
      NetworkDevices* list = Add(&root, 0x10000, c.title, c.file);
      Make().RegisterNodes(&root);
      ASSERT_NE(list->Domain, nullptr);
      EXPECT_EQ(TextOf(list->Domain->Name), c.domain);
      EXPECT_EQ(TextOf(list->Domain->DnsSuffix), c.suffix);
      EXPECT_TRUE(list->Domain->DomainFlags & 1u);
      EXPECT_EQ(list->Domain, Domain(c.domain)) << "cycle " << cycle;
    }
    int count = 0;
    for (DomainWorkGroup* d = data_.Domains; d; d = d->Next) count += TextOf(d->Name) == c.domain;
    EXPECT_EQ(count, 1) << "the second cycle found the list's domain";
  }
  NetworkDevices root;
  NetworkDevices* net = Add(&root, 0x1000, "Routers", "qm2_net_core.txt");
  Make().RegisterNodes(&root);
  EXPECT_EQ(net->Domain, data_.FindDomain(kDefaultDomainId));
}

TEST_F(RegistrationTest, UsersTakeTheirDomainsDefaultsOrLandAmongLocalUsers) {
  DomainWorkGroup* sales = Make().RegisterDomain("sales", nullptr);
  sales->Word54 = static_cast<int16_t>(0x8123);
  sales->Word16 = 77;
  sales->Word22 = 2;
  sales->SyncSpread = 13;
  sales->DomainFlags |= kDomainEventNewUser;
  log_.clear();
  Registration reg = Make();

  EXPECT_EQ(reg.RegisterUser("sales", "  \t "), 0u);
  EXPECT_TRUE(log_.empty());

  uint32_t id = reg.RegisterUser("sales", " ann ");
  ASSERT_NE(id, 0u);
  DynamicData* u = data_.Users;
  EXPECT_EQ(u->DeviceId, id);
  EXPECT_EQ(TextOf(u->Name), "ann");
  EXPECT_EQ(u->DomainId(), sales->DomainId);
  EXPECT_EQ(u->DeviceFlags, 0x8123u);
  EXPECT_EQ(u->Word172, 77);
  EXPECT_EQ(u->PresenceAlert(), 2);
  EXPECT_EQ(u->Byte176, 13);
  EXPECT_EQ(u->CreatedDate, kFixed);
  EXPECT_TRUE(sales->DomainFlags & kDomainNewUserRegistered);
  ASSERT_EQ(data_.Events.size(), 1u);
  EXPECT_EQ(data_.Events[0]->SubjectId, id);

  reg.RegisterUser("nowhere", "bob");
  EXPECT_EQ(data_.Users->DomainId(), kLocalUsersDomainId);
  EXPECT_EQ(log_, (std::vector<LogLine>{{4, 0, " ann : New user in domain 'sales'"},
                                        {4, 0, "bob: New local user"}}));
}

TEST_F(RegistrationTest, DevicesTakeTypeDefaultsFromTheirDomain) {
  DomainWorkGroup* d = Make().RegisterDomain("lab", nullptr);
  d->Word52 = 0x52;
  d->Word56 = 0x56;
  d->Word58 = 0x58;
  d->Word16 = 16;
  d->Word18 = 18;
  d->Word22 = 1;
  d->ScanOptions = 0x1234;
  d->Dword32 = 0x5678;
  struct Case {
    uint8_t type_in, type_out;
    uint32_t flags;
    int16_t word172;
  };
  const Case cases[] = {{1, 1, 0x56, 16},  {3, 3, 0x58, 18},   {4, 4, 0x58, 18},
                        {0, 10, 0x52, 16}, {12, 12, 0x52, 16}, {25, 10, 0x52, 16}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_in);
    NetworkDevices node;
    SetText(node.Name, "dev" + std::to_string(i++));
    DynamicDataBasic basic{};
    basic.DeviceType = c.type_in;
    int64_t id = Make().RegisterDevice(node, &basic, d);
    ASSERT_GT(id, 0);
    DynamicData* dev = node.Device;
    ASSERT_EQ(dev, data_.Devices);
    EXPECT_EQ(dev->DeviceType(), c.type_out);
    EXPECT_EQ(dev->DeviceFlags, c.flags);
    EXPECT_EQ(dev->Word172, c.word172);
    EXPECT_EQ(basic.OwnerId, static_cast<uint32_t>(id));
    EXPECT_EQ(dev->PresenceAlert(), 1);
    EXPECT_EQ(dev->ScanOptions, 0x1234u);
    EXPECT_EQ(dev->Dword164, 0x5678u);
    EXPECT_EQ(dev->Basic.StateTime, kFixed);
    EXPECT_EQ(dev->DomainId(), d->DomainId);
  }
}

TEST_F(RegistrationTest, DeviceRegistrationRefusesEmptyAndKnownNamesAndFallsBackToDefault) {
  NetworkDevices first;
  SetText(first.Name, " Printer-1 ");
  ASSERT_GT(Make().RegisterDevice(first, nullptr, nullptr), 0);
  EXPECT_EQ(TextOf(data_.Devices->Name), "Printer-1");
  EXPECT_EQ(data_.Devices->DeviceType(), 10);
  EXPECT_EQ(data_.Devices->DomainId(), kDefaultDomainId);
  EXPECT_EQ(log_,
            (std::vector<LogLine>{{4, 0, "New device: Printer-1 (Assigning to default domain)"},
                                  {4, 0, "Printer-1: Domain: [default]"},
                                  {4, 0, "Printer-1: Created as 'Network device'"}}));

  NetworkDevices same, blank;
  SetText(same.Name, "PRINTER-1");
  SetText(blank.Name, "   ");
  EXPECT_EQ(Make().RegisterDevice(same, nullptr, nullptr), -1);
  EXPECT_EQ(Make().RegisterDevice(blank, nullptr, nullptr), -1);
  EXPECT_EQ(same.Device, nullptr);
}

}  // namespace
}  // namespace vtx::engine
