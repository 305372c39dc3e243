/*
 * Checks the result of TcpConnect for open, closed and silent ports, for port 0 and for texts that
 * are not an IPv4 address. Failed attempts give a negated errno value, and a silent port is also
 * timed.
 */
#include "platform/tcp/tcp_connect.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "tests/scan/probe/test_ports.h"

namespace vtx::engine::testing {
namespace {

using Clock = std::chrono::steady_clock;

TEST(TcpConnect, AnswersForEachStateOfAPort) {
  TestPorts ports("127.0.0.3");
  const uint16_t open = ports.Open(), closed = ports.Closed();
  ASSERT_NE(open, 0);
  ASSERT_NE(closed, 0);
  EXPECT_EQ(platform::TcpConnect("127.0.0.3", open, 1000), platform::kTcpConnected);
  EXPECT_EQ(platform::TcpConnect("127.0.0.3", closed, 1000), -ECONNREFUSED);
  EXPECT_LT(platform::TcpConnect("127.0.0.3", 0, 1000), 0) << "port 0 accepts nothing";
  // The port is open, so a failure can come only from the address text: a missing octet, 256 as an
  // octet and an IPv6 address are all turned down.
  for (const char* bad : {"<N/A>", "", "127.0.0", "127.0.0.256", "::1"}) {
    EXPECT_EQ(platform::TcpConnect(bad, open, 1000), platform::kTcpBadAddress) << bad;
  }
}

TEST(TcpConnect, ASilentPortCostsTheTimeoutAndNoMore) {
  TestPorts ports("127.0.0.3");
  const uint16_t silent = ports.Silent();
  ASSERT_NE(silent, 0);
  // A timeout of 0 must also end in -ETIMEDOUT and not wait without limit.
  for (int timeout : {0, 300}) {
    auto start = Clock::now();
    EXPECT_EQ(platform::TcpConnect("127.0.0.3", silent, timeout), -ETIMEDOUT) << timeout;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(ms, timeout);
    EXPECT_LT(ms, timeout + 700) << "the attempt ends at its timeout (at least 1 ms)";
  }
}

}  // namespace
}  // namespace vtx::engine::testing
