#include "platform/netbrowse/host_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

TEST(HostInfo, WorkgroupFromSambaConfiguration) {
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

}  // namespace
}  // namespace vtx::platform
