// Registration of the device tree: the domains of domain and list nodes,
// the creation of domains, users and devices with their log lines, defaults
// and events.
#include "engine/discovery/registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/discovery/net_functions.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/lookups.h"
#include "engine/model/network_devices.h"
#include "platform/echo/fake_echo.h"

namespace vtx::engine {
namespace {

// The time given to every Registration here, so that creation and state times can be compared
// exactly instead of within a margin.
constexpr uint32_t kFixed = 0x0B2C3004;

// The defaulted comparison lets a test check a whole log at once, with order, levels and codes
// included.
struct LogLine {
  int level, code;
  std::string text;
  bool operator==(const LogLine&) const = default;
};
// Lets gtest print a differing line as "4/0 text" instead of as raw bytes.
std::ostream& operator<<(std::ostream& o, const LogLine& l) {
  return o << l.level << "/" << l.code << " " << l.text;
}

class RegistrationTest : public ::testing::Test {
 protected:
  // Creation events of domains are asked for case by case.
  RegistrationTest() : net_(&data_, 9) { data_.OptionFlags &= ~kOptionEventNewDomain; }

  // Each call gives a fresh Registration over the same data_, which is how the tests play several
  // cycles. log_ keeps growing across calls, so a test clears it before checking a later step.
  Registration Make(bool parallel = false) {
    return Registration(
        data_, net_, kFixed, &to_scan_,
        [this](int8_t level, int32_t code, std::string_view text) {
          // The text arrives as a view, so it is copied to outlast the call.
          log_.push_back({level, code, std::string(text)});
        },
        parallel);
  }

 public:
  // Static and public because World builds its trees with it as well. The node goes in front of
  // its siblings, so the one added last is the first a walk meets.
  static NetworkDevices* Add(NetworkDevices* parent, uint32_t kind, const std::string& name,
                             const std::string& comment = "") {
    auto* n = new NetworkDevices();
    n->NodeFlags = kind;
    SetText(n->Name, name);
    SetText(n->Comment, comment);
    parent->AddChildFront(n);
    return n;
  }

 protected:
  // Walks the list itself instead of calling the engine's look-up, compares the name exactly and
  // returns the first match.
  DomainWorkGroup* Domain(const std::string& name) {
    for (DomainWorkGroup* d = data_.Domains; d; d = d->Next)
      if (TextOf(d->Name) == name) return d;
    return nullptr;
  }

  // Must stay ahead of net_, whose constructor takes its address: members are built in the order
  // of declaration.
  EngineData data_;
  NetFunctions net_;
  uint32_t to_scan_ = 0;
  std::vector<LogLine> log_;
};

TEST_F(RegistrationTest, BrowsedDomainIsCreatedOnceWithItsLogLinesAndId) {
  // New ids are counted up from LastId: 41 makes the domain 42, and LastId then holds 42 as the
  // last one given out.
  data_.LastId = 41;
  NetworkDevices root;
  Add(&root, kNodeDomain, "sales");
  Make().RegisterNodes(&root);
  DomainWorkGroup* d = Domain("sales");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->DomainId, 42);
  EXPECT_EQ(data_.LastId, 42u);
  // A domain keeps its date as a double, which holds any 32-bit integer exactly, so plain equality
  // is enough.
  EXPECT_EQ(d->CreatedDate, static_cast<double>(kFixed));
  EXPECT_EQ(root.FirstChild->Domain, d);
  EXPECT_EQ(log_,
            (std::vector<LogLine>{{9, 0, "Creating domain: sales"}, {5, 5, "New domain: sales"}}));
  EXPECT_TRUE(data_.Events.empty());

  // The next cycle's tree finds it.
  log_.clear();
  // A new tree over the same data. An empty log shows that the domain was found by its name and
  // not created again.
  NetworkDevices again;
  Add(&again, kNodeDomain, "sales");
  Make().RegisterNodes(&again);
  EXPECT_EQ(again.FirstChild->Domain, d);
  EXPECT_TRUE(log_.empty());
}

TEST_F(RegistrationTest, NewDomainEventCarriesTheSignExtendedIdWithBit31) {
  data_.OptionFlags |= kOptionEventNewDomain;
  // Counting up from 0x7FFE gives the id 0x7FFF. Widened to 32 bits and joined with bit 31, it is
  // expected in the event as 0x80007FFF.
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
  // The title goes into braces to form the domain's name, and the file name becomes its DnsSuffix.
  // A list without a title carries its file name as Name, so the braces hold that and the suffix
  // stays empty.
  const Case cases[] = {
      {"Office", "qm2_pc_office.txt", "{Office}", "qm2_pc_office.txt"},
      {"qm2_pc_lab.txt", "", "{qm2_pc_lab.txt}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // The tree is dropped after each pass while data_ stays: the first pass creates the domain,
    // the second has to find it.
    for (int cycle = 0; cycle < 2; ++cycle) {
      NetworkDevices root;
      NetworkDevices* list = Add(&root, kNodePcList, c.title, c.file);
      Make().RegisterNodes(&root);
      ASSERT_NE(list->Domain, nullptr);
      EXPECT_EQ(TextOf(list->Domain->Name), c.domain);
      EXPECT_EQ(TextOf(list->Domain->DnsSuffix), c.suffix);
      EXPECT_TRUE(list->Domain->DomainFlags & 1u);
      EXPECT_EQ(list->Domain, Domain(c.domain)) << "cycle " << cycle;
    }
    // The pointer check above would also hold if a second domain of this name stood earlier in the
    // list, so the matches are counted.
    int count = 0;
    for (DomainWorkGroup* d = data_.Domains; d; d = d->Next) count += TextOf(d->Name) == c.domain;
    EXPECT_EQ(count, 1) << "the second cycle found the list's domain";
  }
  // A net list gets no domain in braces; it shares the default one.
  NetworkDevices root;
  NetworkDevices* net = Add(&root, kNodeNetList, "Routers", "qm2_net_core.txt");
  Make().RegisterNodes(&root);
  EXPECT_EQ(net->Domain, data_.FindDomain(kDefaultDomainId));
}

TEST_F(RegistrationTest, UsersTakeTheirDomainsDefaultsOrLandAmongLocalUsers) {
  DomainWorkGroup* sales = Make().RegisterDomain("sales", nullptr);
  // The top bit is set, making this a negative 16-bit value. The user's flags must come out as
  // 0x8123, not sign-extended to 0xFFFF8123.
  sales->Word54 = static_cast<int16_t>(0x8123);
  sales->Word16 = 77;
  sales->Word22 = 2;
  sales->SyncSpread = 13;
  sales->DomainFlags |= kDomainEventNewUser;
  log_.clear();
  Registration reg = Make();

  // A name of nothing but blanks is refused with id 0 and leaves no log line.
  EXPECT_EQ(reg.RegisterUser("sales", "  \t "), 0u);
  EXPECT_TRUE(log_.empty());

  uint32_t id = reg.RegisterUser("sales", " ann ");
  ASSERT_NE(id, 0u);
  // New users are linked in front, so the head of the list is the one just registered.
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

  // An unknown domain name is not created on the way: the user goes to the local users' domain,
  // and the log below has no domain line. That log also shows " ann " with its blanks, although
  // the stored name is trimmed.
  reg.RegisterUser("nowhere", "bob");
  EXPECT_EQ(data_.Users->DomainId(), kLocalUsersDomainId);
  EXPECT_EQ(log_, (std::vector<LogLine>{{4, 0, " ann : New user in domain 'sales'"},
                                        {4, 0, "bob: New local user"}}));
}

TEST_F(RegistrationTest, DevicesTakeTypeDefaultsFromTheirDomain) {
  DomainWorkGroup* d = Make().RegisterDomain("lab", nullptr);
  // Each field gets a value of its own where it matters, so that a default copied from the wrong
  // field shows up.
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
  // Type 1 takes Word56 and Word16, types 3 and 4 take Word58 and Word18, and the others here take
  // Word52 and Word16. Types 0 and 25 are stored as 10, while 12 is kept.
  const Case cases[] = {{1, 1, 0x56, 16},  {3, 3, 0x58, 18},   {4, 4, 0x58, 18},
                        {0, 10, 0x52, 16}, {12, 12, 0x52, 16}, {25, 10, 0x52, 16}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type_in);
    NetworkDevices node;
    // The names must differ, because a device whose name is already known is refused.
    SetText(node.Name, "dev" + std::to_string(i++));
    // Works both ways: the type is read from it, and OwnerId comes back holding the new device's
    // id.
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
  // Without basic data or a domain the device gets type 10, logged as 'Network device', and the
  // default domain. Unlike the user's line, the device's log lines show the trimmed name.
  SetText(first.Name, " Printer-1 ");
  ASSERT_GT(Make().RegisterDevice(first, nullptr, nullptr), 0);
  EXPECT_EQ(TextOf(data_.Devices->Name), "Printer-1");
  EXPECT_EQ(data_.Devices->DeviceType(), 10);
  EXPECT_EQ(data_.Devices->DomainId(), kDefaultDomainId);
  EXPECT_EQ(log_,
            (std::vector<LogLine>{{4, 0, "New device: Printer-1 (Assigning to default domain)"},
                                  {4, 0, "Printer-1: Domain: [default]"},
                                  {4, 0, "Printer-1: Created as 'Network device'"}}));

  // Names are compared without regard to case, so "PRINTER-1" is already known. Both refusals
  // return -1, and the refused node is left without a Device.
  NetworkDevices same, blank;
  SetText(same.Name, "PRINTER-1");
  SetText(blank.Name, "   ");
  EXPECT_EQ(Make().RegisterDevice(same, nullptr, nullptr), -1);
  EXPECT_EQ(Make().RegisterDevice(blank, nullptr, nullptr), -1);
  EXPECT_EQ(same.Device, nullptr);
}

// Device nodes meet a scripted echo (loopback addresses, so that nothing
// could leave the machine even without the fake): 127.9.0.x answers as
// scripted, nothing else answers.  Names are addresses, so nothing is
// looked up.
struct World {
  World() { data.OptionFlags &= ~kOptionEventNewDomain; }
  EngineData data;
  NetFunctions net{&data, 9};
  uint32_t to_scan = 0;
  std::vector<LogLine> log;

  Registration Make(bool parallel) {
    return Registration(
        data, net, kFixed, &to_scan,
        [this](int8_t level, int32_t code, std::string_view text) {
          log.push_back({level, code, std::string(text)});
        },
        parallel);
  }
  // Puts a device into the data as if an earlier cycle had stored it. Its id comes from LastId, so
  // ids given out later do not collide with it.
  void Store(const char* name, int16_t domain) {
    auto* dev = new DynamicData(10);
    SetText(dev->Name, name);
    dev->SetDomainId(domain);
    dev->DeviceId = ++data.LastId;
    LinkFront(data.Devices, dev);
  }
  // root: a net list with 127.9.0.1 (stored, default domain) and 127.9.0.3;
  // a pc list with 127.9.0.2 and 127.9.0.4 (stored in 'sales'); a domain
  // 'lab' with the browsed computer 127.9.0.5.
  std::unique_ptr<NetworkDevices> Tree() {
    data.EchoTimeout = 250;
    data.ComputerEchoRetries = 1;
    data.DeviceEchoRetries = 0;
    DomainWorkGroup* sales = Make(false).RegisterDomain("sales", nullptr);
    Store("127.9.0.1", kDefaultDomainId);
    Store("127.9.0.4", sales->DomainId);
    // Drops the lines from creating 'sales', so that the log holds only what the test itself
    // registers.
    log.clear();
    auto root = std::make_unique<NetworkDevices>();
    NetworkDevices* lab = RegistrationTest::Add(root.get(), kNodeDomain, "lab");
    RegistrationTest::Add(lab, kNodeBrowsedComputer, "127.9.0.5");
    NetworkDevices* pc =
        RegistrationTest::Add(root.get(), kNodePcList, "Office", "qm2_pc_office.txt");
    RegistrationTest::Add(pc, kNodeListedComputer, "127.9.0.4");
    RegistrationTest::Add(pc, kNodeListedComputer, "127.9.0.2");
    NetworkDevices* net_list = RegistrationTest::Add(root.get(), kNodeNetList, "qm2_net_a.txt");
    RegistrationTest::Add(net_list, kNodeListedDevice, "127.9.0.3");
    RegistrationTest::Add(net_list, kNodeListedDevice, "127.9.0.1");
    net.StartSockets();
    return root;
  }
};

class DeviceNodes : public ::testing::Test {
 protected:
  DeviceNodes() {
    fake_->Script(0x7F090001, {{true, 0, 7}});                       // answers at once
    // The entries are the outcomes of successive attempts. The first reply carries a nonzero
    // status and does not count as an answer; the second succeeds after 5000 ms.
    fake_->Script(0x7F090002, {{true, 11003, 0}, {true, 0, 5000}});  // second, slow
    fake_->Script(0x7F090003, {{false, 0, 0}, {false, 0, 0}});       // silent
  }
  // Declared before scoped_, which is built from it and, being destroyed first, ends the override
  // while the fake still exists.
  std::shared_ptr<platform::FakeEchoFacility> fake_ =
      std::make_shared<platform::FakeEchoFacility>();
  platform::ScopedFakeEcho scoped_{fake_};
};

TEST_F(DeviceNodes, EchoResultsServerInformationAndDomains) {
  World w;
  auto root = w.Tree();
  w.Make(false).RegisterNodes(root.get());
  EXPECT_EQ(w.to_scan, 5u);

  struct Expect {
    const char* name;
    uint16_t ping_status;
    bool info_asked;  // NodeState bit 2
    bool registered;  // NodeState bit 31
    const char* domain;
  };
  // The low twelve bits hold the round trip, capped at 4095, and the attempt that succeeded is
  // added from bit 12 up. 7 ms at the first attempt gives 7 + 4096 = 4103; 5000 ms at the second
  // gives 4095 + 8192 = 12287. 0x8000 alone means no answer.
  const Expect cases[] = {
      {"127.9.0.1", 7 + (1 << 12), false, true, "[default]"},  // stored, kind 8, default domain
      {"127.9.0.2", 4095 + (2 << 12), true, false, "{Office}"},
      {"127.9.0.3", 0x8000, false, false, "[default]"},
      {"127.9.0.4", 0x8000, false, true, "sales"},  // stored elsewhere: keeps its domain
      {"127.9.0.5", 0x8000, false, false, "lab"},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.name);
    NetworkDevices* n = FindNodeByName(root.get(), e.name);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->PingStatus, e.ping_status);
    EXPECT_EQ((n->NodeState & 4) != 0, e.info_asked);
    EXPECT_EQ((n->NodeState & 0x80000000u) != 0, e.registered);
    ASSERT_NE(n->Domain, nullptr);
    EXPECT_EQ(TextOf(n->Domain->Name), e.domain);
  }
  // Without an answer from a browser the address comes from the echo.
  EXPECT_EQ(FindNodeByName(root.get(), "127.9.0.2")->Address, 0x7F090002u);
  EXPECT_EQ(FindNodeByName(root.get(), "127.9.0.1")->Address, 0x7F090001u);
  // The note is for domain members and computers only, not for a listed
  // device of the default domain.
  int notes = 0;
  for (const LogLine& l : w.log) {
    if (l.text.find("did not return information") != std::string::npos) {
      EXPECT_EQ(l, (LogLine{5, 0, "127.9.0.2: The browser service did not return information"}));
      ++notes;
    }
  }
  EXPECT_EQ(notes, 1);

  // Registered nodes are not echoed again by a later step.
  w.to_scan = 0;
  w.Make(false).RegisterNodes(root.get());
  EXPECT_EQ(w.to_scan, 3u);
}

TEST_F(DeviceNodes, EchoesSentTogetherRegisterAsOneAfterTheOther) {
  struct Outcome {
    std::vector<LogLine> log;
    std::vector<std::string> nodes;
    std::string net_log;
    std::vector<std::string> echoes;
  };
  auto run = [&](bool parallel) {
    // Both runs share one fake, so the events are cleared and the scripts set again; otherwise the
    // second run would not start from the first scripted answer.
    fake_->ClearEvents();
    fake_->Script(0x7F090001, {{true, 0, 7}});
    fake_->Script(0x7F090002, {{true, 11003, 0}, {true, 0, 5000}});
    World w;
    auto root = w.Tree();
    w.Make(parallel).RegisterNodes(root.get());
    Outcome o{w.log, {}, w.net.NetLog, fake_->Events()};
    for (NetworkDevices* n = NextNode(root.get(), 0x10E, false); n; n = NextNode(n, 0x10E, true))
      o.nodes.push_back(std::string(TextOf(n->Name)) + " " + std::to_string(n->PingStatus) + " " +
                        std::to_string(n->Address) + " " + std::to_string(n->NodeState));
    // Ids follow the order of creation, so equal ids show that sending the echoes together did not
    // change the order in which domains are registered.
    for (DomainWorkGroup* d = w.data.Domains; d; d = d->Next)
      o.nodes.push_back(std::string(TextOf(d->Name)) + " " + std::to_string(d->DomainId));
    return o;
  };
  Outcome seq = run(false);
  Outcome par = run(true);
  EXPECT_EQ(par.log, seq.log);
  EXPECT_EQ(par.nodes, seq.nodes);
  EXPECT_EQ(par.net_log, seq.net_log);
  // Guards the comparison above, which two empty logs would pass as well.
  EXPECT_FALSE(seq.net_log.empty());
  // The same echoes went out, but as one round instead of one by one.
  auto rounds = [](const std::vector<std::string>& events) {
    return std::count_if(events.begin(), events.end(),
                         [](const std::string& e) { return e.rfind("round ", 0) == 0; });
  };
  EXPECT_EQ(rounds(par.echoes), 1);
  EXPECT_EQ(rounds(seq.echoes), 0);
}

TEST_F(DeviceNodes, ProviderBelowTheRootIsEchoedButNotDescended) {
  World w;
  NetworkDevices root;
  // A computer directly under the root, with a domain and another computer beneath it. Only the
  // upper one is counted for the scan. The domain node stays without a Domain and "hidden" is
  // never created; the provider gets no domain either, having no list or domain node above it.
  NetworkDevices* provider = RegistrationTest::Add(&root, kNodeBrowsedComputer, "127.9.0.1");
  NetworkDevices* domain = RegistrationTest::Add(provider, kNodeDomain, "hidden");
  RegistrationTest::Add(domain, kNodeBrowsedComputer, "127.9.0.2");
  w.Make(false).RegisterNodes(&root);
  EXPECT_EQ(w.to_scan, 1u);
  EXPECT_EQ(domain->Domain, nullptr);
  EXPECT_EQ(w.data.FindDomainByName("hidden"), nullptr);
  EXPECT_EQ(provider->Domain, nullptr);
}

}  // namespace
}  // namespace vtx::engine
