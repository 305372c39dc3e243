// A port whose SYNs are dropped by nftables inside a namespace of the test:
// the attempt costs the connection timeout, not the worker's deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/word_array.h"
#include "tests/scan/probe/probe_fixture.h"
#include "tests/support/netns.h"

namespace vtx::engine::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAddress = "198.18.9.1";
// The same address as a number, first octet in the highest byte: 0xC6120901. The node carries it,
// and it returns as the last word of the event.
constexpr uint32_t kAddressNumber = (198u << 24) | (18u << 16) | (9u << 8) | 1u;
constexpr uint16_t kDroppedPort = 7001;

// A namespace of the test with kAddress on its loopback and the SYNs to
// kDroppedPort and kDroppedPort + 1 dropped; null (with *why) when one
// cannot be made here.
std::unique_ptr<vtx::testing::Netns> DroppingNamespace(std::string* why) {
  auto ns = vtx::testing::Netns::Create("probe", why);
  if (!ns) return nullptr;
  std::string out;
  const std::vector<std::string> steps[] = {
      {"ip", "addr", "add", std::string(kAddress) + "/32", "dev", "lo"},
      {"nft", "add table inet vtxprobe"},
      {"nft", "add chain inet vtxprobe in { type filter hook input priority 0; }"},
      {"nft", "add rule inet vtxprobe in tcp dport { " + std::to_string(kDroppedPort) + ", " +
                  std::to_string(kDroppedPort + 1) + " } tcp flags & syn == syn drop"}};
  for (const auto& argv : steps) {
    if (ns->Exec(argv, &out) != 0) {
      *why = "cannot prepare the namespace: " + out;
      return nullptr;
    }
  }
  return ns;
}

class DroppingProbe : public ProbeTest {
 protected:
  // The range monitor 9 with budget at kAddress, its worker made outside
  // the namespace (its thread stays in the host's).
  void Prepare(uint16_t budget) {
    node_.Address = kAddressNumber;
    monitor_.MonitorKind = kMonitorKindIpRange;
    monitor_.MonitorId = 9;
    monitor_.ProbeBudget = budget;
    Worker();
  }
  // Runs before (the ports' set-up) and the probes with timeout_ms inside
  // ns; the probes' result and milliseconds.
  void ProbeInside(vtx::testing::Netns& ns, int timeout_ms, const std::function<bool()>& before,
                   int* rc, long* ms) {
    ASSERT_TRUE(ns.RunInside([&] {
      if (!before()) return;
      auto start = Clock::now();
      *rc = Probe(timeout_ms);
      *ms = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }));
  }
};

TEST_F(DroppingProbe, ADroppedSynCostsTheConnectTimeoutOnly) {
  std::string why;
  auto ns = DroppingNamespace(&why);
  if (!ns) GTEST_SKIP() << why;
  Prepare(30);
  uint16_t open = 0, closed = 0;
  int rc = 0;
  long ms = 0;
  std::unique_ptr<TestPorts> inside;
  ProbeInside(
      *ns, 500,
      [&] {
        inside = std::make_unique<TestPorts>(kAddress);
        open = inside->Open();
        closed = inside->Closed();
        SetPorts({open, kDroppedPort, closed});
        return open != 0 && closed != 0;
      },
      &rc, &ms);
  ASSERT_NE(open, 0);
  ASSERT_NE(closed, 0);
  EXPECT_EQ(rc, 1);
  EXPECT_GE(ms, 500);
  EXPECT_LT(ms, 2000) << "the silent port held the worker beyond its timeout";
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0]->EventData, (WordArray{3, kDroppedPort, closed, kAddressNumber}));
  EXPECT_EQ(Events()[0]->EventFlags, 0u);
}

TEST_F(DroppingProbe, DroppedSynsUseUpTheBudgetBetweenPorts) {
  std::string why;
  auto ns = DroppingNamespace(&why);
  if (!ns) GTEST_SKIP() << why;
  // With attempts of 0.7 s a budget of one second lets the third port
  // start at 1.4 s and no fourth one at 2.1 s.
  Prepare(1);
  SetPorts({kDroppedPort, kDroppedPort + 1, kDroppedPort, kDroppedPort + 1, kDroppedPort});
  int rc = 0;
  long ms = 0;
  ProbeInside(
      *ns, 700, [] { return true; }, &rc, &ms);
  EXPECT_EQ(rc, 1);
  EXPECT_GE(ms, 2100);
  EXPECT_LT(ms, 3500);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0]->EventData,
            (WordArray{4, kDroppedPort, kDroppedPort + 1u, kDroppedPort, kAddressNumber}));
  EXPECT_EQ(Events()[0]->EventFlags, kProbeBudgetExceeded);
}

}  // namespace
}  // namespace vtx::engine::testing
