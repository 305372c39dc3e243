// A port whose SYNs are dropped by nftables inside a namespace of the test:
// the attempt costs the connection timeout, not the worker's deadline.
#include <gtest/gtest.h>

#include <chrono>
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

TEST_F(ProbeTest, ADroppedSynCostsTheConnectTimeoutOnly) {
  std::string why;
  auto ns = vtx::testing::Netns::Create("probe", &why);
  if (!ns) GTEST_SKIP() << "no namespace here: " << why;
  std::string out;
  // TestPorts binds to this address inside the namespace, so it has to exist there first.
  ASSERT_EQ(ns->Exec({"ip", "addr", "add", std::string(kAddress) + "/32", "dev", "lo"}, &out), 0)
      << out;
  const std::vector<std::string> rules[] = {
      {"nft", "add table inet vtxprobe"},
      {"nft", "add chain inet vtxprobe in { type filter hook input priority 0; }"},
      {"nft", "add rule inet vtxprobe in tcp dport " + std::to_string(kDroppedPort) +
                  " tcp flags & syn == syn drop"}};
  for (const auto& argv : rules) {
    // Without a working nft no SYN is dropped and there is nothing to measure, so the test skips
    // instead of failing.
    if (ns->Exec(argv, &out) != 0) GTEST_SKIP() << "nft is not usable here: " << out;
  }
  node_.Address = kAddressNumber;
  monitor_.MonitorKind = kMonitorKindIpRange;
  monitor_.MonitorId = 9;
  monitor_.ProbeBudget = 30;
  Worker();  // made outside, its thread stays in the host's namespace
  uint16_t open = 0, closed = 0;
  int rc = 0;
  long ms = 0;
  ASSERT_TRUE(ns->RunInside([&] {
    TestPorts inside(kAddress);
    open = inside.Open();
    closed = inside.Closed();
    // This leaves the lambda only; the zero port is reported by the assertions after RunInside.
    if (open == 0 || closed == 0) return;
    // The dropped port stands in the middle, so the closed one behind it shows that probing goes
    // on after a timeout.
    SetPorts({open, kDroppedPort, closed});
    auto start = Clock::now();
    rc = Probe(500);
    ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }));
  ASSERT_NE(open, 0);
  ASSERT_NE(closed, 0);
  EXPECT_EQ(rc, 1);
  // At least the 500 ms of the one silent attempt; the open and the closed port answer at once and
  // add next to nothing.
  EXPECT_GE(ms, 500);
  EXPECT_LT(ms, 2000) << "the silent port held the worker beyond its timeout";
  ASSERT_EQ(Events().size(), 1u);
  // The leading 3 counts the words after it: two ports without a connection and the address. The
  // open port is absent.
  EXPECT_EQ(Events()[0]->EventData, (WordArray{3, kDroppedPort, closed, kAddressNumber}));
  EXPECT_EQ(Events()[0]->EventFlags, 0u);
}

}  // namespace
}  // namespace vtx::engine::testing
