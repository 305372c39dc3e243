/*
 * Checks what the machine reports about itself and how host names become IPv4 addresses. The tests
 * parse Samba configuration text, compare the local server and workstation answers with
 * gethostname, and resolve names both the ordinary way and through a table of defined hosts. That
 * table is shared by the whole process, so the test that fills it hands every token from
 * DefineHosts back to ForgetHosts.
 */
#include "platform/netbrowse/host_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/netbrowse/host_table.h"

#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

TEST(HostInfo, WorkgroupFromSambaConfiguration) {
  // Section and key names match in any case, trailing blanks are dropped while inner ones stay
  // ("Office Net"), and a workgroup under [homes] does not count. Without a usable setting the
  // result is empty, not a default group.
  const std::pair<const char*, const char*> cases[] = {
      {"[global]\n   workgroup = LAB\n", "LAB"},
      {"[Global]\nWorkGroup=Office Net  \n", "Office Net"},
      {"; comment\n[homes]\nworkgroup = NO\n[global]\n# x\nserver string = s\n", ""},
      {"[global]\n;workgroup = NO\n", ""},
      {"", ""},
  };
  for (const auto& [text, group] : cases) EXPECT_EQ(WorkgroupFromSmbConf(text), group) << text;
}

TEST(HostInfo, LocalMachine) {
  char host[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte still ends a name that had
  // to be cut.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  ServerInfo101 server;
  ASSERT_EQ(GetLocalServerInfo(&server), 0);
  EXPECT_EQ(server.name, host);
  EXPECT_GT(server.version_major, 0u);
  EXPECT_NE(server.type & kServerTypeWorkstation, 0u);

  vtx::testing::TempDir dir;
  vtx::testing::WriteFile(dir.File("smb.conf"), "[global]\nworkgroup = TESTGROUP\n");
  WorkstationInfo100 station;
  ASSERT_EQ(GetLocalWorkstationInfo(&station, dir.File("smb.conf")), 0);
  EXPECT_EQ(station.computer_name, host);
  EXPECT_EQ(station.lan_group, "TESTGROUP");
  EXPECT_NE(LocalIPv4Address(), 0u);
}

TEST(HostInfo, ResolvesDottedTextAndLoopbackName) {
  std::vector<uint32_t> a;
  ASSERT_EQ(ResolveIPv4("127.0.0.1", &a), 0);
  EXPECT_EQ(a, std::vector<uint32_t>{0x7F000001});
  ASSERT_EQ(ResolveIPv4("localhost", &a), 0);
  EXPECT_EQ(a.front(), 0x7F000001u);
}

// Names a fixture network defines resolve from the table, never through the
// system resolver; nothing here resolves a name the table does not hold.
TEST(HostInfo, DefinedHostNamesAnswerFirst) {
  const uint64_t first = DefineHosts({{"vtx-table-a", true, 0x7F000002},
                                      {"VTX-TABLE-A", true, 0x7F000009},  // a set's first counts
                                      {"vtx-table-b", false, 0}});
  std::vector<uint32_t> a;
  ASSERT_EQ(ResolveIPv4("Vtx-Table-A", &a), 0);
  EXPECT_EQ(a, std::vector<uint32_t>{0x7F000002});
  EXPECT_NE(ResolveIPv4("vtx-table-b", &a), 0);
  EXPECT_TRUE(a.empty());

  // A later set overrides, and forgetting it brings the earlier one back.
  const uint64_t second = DefineHosts({{"vtx-table-a", true, 0x7F000003}});
  ASSERT_EQ(ResolveIPv4("vtx-table-a", &a), 0);
  EXPECT_EQ(a, std::vector<uint32_t>{0x7F000003});
  ForgetHosts(second);
  ASSERT_EQ(ResolveIPv4("vtx-table-a", &a), 0);
  EXPECT_EQ(a, std::vector<uint32_t>{0x7F000002});
  ForgetHosts(first);
  // With both sets gone the table is asked directly, because ResolveIPv4 could pass the name on to
  // the system resolver.
  uint32_t address = 0;
  EXPECT_EQ(LookupDefinedHost("vtx-table-a", &address), 0);

  // Defining and looking up from several threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        const std::string name = "vtx-thread-" + std::to_string(t);
        // Each thread defines a name of its own, so the sets of the others cannot change its
        // answer: thread 2 must read 0x7F000102 every time.
        const uint64_t token = DefineHosts({{name, true, static_cast<uint32_t>(0x7F000100 + t)}});
        uint32_t got = 0;
        EXPECT_EQ(LookupDefinedHost(name, &got), 1);
        EXPECT_EQ(got, static_cast<uint32_t>(0x7F000100 + t));
        ForgetHosts(token);
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace vtx::platform
