// The passes of the device scan: progress, skip rules, how many workers run
// at once, and the limit on unbound workers.
#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/scan/scheduler/scheduler_fixture.h"

namespace vtx::engine {
namespace {

using namespace std::chrono_literals;

// The tree holds just its root, so the scan still succeeds and reports 1 and 999 with nothing
// between them.
TEST_F(SchedulerTest, NoDeviceNodeReportsStartAndEndOnly) {
  EXPECT_EQ(Scan(), 1);
  EXPECT_EQ(ProgressValues(), (std::vector<int>{1, 999}));
  EXPECT_TRUE(log_.empty()) << log_.size();
}

// The largest worker count the " of " lines showed, and whether they
// numbered the workers from 0.
int MostWorkers(const std::vector<std::string>& lines, bool* from_zero) {
  int most = 0;
  *from_zero = false;
  // A line such as "0 of 2: A" yields i = 0 and n = 2. Lines of another form fail to convert all
  // three fields and are passed over; if none fits, the result is 0.
  for (const std::string& l : lines) {
    int i = 0, n = 0;
    char name[64];
    // %63s leaves room for the terminating zero in the 64 bytes of `name`.
    if (std::sscanf(l.c_str(), "%d of %d: %63s", &i, &n, name) == 3) {
      most = std::max(most, n);
      if (i == 0) *from_zero = true;
    }
  }
  return most;
}

// The delay of 80 ms keeps workers busy long enough to overlap, and five devices are more than the
// largest cap of 4, so the limit is what bounds the count. The smaller of MaxThreads and the cap
// applies, with a MaxThreads of 0 left out: {1, 2} gives 1 and {0, 4} gives 4.
TEST_F(SchedulerTest, RunningWorkersStayWithinTheCapAndMaxThreads) {
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    Add(name);
    Inventory(name, R"({"delay_ms": 80})");
  }
  struct Case {
    uint32_t max_threads, cap;
    int most;
  } cases[] = {
      {8, 2, 2},  // the cap of two, whatever MaxThreads says
      {1, 2, 1},  // MaxThreads lowers it
      {0, 2, 2},  // 0: no limit of its own; the scan still ends
      {8, 3, 3},  // Worker_Cap lifts the cap
      {0, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("MaxThreads " + std::to_string(c.max_threads) + ", cap " + std::to_string(c.cap));
    // Scan appends to log_, so lines of an earlier case would spoil both counts below.
    log_.clear();
    data_->MaxThreads = c.max_threads;
    cap_ = c.cap;
    ASSERT_EQ(Scan(), 1);
    bool from_zero = false;
    EXPECT_EQ(MostWorkers(Lines(9), &from_zero), c.most);
    EXPECT_TRUE(from_zero);
    // One "Deleted" line for each of the five devices, whatever the limit.
    EXPECT_EQ(std::count(log_.begin(), log_.end(), LogLine{9, 0, "Deleted"}), 5);
  }
}

TEST_F(SchedulerTest, NoNodeIsTakenWhileTooManyWorkersAreUnbound) {
  Add("A");
  Add("B");
  // A is unbound from its start and stays so for a while at run level 1.
  on_created_ = [](ComputerFinder& w) {
    // The hook is called for B's worker too, which must stay bound.
    if (w.Copy().Name != "A") return;
    w.Unbound = true;
    w.LevelReached = [](ComputerFinder&, int level) {
      if (level == kLevelStarted) std::this_thread::sleep_for(120ms);
    };
  };
  // One unbound worker is below a limit of 4, so B starts while A still sleeps. With a limit of 1,
  // A alone reaches it and B has to wait.
  for (int limit : {4, 1}) {
    SCOPED_TRACE("NonSyncConn " + std::to_string(limit));
    log_.clear();
    data_->NonSyncConn = limit;
    ASSERT_EQ(Scan(), 1);
    // The test clock stands still in this test, so the time read after the scan is the one in the
    // logged line.
    const int b_started = IndexOf("B: Scan started at " + platform::DateTimeToStr(platform::Now()));
    // IndexOf gives -1 for a missing line, which would let the "less than" check below pass for no
    // reason.
    ASSERT_GE(b_started, 0);
    const int a_complete = IndexOf("A: Scan complete (99)");
    ASSERT_GE(a_complete, 0);
    if (limit == 4) {
      EXPECT_LT(b_started, a_complete) << "B is taken in the pass after A's";
    } else {
      EXPECT_GT(b_started, a_complete) << "B waits until A is no longer unbound";
    }
  }
}

// One skip case: a node, its stored record or not, and the reason the log
// gives (empty: the node is scanned).
struct SkipCase {
  const char* name;
  bool stored;
  const char* domain;  // "office" (the engine's), "lab", "junk" (ignored), or none
  // The node's kind flags; they can decide the outcome, as "n-lab" and "n-lab-volatile" show.
  uint32_t kind;
  // Has an effect only together with `stored`, as the mark is set on the stored record.
  bool device_ignored;
  const char* reason;
};

class SkipRules : public SchedulerTest {
 protected:
  // Builds one node per case, scans them all in a single run and then checks each by its log
  // lines. `local_only` replaces bit 0 of OptionFlags and must be 0 or 1; `host` is the engine's
  // own domain.
  void Run(uint32_t local_only, const char* host, const std::vector<SkipCase>& cases) {
    data_->OptionFlags = (data_->OptionFlags & ~1u) | local_only;
    SetText(data_->EngineHostDomain, host);
    DomainWorkGroup* office = AddDomain("office", 5, 0);
    DomainWorkGroup* lab = AddDomain("lab", 6, 0);
    DomainWorkGroup* junk = AddDomain("junk", 7, 0x1000);
    uint32_t id = 100;
    for (const SkipCase& c : cases) {
      // A null name becomes an empty string, which matches no domain, so the node and its stored
      // record (DomainId -1) have none.
      const std::string domain = c.domain != nullptr ? c.domain : "";
      DomainWorkGroup* d = domain == "office" ? office
                           : domain == "lab"  ? lab
                           : domain == "junk" ? junk
                                              : nullptr;
      NetworkDevices* n = Add(c.name, c.kind, d);
      SetText(n->Comment, "comment of " + std::string(c.name));
      if (c.stored) {
        auto* dev = new DynamicData(1);
        SetText(dev->Name, c.name);
        dev->DeviceId = id++;
        dev->Basic.DomainId = d != nullptr ? d->DomainId : -1;
        if (c.device_ignored) dev->DeviceFlags |= 1;
        LinkFront(data_->Devices, dev);
        n->Device = dev;
      }
    }
    ASSERT_EQ(Scan(), 1);
    for (const SkipCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string skipped = std::string(c.name) + ": Will not be scanned [" + c.reason + "]";
      const bool started = std::any_of(log_.begin(), log_.end(), [&](const LogLine& l) {
        // rfind with position 0 tests for a prefix, so the start time that follows need not be
        // known.
        return l.text.rfind(std::string(c.name) + ": Scan started at ", 0) == 0;
      });
      if (*c.reason == '\0') {
        EXPECT_TRUE(started);
      } else {
        EXPECT_FALSE(started);
        EXPECT_NE(std::find(log_.begin(), log_.end(), LogLine{4, 10, skipped}), log_.end());
      }
      if (c.stored) {
        // The comment becomes the description, scanned or not.
        DynamicData* dev = Named(data_->Devices, c.name);
        ASSERT_NE(dev, nullptr);
        // The comment begins with "comment of", hence the 'c'.
        EXPECT_EQ(dev->Description[0], u'c');
      }
    }
    // Skipped nodes count as taken.
    const std::vector<int> p = ProgressValues();
    // Guards the index below: with fewer than two values, p.size() - 2 would wrap around.
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[p.size() - 2], 200);
    EXPECT_EQ(p.back(), 999);
  }
  DomainWorkGroup* AddDomain(const char* name, int16_t id, uint32_t flags) {
    auto* d = new DomainWorkGroup(name, id, nullptr);
    d->DomainFlags |= flags;
    LinkFront(data_->Domains, d);
    return d;
  }
};

// Stored devices are judged by their domain and new nodes likewise, but with a different reason in
// the log. Nodes without a domain are scanned, and so is a range address in "lab", though a listed
// computer there is skipped.
TEST_F(SkipRules, OnlyTheEnginesDomain) {
  Run(1, "office",
      {
          {"s-office", true, "office", kNodeBrowsedComputer, false, ""},
          {"s-lab", true, "lab", kNodeBrowsedComputer, false, "Device not in local domain"},
          // The ignore marks are not looked at in this mode.
          {"s-office-ign", true, "office", kNodeBrowsedComputer, true, ""},
          {"s-junk", true, "junk", kNodeBrowsedComputer, false, "Device not in local domain"},
          {"s-none", true, nullptr, kNodeBrowsedComputer, false, ""},
          {"n-office", false, "office", kNodeBrowsedComputer, false, ""},
          {"n-lab", false, "lab", kNodeListedComputer, false,
           "Device ignored, because host domain is ignored"},
          {"n-junk", false, "junk", kNodeBrowsedComputer, false,
           "Device ignored, because host domain is ignored"},
          {"n-lab-volatile", false, "lab", kNodeRangeAddress, false, ""},
          {"n-none", false, nullptr, kNodeListedDevice, false, ""},
      });
}

// "elsewhere" matches none of the three domains, so the restriction to the engine's domain falls
// away. Even the new node in the ignored "junk" is scanned.
TEST_F(SkipRules, TheEnginesDomainUnknown) {
  Run(1, "elsewhere",
      {
          {"s-lab", true, "lab", kNodeBrowsedComputer, false, ""},
          {"n-lab", false, "lab", kNodeBrowsedComputer, false, ""},
          {"n-junk", false, "junk", kNodeBrowsedComputer, false, ""},
      });
}

// With bit 0 clear, the ignore marks decide instead of the engine's domain: "lab" is scanned
// unless the device itself is marked, and "junk" is skipped, with one reason for stored devices
// and another for new nodes.
TEST_F(SkipRules, EveryDomain) {
  Run(0, "office",
      {
          {"s-lab", true, "lab", kNodeBrowsedComputer, false, ""},
          {"s-ign", true, "lab", kNodeBrowsedComputer, true, "Domain or device is ignored"},
          {"s-junk", true, "junk", kNodeBrowsedComputer, false, "Domain or device is ignored"},
          {"n-lab", false, "lab", kNodeBrowsedComputer, false, ""},
          {"n-junk", false, "junk", kNodeListedDevice, false, "Ignore domain"},
          {"n-none", false, nullptr, kNodeBrowsedComputer, false, ""},
      });
}

}  // namespace
}  // namespace vtx::engine
