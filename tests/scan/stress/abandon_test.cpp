// Three hundred devices through the scheduler, some of them held at a run
// level past their deadline: in the echo, in the connector call, in the
// logged-on user search, in the port probes, or with a deadline that has
// passed before the worker starts.  Each device ends once, as its hold
// allows; the abandoned workers come back after the scan, when the node
// tree is gone, and change nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/echo/echo.h"
#include "platform/echo/fake_echo.h"
#include "tests/scan/stress/stress_fixture.h"

namespace vtx::engine::testing {
namespace {

using namespace std::chrono_literals;

// An echo facility whose echoes to the held addresses wait for the gate;
// every echo is answered.
class GatedEcho final : public platform::EchoFacility {
 public:
  GatedEcho(Gate& gate, std::set<uint32_t> held) : gate_(gate), held_(std::move(held)) {}
  std::unique_ptr<platform::EchoHandle> CreateHandle(std::string*) override {
    return std::make_unique<Handle>(*this);
  }
  int EchoRound(const std::vector<platform::EchoTarget>& targets, uint8_t, uint32_t,
                std::vector<std::vector<platform::EchoAttempt>>* attempts, std::string*) override {
    attempts->assign(targets.size(), {platform::EchoAttempt{true, 0, 1}});
    return 0;
  }
  void Pause(uint32_t) override {}

 private:
  class Handle final : public platform::EchoHandle {
   public:
    explicit Handle(GatedEcho& echo) : echo_(echo) {}
    int SendEcho(uint32_t address, uint8_t, uint32_t, platform::EchoReply* reply) override {
      if (echo_.held_.count(address) != 0) echo_.gate_.Wait();
      *reply = {address, platform::kIpSuccess, 1};
      return 1;
    }

   private:
    GatedEcho& echo_;
  };
  Gate& gate_;
  const std::set<uint32_t> held_;
};

enum class Hold {
  kNone,         // answers at once
  kNoInventory,  // no inventory file: the connector answers an error
  kSilent,       // no echo answer: not inventoried, its monitor raises an event
  kEarly,        // the deadline has passed when the worker starts
  kEcho,         // an address of a range whose echo waits (run level 1)
  kWmi,          // the connector call blocks (run level 32)
  kUserSearch,   // the user search runs on with the worker's locks held (run level 90)
  kProbe,        // the port probes wait (run level 92)
};

// One device in twenty of each rare kind.
constexpr Hold kPattern[] = {
    Hold::kNone,   Hold::kNoInventory, Hold::kNone,        Hold::kSilent, Hold::kNone,
    Hold::kEarly,  Hold::kNone,        Hold::kEcho,        Hold::kNone,   Hold::kWmi,
    Hold::kNone,   Hold::kUserSearch,  Hold::kNone,        Hold::kProbe,  Hold::kNone,
    Hold::kSilent, Hold::kNone,        Hold::kNoInventory, Hold::kNone,   Hold::kProbe,
};
constexpr int kDevices = 300;
constexpr uint32_t kCap = 16;
constexpr uint32_t kRangeBase = 0x7F010000;  // 127.1.0.0

std::string Answer(int i, const std::string& extra = "") {
  return R"({"os_version": "6.1", "product_type": 1, "domain": "CORP", "description": "desk )" +
         std::to_string(i) + R"(", "user": "CORP\\user)" + std::to_string(i % 7) + "\"" + extra +
         "}";
}

class StressAbandonTest : public StressFixture {};

TEST_F(StressAbandonTest, HeldWorkersAreAbandonedAndChangeNothingAfterTheScan) {
  data_->OptionFlags |= kOptionRegistryUsers;
  std::map<std::string, Hold> holds;
  std::map<std::string, int> pass_at;
  std::set<uint32_t> held_echoes;
  // Added to the front: the scan meets them in reverse.
  for (int i = kDevices - 1; i >= 0; --i) {
    const Hold hold = kPattern[i % std::size(kPattern)];
    char name[16];
    std::snprintf(name, sizeof name, "ws-%03d", i);
    NetworkDevices* n = nullptr;
    if (hold == Hold::kEcho) {
      n = AddDevice(platform::DottedAddress(kRangeBase + i), false);
      n->NodeFlags = kNodeRangeAddress;
      n->Address = kRangeBase + i;
      n->Domain = nullptr;
      held_echoes.insert(n->Address);
      pass_at[std::string(TextOf(n->Name))] = kLevelStarted;
    } else {
      n = AddDevice(name, i % 2 == 0);
    }
    holds[std::string(TextOf(n->Name))] = hold;
    switch (hold) {
      case Hold::kNone:
      case Hold::kEarly:
        Inventory(name, Answer(i));
        break;
      case Hold::kSilent:
        n->PingStatus = kReachNoAnswer;
        n->Monitors.push_back(monitor_);
        break;
      case Hold::kWmi:
        Inventory(name, Answer(i, R"(, "delay_ms": 2500)"));
        pass_at[name] = kLevelWmiPrepared;
        break;
      case Hold::kUserSearch:
        Inventory(name, R"({"os_version": "6.1", "domain": "CORP", "user_search": 1})");
        break;
      case Hold::kProbe:
        Inventory(name, Answer(i));
        n->Monitors.push_back(monitor_);
        break;
      case Hold::kNoInventory:
      case Hold::kEcho:
        break;
    }
  }

  auto echo = std::make_shared<GatedEcho>(Held(), held_echoes);
  platform::EchoOpener previous = platform::SetEchoOpenerForTesting(
      [echo](std::shared_ptr<platform::EchoFacility>* out, std::string*) {
        *out = echo;
        return platform::kEchoOpened;
      });

  Scan(
      kCap, kDevices,
      [&](ComputerFinder& w) {
        switch (holds.at(w.Copy().Name)) {
          case Hold::kEarly:
            w.Deadline = 0;
            break;
          case Hold::kUserSearch:
            // Long enough for the scheduler to try its takeover meanwhile.
            w.Records.FindLoggedOnUser = [&w](WorkerRecords& r) {
              w.Deadline = 0;
              std::this_thread::sleep_for(20ms);
              r.LoggedOnUser = "corp\\found";
            };
            break;
          case Hold::kProbe:
            w.ProbePorts = [](ComputerFinder& worker, MonitorObject&) {
              worker.Deadline = 0;
              Held().Wait();
            };
            break;
          default:
            break;
        }
      },
      pass_at);

  // Every device ended once, as its hold allows.
  const std::map<std::string, Outcome> outcomes = Outcomes();
  EXPECT_EQ(outcomes.size(), holds.size());
  std::map<int, int> early_levels;
  int user_search_complete = 0;
  for (const auto& [name, hold] : holds) {
    SCOPED_TRACE(name);
    ASSERT_EQ(outcomes.count(name), 1u);
    const Outcome& o = outcomes.at(name);
    EXPECT_EQ(o.count, 1);
    switch (hold) {
      case Hold::kNone:
      case Hold::kNoInventory:
      case Hold::kSilent:
        EXPECT_TRUE(o.complete);
        break;
      case Hold::kEcho:
        EXPECT_EQ(o.timeout_level, kLevelStarted);
        break;
      case Hold::kWmi:
        EXPECT_EQ(o.timeout_level, kLevelWmiPrepared);
        break;
      case Hold::kProbe:
        EXPECT_EQ(o.timeout_level, kLevelProbing);
        break;
      case Hold::kUserSearch:
        // The takeover waits for the search; the worker may move on first.
        if (o.complete) {
          ++user_search_complete;
        } else {
          EXPECT_TRUE(o.timeout_level == kLevelBuilding || o.timeout_level == kLevelProbing ||
                      o.timeout_level == kLevelComparing)
              << o.timeout_level;
        }
        break;
      case Hold::kEarly:
        early_levels[o.complete ? kLevelFinished : o.timeout_level] += 1;
        break;
    }
  }
  std::printf("taken over early at levels%s; user searches complete: %d\n",
              Spread(early_levels).c_str(), user_search_complete);

  // Taken-over workers went to the aborted list, the others were released.
  int timeouts = 0;
  for (const auto& [name, o] : outcomes) timeouts += o.timeout_level >= 0 ? 1 : 0;
  EXPECT_EQ(static_cast<int>(aborted_.size()), timeouts);
  EXPECT_EQ(data_->CompletedWorkerCount + aborted_.size(), holds.size());

  // The workers held at the gate are still in their call now.
  size_t gated = 0;
  for (const auto& [name, hold] : holds) gated += hold == Hold::kEcho || hold == Hold::kProbe;
  size_t still_held = 0;
  for (auto& w : aborted_) still_held += w->RunLevel != kLevelComparing ? 1 : 0;
  EXPECT_GE(still_held, gated);

  // A connector call that returned after the takeover, before or after the
  // end of the scan, left no word in the records.
  const Snapshot at_end = Take();
  int calls_still_blocked = 0;
  for (auto& w : aborted_) {
    if (w->FinalRunLevel != kLevelWmiPrepared) continue;
    calls_still_blocked += w->RunLevel != kLevelComparing ? 1 : 0;
    EXPECT_EQ(at_end.Workers.at(w.get()).ThreadLog.find("WMI return value"), std::string::npos);
  }
  std::printf("connector calls still blocked when the scan ended: %d\n", calls_still_blocked);
  EndCycle(at_end);
  platform::SetEchoOpenerForTesting(previous);
}

}  // namespace
}  // namespace vtx::engine::testing
