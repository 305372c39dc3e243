// Real Samba servers (nmbd and smbd) in namespaces of this test, laid out
// after the standard network shape: the libsmbclient backend passes the
// conformance suite against them, the engine's browse finds exactly them,
// with their comments, server type bits and versions, and a whole engine
// cycle scans the servers of its own workgroup.  Everything
// that browses runs inside the client namespace (libsmbclient and libnetapi
// broadcast and read /etc/samba and /etc/hosts, which `ip netns exec`
// replaces there); this program only starts and stops the namespaces.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "tests/platform/netbrowse/live_network.h"
#include "tests/platform/netbrowse/network_shape.h"
#include "tests/platform/netbrowse/samba_peers.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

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
  if (HasFailure()) return;

  // A whole cycle of the engine, browsing with libsmbclient inside the
  // client namespace (the suite's default of the fixture network is
  // overridden for this one program only).
  ScopedStateDir state;
  TempDir db;
  ConfigureEngine(db.path() + "/");
  // In sanitizer builds, Samba's own allocations that it never frees (the
  // log file name of a libsmbclient context, made with talloc) are not the
  // engine's leaks.
  WriteFile(db.File("lsan.supp"), "leak:libtalloc.so\nleak:debug_set_logfile\n");
  // Nor is the signal handler of Samba's database library, which does not
  // keep errno, the engine's.
  WriteFile(db.File("tsan.supp"), "signal:libtdb.so\n");
  std::string out;
  ASSERT_EQ(
      peers->client().Exec({"env", "VTX_NETWORK_BROWSER=libsmbclient",
                            "LSAN_OPTIONS=suppressions=" + db.File("lsan.supp"),
                            "TSAN_OPTIONS=halt_on_error=1:suppressions=" + db.File("tsan.supp"),
                            ProgramPath("vtx-engine")},
                           &out, 180),
      0)
      << out;
  const std::string log = ReadFileOrEmpty(db.File("vantorix.log"));
  EXPECT_NE(log.find("Discovery, Windows network: 3 devices."), std::string::npos) << log;
  // The engine's own workgroup is vtxwg1, and by default only its domain
  // is scanned: the server of the other workgroup is named and passed over.
  for (const char* line : {"New domain: vtxwg1", "New domain: vtxwg2",
                           "vtxsrv3: Will not be scanned [Device ignored, because host domain is "
                           "ignored]"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  auto json = [&](const char* verb) {
    ProgramResult r = RunProgram(ProgramPath("vtx-db"), {verb, db.File("vantorix.zdb"), "--json"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  };
  std::map<std::string, std::string> found;  // device -> domain
  for (const auto& d : json("devices")) {
    found[d["name"].get<std::string>()] = d["domain_name"].get<std::string>();
    // Samba announces an NT server; the address came from the server's name.
    EXPECT_EQ(d["type_name"], "Server") << d.dump();
    EXPECT_EQ(d["reach_status"].get<uint32_t>() & 0x8000, 0u) << d.dump();
  }
  EXPECT_EQ(found,
            (std::map<std::string, std::string>{{"vtxsrv1", "vtxwg1"}, {"vtxsrv2", "vtxwg1"}}));
  std::map<std::string, std::string> addresses;
  for (const auto& d : json("devices")) addresses[d["name"]] = d["address"];
  EXPECT_EQ(addresses["vtxsrv1"], peers->addresses()[0]);
  EXPECT_EQ(addresses["vtxsrv2"], peers->addresses()[1]);
}

}  // namespace
}  // namespace vtx::testing
