// Real Samba servers (nmbd and smbd) in namespaces of this test, laid out
// after the standard network shape: the libsmbclient backend passes the
// conformance suite against them, and the engine's browse finds exactly
// them, with their comments, server type bits and versions.  Everything
// that browses runs inside the client namespace (libsmbclient and libnetapi
// broadcast and read /etc/samba and /etc/hosts, which `ip netns exec`
// replaces there); this program only starts and stops the namespaces.
#include <gtest/gtest.h>

#include "tests/platform/netbrowse/live_network.h"
#include "tests/platform/netbrowse/network_shape.h"
#include "tests/platform/netbrowse/samba_peers.h"
#include "tests/support/run_program.h"

namespace vtx::testing {
namespace {

// A run inside that passed and skipped nothing (a skip there would mean
// that the program did not see the network).
void ExpectPassedInside(SambaPeers& peers, const std::string& program, const std::string& filter,
                        int timeout_sec) {
  std::string out;
  const int rc =
      peers.RunLive(ProgramPath(program), {"--gtest_filter=" + filter}, &out, timeout_sec);
  EXPECT_EQ(rc, 0) << program << "\n" << out << peers.Logs();
  EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << program << "\n" << out;
  EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << program << "\n" << out;
}

TEST(BrowsePeers, RealServersInNamespaces) {
  std::string why;
  bool skip = false;
  auto peers = SambaPeers::Start(StandardShape(), 61, &why, &skip);
  if (!peers && skip) GTEST_SKIP() << "no Samba servers in namespaces here: " << why;
  ASSERT_NE(peers, nullptr) << why;

  // The master browser elections take 20 to 40 seconds.
  const int wait = LiveNetworkWaitSeconds();
  ExpectPassedInside(*peers, "vtx_netbrowse_conformance_tests", "LiveNetwork.*", wait + 30);
  if (HasFailure()) return;
  ExpectPassedInside(*peers, "vtx_netbrowse_conformance_tests", "*libsmbclient*", 180);
  ExpectPassedInside(*peers, "vtx_browse_live_tests", "*libsmbclient*", 180);
}

}  // namespace
}  // namespace vtx::testing
