// The namespace helper itself: what runs inside sees the namespace, not the
// host, and nothing is left behind.
#include "tests/support/netns.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <filesystem>

namespace vtx::testing {
namespace {

TEST(Netns, CommandsThreadsAndEtcFilesSeeTheNamespace) {
  std::string why;
  auto bridge = NetnsBridge::Create("nt", 2, 250, &why);
  if (!bridge) GTEST_SKIP() << "no network namespace here: " << why;
  Netns& a = bridge->host(0);

  std::string out;
  ASSERT_EQ(a.Exec({"ip", "-4", "addr", "show", "eth0"}, &out), 0) << out;
  EXPECT_NE(out.find("198.18.250.1/24"), std::string::npos) << out;
  // The hosts file of the namespace replaces the host's inside it.
  ASSERT_TRUE(a.WriteEtcFile("hosts", "198.18.250.2 peer-b\n"));
  ASSERT_EQ(a.Exec({"getent", "hosts", "peer-b"}, &out), 0) << out;
  EXPECT_NE(out.find("198.18.250.2"), std::string::npos);
  // The two hosts reach each other over the bridge.
  ASSERT_EQ(a.Exec({"nmap", "-n", "-sn", bridge->address(1)}, &out), 0) << out;
  EXPECT_NE(out.find("1 host up"), std::string::npos) << out;

  unsigned inside = 0;
  ASSERT_TRUE(a.RunInside([&] { inside = if_nametoindex("eth0"); }));
  EXPECT_NE(inside, 0u);

  std::string name = a.name();
  bridge.reset();
  EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name));
  EXPECT_FALSE(std::filesystem::exists("/etc/netns/" + name));
}

}  // namespace
}  // namespace vtx::testing
