/*
 * Runs ProbePorts on the test's own thread against real local ports and checks what it leaves
 * behind: the log, the node's event list and the worker's counters. A test fills the monitor's
 * port slots through SetPorts, calls Probe and then reads Events and Log. Two parameterized suites
 * cover the content of the event and the time budget between ports; the single tests cover
 * monitors that are not probed, the end of the port list, takeovers before and during an attempt,
 * and the connection timeout. Those on timing use a silent port, which holds an attempt until its
 * timeout.
 */
#include "engine/scan/port_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/model/word_array.h"
#include "tests/scan/probe/probe_fixture.h"

namespace vtx::engine::testing {
namespace {

using Clock = std::chrono::steady_clock;

enum class Port { kOpen, kClosed };

// One monitor setup with the event it should give. The port numbers are known only at run time, so
// a row names the state of each port, and refused points back into that list.
struct EventCase {
  const char* name;
  uint8_t kind;
  uint32_t monitor_flags;
  bool stored;
  std::vector<Port> ports;
  // Indexes into ports of the refused ones, in order; empty: no event.
  std::vector<size_t> refused;
  bool address_follows;
  uint32_t event_flags;
};

class ProbeEvents : public ProbeTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(ProbeEvents, HoldTheRefusedPortsInOrder) {
  const EventCase& c = GetParam();
  monitor_.MonitorId = 321;
  monitor_.MonitorKind = c.kind;
  monitor_.MonitorFlags = c.monitor_flags;
  monitor_.ProbeBudget = 30;
  // Without a stored device the event's SubjectId is expected to be 0.
  if (c.stored) Store(77);
  std::vector<uint16_t> numbers;
  std::string log;
  for (Port p : c.ports) {
    numbers.push_back(p == Port::kOpen ? ports_.Open() : ports_.Closed());
    ASSERT_NE(numbers.back(), 0);
    // Each attempted port is logged in list order, the open ones too.
    log += "Port: " + std::to_string(numbers.back()) + ". ";
  }
  SetPorts(numbers);
  ASSERT_EQ(Probe(), 1);
  EXPECT_EQ(Log(), log);
  if (c.refused.empty()) {
    EXPECT_TRUE(Events().empty());
    return;
  }
  ASSERT_EQ(Events().size(), 1u);
  const EventObject& e = *Events()[0];
  EXPECT_EQ(e.EventCode, 321u);
  EXPECT_EQ(e.SubjectId, c.stored ? 77u : 0u);
  EXPECT_EQ(e.EventKind, c.kind);
  EXPECT_EQ(e.EventFlags, c.event_flags);
  WordArray want;
  // For refused {0, 2} this gives a count of 2, then the first and the third port. The probed
  // address, where it is expected, comes last and is counted as well.
  for (size_t i : c.refused) AppendWords(want, 1, numbers[i]);
  if (c.address_follows) AppendWords(want, 1, kProbeAddress);
  EXPECT_EQ(e.EventData, want);
}

using enum Port;
// The address is expected only for the IP range kind, and only behind a refused port. Of the
// monitor's flags 0x10 reaches the event while 0x2, 0x4 and 0x20 do not, so 0x14 gives 0x10.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeEvents,
    ::testing::Values(
        EventCase{"AllOpen", kKindPorts, 0, true, {kOpen, kOpen}, {}, false, 0},
        EventCase{"RangeOneClosed", kMonitorKindIpRange, 0, true, {kOpen, kClosed}, {1}, true, 0},
        EventCase{"RangeAllOpen", kMonitorKindIpRange, 0, true, {kOpen}, {}, false, 0},
        EventCase{
            "PortsNoAddress", kKindPorts, 0, false, {kClosed, kOpen, kClosed}, {0, 2}, false, 0},
        EventCase{"FlagBit4Copied", kKindPorts, 0x10 | 0x4, true, {kClosed}, {0}, false, 0x10},
        EventCase{"OtherBitsNotCopied", kKindPorts, 0x2 | 0x20, true, {kClosed}, {0}, false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProbeTest, InactiveOrNonProbingMonitorsTouchNothing) {
  const uint16_t closed = ports_.Closed();
  SetPorts({closed});
  monitor_.MonitorKind = kKindPorts;
  monitor_.MonitorFlags = kMonitorInactive;
  EXPECT_EQ(Probe(), 1);
  // An inactive monitor returns before the probe times are set, while the kinds in the loop below
  // do set ProbeEnd although they try no port.
  EXPECT_EQ(Worker().ProbeStart, 0);
  EXPECT_EQ(Worker().ProbeEnd, 0);
  for (uint8_t kind : {0, 1, 3, 193}) {
    // The inactive flag is cleared, so that the kind alone keeps the closed port from being tried.
    monitor_.MonitorFlags = 0;
    monitor_.MonitorKind = kind;
    EXPECT_EQ(Probe(), 1) << int{kind};
    EXPECT_GT(Worker().ProbeEnd, 0) << "the probe ran";
    EXPECT_FALSE(Worker().Unbound) << int{kind};
  }
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(Events().empty());
}

TEST_F(ProbeTest, AnEventCountsInNewBasicAndJoinsTheNodesEvents) {
  // The fixture deletes the events in the node's list, this one included.
  auto* earlier = new EventObject(1, 0, 191);
  node_.NodeEvents = std::make_unique<std::vector<EventObject*>>(1, earlier);
  Worker().Records.NewBasic = std::make_unique<DynamicDataBasic>();
  Worker().Records.NewBasic->MonitorEventCount = 2;
  monitor_.MonitorKind = kKindPorts;
  monitor_.ProbeBudget = 30;
  SetPorts({ports_.Closed()});
  ASSERT_EQ(Probe(), 1);
  // Two events counted before plus the new one.
  EXPECT_EQ(Worker().Records.NewBasic->MonitorEventCount, 3);
  ASSERT_EQ(Events().size(), 2u);
  EXPECT_EQ(Events()[0], earlier);
  EXPECT_TRUE(Worker().Unbound) << "the worker clears it after the call";
}

TEST_F(ProbeTest, TheFirstDisabledSlotEndsTheList) {
  const uint16_t a = ports_.Closed(), b = ports_.Closed();
  SetPorts({a, 0, b});
  // SetPorts has enabled all three slots, so slot 1 is switched off afterwards. Slot 2 stays
  // enabled with a closed port, yet is not reached.
  monitor_.PortEnabled[1] = 0;
  monitor_.MonitorKind = kKindPorts;
  monitor_.ProbeBudget = 30;
  ASSERT_EQ(Probe(), 1);
  EXPECT_EQ(Log(), "Port: " + std::to_string(a) + ". ");
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0]->EventData, (WordArray{1, a}));
}

TEST_F(ProbeTest, AFullListAndPortZeroAreProbedAsGiven) {
  // All 128 slots in use, slot 5 holding port 0: the kernel refuses it.
  std::vector<uint16_t> numbers;
  for (int i = 0; i < 128; ++i) numbers.push_back(i == 5 ? 0 : ports_.Closed());
  // Closed() returns 0 when it fails, so exactly one zero shows that the other 127 sockets were
  // made.
  ASSERT_EQ(std::count(numbers.begin(), numbers.end(), 0), 1);
  SetPorts(numbers);
  monitor_.MonitorKind = kMonitorKindIpRange;
  monitor_.ProbeBudget = 60;
  ASSERT_EQ(Probe(), 1);
  ASSERT_EQ(Events().size(), 1u);
  WordArray want;
  for (uint16_t p : numbers) AppendWords(want, 1, p);
  // The address is a further word behind the full list: 128 ports and 1 address make 129.
  AppendWords(want, 1, kProbeAddress);
  EXPECT_EQ(Events()[0]->EventData, want);
}

// The first port is either open, and answers at once, or silent, and uses up the whole connection
// timeout; exceeded tells whether the budget ends the list before the second, closed port.
struct BudgetCase {
  const char* name;
  uint16_t budget;  // the stored 16-bit field
  uint8_t kind;
  bool silent_first;
  bool exceeded;
};

class ProbeBudget : public ProbeTest, public ::testing::WithParamInterface<BudgetCase> {};

// The budget is tested before each port: a first attempt that takes 1.2 s
// leaves a budget of 0 behind, so the closed port after it is never tried.
TEST_P(ProbeBudget, IsTestedBetweenPorts) {
  const BudgetCase& c = GetParam();
  const uint16_t first = c.silent_first ? ports_.Silent() : ports_.Open();
  const uint16_t closed = ports_.Closed();
  ASSERT_NE(first, 0);
  SetPorts({first, closed});
  monitor_.MonitorKind = c.kind;
  monitor_.ProbeBudget = c.budget;
  // With a silent first port the 1200 ms timeout is spent in full. That is over a budget of 0 but
  // still within a budget of 1.
  ASSERT_EQ(Probe(1200), 1);
  ASSERT_EQ(Events().size(), 1u);
  const EventObject& e = *Events()[0];
  EXPECT_EQ(e.EventFlags, c.exceeded ? kProbeBudgetExceeded : 0u);
  WordArray want;
  if (c.silent_first) AppendWords(want, 1, first);
  if (!c.exceeded) AppendWords(want, 1, closed);
  // The address follows ports; it is not added to an event that has none.
  if (!want.empty() && c.kind == kMonitorKindIpRange) AppendWords(want, 1, kProbeAddress);
  EXPECT_EQ(e.EventData, want);
}

// 0xC000 has just its top two bits set and acts as a budget of 0. Were they counted, the budget
// would be 49152 and the closed port would be tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeBudget,
    ::testing::Values(BudgetCase{"ZeroFastPorts", 0, kKindPorts, false, false},
                      BudgetCase{"ZeroAfterSlowPort", 0, kKindPorts, true, true},
                      BudgetCase{"HighBitsIgnored", 0xC000, kKindPorts, true, true},
                      BudgetCase{"OneSecondIsEnough", 1, kKindPorts, true, false},
                      BudgetCase{"RangeKeepsAddress", 0, kMonitorKindIpRange, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A port that accepts late: its SYN is dropped until the queue has room,
// so the connection succeeds only on a resent SYN, seconds later.
TEST_F(ProbeTest, AnExceededBudgetAloneMakesAnEventWithoutData) {
  const uint16_t late = ports_.Silent();
  ASSERT_NE(late, 0);
  SetPorts({late, ports_.Closed()});
  monitor_.MonitorKind = kMonitorKindIpRange;
  monitor_.ProbeBudget = 0;
  // The queue gets room after 500 ms, when the first SYN is already lost. Linux resends it about a
  // second after the first, and by then the budget of 0 is spent.
  std::thread drain([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ports_.AcceptQueued();
  });
  // Ten seconds leave room for the resent SYN, so the attempt ends in a connection and not in a
  // timeout.
  ASSERT_EQ(Probe(10000), 1);
  drain.join();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0]->EventFlags, kProbeBudgetExceeded);
  EXPECT_TRUE(Events()[0]->EventData.empty()) << "no refused port, no address";
  EXPECT_EQ(Log(), "Port: " + std::to_string(late) + ". ");
}

TEST_F(ProbeTest, ATakeoverBeforeTheProbesDropsEverything) {
  SetPorts({ports_.Closed()});
  monitor_.MonitorKind = kKindPorts;
  monitor_.ProbeBudget = 30;
  // Taken over before the first attempt, so neither a log entry nor an event may appear.
  Worker().TakeOver();
  EXPECT_EQ(Probe(), -1);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(Events().empty());
  EXPECT_FALSE(Worker().Unbound);
}

TEST_F(ProbeTest, ATakeoverDuringAnAttemptDropsTheGatheredEvent) {
  const uint16_t silent = ports_.Silent(), closed = ports_.Closed();
  ASSERT_NE(silent, 0);
  // The first closed port gives the event something to hold, the silent one keeps the attempt
  // waiting during the takeover, and the last one must not be reached.
  SetPorts({closed, silent, closed});
  monitor_.MonitorKind = kKindPorts;
  monitor_.ProbeBudget = 30;
  // Present so that a wrongly counted event would show in MonitorEventCount.
  Worker().Records.NewBasic = std::make_unique<DynamicDataBasic>();
  int rc = 0;
  // The probe runs on a second thread, so that this one can take the worker over while the
  // connection attempt waits.
  std::thread t([&] { rc = Probe(800); });
  // Long enough for the closed port to be refused and well inside the 800 ms wait on the silent
  // one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Worker().TakeOver();
  t.join();
  EXPECT_EQ(rc, -1);
  // The silent port is logged before its attempt, and the third port has no entry: the takeover is
  // noticed once the second attempt returns.
  EXPECT_EQ(Log(), "Port: " + std::to_string(closed) + ". Port: " + std::to_string(silent) + ". ");
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(Worker().Records.NewBasic->MonitorEventCount, 0);
}

TEST_F(ProbeTest, ASilentPortCostsTheConnectTimeout) {
  const uint16_t silent = ports_.Silent();
  ASSERT_NE(silent, 0);
  SetPorts({silent});
  monitor_.MonitorKind = kKindPorts;
  monitor_.ProbeBudget = 30;
  auto start = Clock::now();
  ASSERT_EQ(Probe(300), 1);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 1500);
  ASSERT_EQ(Events().size(), 1u);
  // A timeout is listed just like a refusal.
  EXPECT_EQ(Events()[0]->EventData, (WordArray{1, silent}));
}

TEST(AddProbeEvent, WithoutAnEventDoesNothing) {
  EngineData data;
  NetworkDevices node;
  auto w = ComputerFinder::Create(&node, &data, 0, "");
  // A null event returns 0 and does not even create the node's event list.
  EXPECT_EQ(AddProbeEvent(*w, nullptr, 0x10), 0);
  EXPECT_FALSE(node.NodeEvents);
  w->Terminate();
}

}  // namespace
}  // namespace vtx::engine::testing
