// The engine's browse and server information over the standard network
// shape: from its fixture file everywhere, and from real Samba servers when
// the browse peer test runs this program inside its namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/discovery/net_functions.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"
#include "platform/netbrowse/net_browser.h"
#include "tests/platform/netbrowse/live_network.h"
#include "tests/platform/netbrowse/network_shape.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using testing::ShapeGroup;
using testing::ShapeServer;
using testing::StandardShape;

// The browse stores names in lower case, so names from the shape are lowered before they are
// compared or looked up.
std::string Lower(std::string s) {
  for (char& c : s) c = AnsiLowerChar(c);
  return s;
}

// "group: server 'comment'" for every server node, sorted; and each group
// without servers as "group:".
std::vector<std::string> Found(const NetworkDevices& root) {
  std::vector<std::string> lines;
  for (const NetworkDevices* g = root.FirstChild; g; g = g->NextSibling) {
    // The number behind each name is its NodeFlags, so a line reads like "vtxwg1 1: vtxsrv1 2
    // 'comment'" and a node of the wrong kind fails the comparison too.
    const std::string group = std::string(TextOf(g->Name)) + " " + std::to_string(g->NodeFlags);
    // Expected makes no such line, so a group that was placed without servers shows up as a
    // difference.
    if (g->FirstChild == nullptr) lines.push_back(group + ":");
    for (const NetworkDevices* s = g->FirstChild; s; s = s->NextSibling)
      lines.push_back(group + ": " + std::string(TextOf(s->Name)) + " " +
                      std::to_string(s->NodeFlags) + " '" + std::string(TextOf(s->Comment)) + "'" +
                      (s->FirstChild ? " with children" : ""));
  }
  // The order of the nodes depends on the order in which the network answers, so both sides are
  // sorted.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Leaves out a whole group or a single server. A server that is alone in its group must not be
// skipped this way: Found would still report the empty group.
std::vector<std::string> Expected(const std::string& skip_group, const std::string& skip_server) {
  std::vector<std::string> lines;
  for (const ShapeGroup& g : StandardShape().groups) {
    if (g.name == skip_group) continue;
    for (const ShapeServer& s : g.servers)
      if (s.name != skip_server)
        lines.push_back(Lower(g.name) + " 1: " + Lower(s.name) + " 2 '" + s.comment + "'");
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

class LiveBrowse : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    platform::NetBrowserConfig config;
    config.backend = GetParam();
    // The skip returns from SetUp, and the test body is then not run. With the fixture backend the
    // tests need no network at all.
    if (GetParam() == platform::kNetBackendSmbClient) {
      std::string why;
      if (!testing::LiveNetworkHere(&why)) GTEST_SKIP() << why;
      addresses_ = testing::LiveNetworkAddresses();
    } else {
      // One address for each server, in the order of the shape; the information test relies on
      // that order.
      addresses_ = {"127.0.0.41", "127.0.0.42", "127.0.0.43"};
      config.fixture_path = dir_.File("network.json");
      testing::WriteFile(config.fixture_path, testing::ShapeFixture(StandardShape(), addresses_));
    }
    std::string error;
    ASSERT_EQ(platform::OpenNetBrowser(config, &browser_, &error), 0) << error;
    // Only a raw pointer is handed over; browser_ keeps the ownership.
    net_.Browser = browser_.get();
  }

  testing::TempDir dir_;
  std::vector<std::string> addresses_;
  std::unique_ptr<platform::NetBrowser> browser_;
  EngineData data_;
  // Declared last because it takes the address of data_; it is also destroyed first, while the
  // data and the browser still exist.
  NetFunctions net_{&data_, 9};
};

TEST_P(LiveBrowse, FindsExactlyTheServersWithTheirComments) {
  NetworkDevices root;
  uint32_t count = 0;
  const std::vector<std::string> ignore;
  ASSERT_EQ(net_.EnumerateNetwork(&root, &ignore, &count), 1) << net_.NetLog;
  EXPECT_EQ(net_.NetLog, "");
  EXPECT_EQ(Found(root), Expected("", ""));
  // Groups are not counted, only the three servers in them.
  EXPECT_EQ(count, 3u);

  // Every server answers with its information and resolves to its address.
  ASSERT_EQ(net_.StartSockets(), 1);
  // Runs on across the groups, so that the n-th server of the whole shape meets the n-th address.
  size_t n = 0;
  for (const ShapeGroup& g : StandardShape().groups) {
    for (const ShapeServer& s : g.servers) {
      NetworkDevices* node = FindNodeByName(&root, Lower(s.name));
      ASSERT_NE(node, nullptr) << s.name;
      // Cleared for each server, so that the check at the end of the loop sees only what this one
      // left.
      net_.NetLog.clear();
      EXPECT_EQ(net_.GetServerInfo(*node), 1) << net_.NetLog;
      EXPECT_EQ(node->ServerType, s.type_bits) << s.name;
      // The low four bits of the major version go above the minor one: 4 and 9 give (4 << 8) + 9 =
      // 1033.
      EXPECT_EQ(node->ServerVersion, ((s.version_major & 0xF) << 8) + s.version_minor) << s.name;
      EXPECT_EQ(TextOf(node->Comment), s.comment);
      in_addr a{};
      ASSERT_LT(n, addresses_.size());
      ASSERT_EQ(inet_pton(AF_INET, addresses_[n++].c_str(), &a), 1);
      EXPECT_EQ(node->Address, ntohl(a.s_addr)) << s.name;
      EXPECT_EQ(net_.NetLog, "");
    }
  }
}

TEST_P(LiveBrowse, PassesOverAnIgnoredDomainAndDevice) {
  const ShapeGroup& ignored_group = StandardShape().groups.back();
  // Taken from the first group while the ignored group is the last, so the two rules act on
  // different servers.
  const ShapeServer& ignored_server = StandardShape().groups.front().servers.back();
  auto* d = new DomainWorkGroup(Lower(ignored_group.name), 9, nullptr);
  // Without this mark a stored domain would be browsed like any other.
  d->DomainFlags |= kDomainIgnored;
  LinkFront(data_.Domains, d);
  NetworkDevices root;
  uint32_t count = 0;
  const std::vector<std::string> ignore = {Lower(ignored_server.name)};
  ASSERT_EQ(net_.EnumerateNetwork(&root, &ignore, &count), 1) << net_.NetLog;
  EXPECT_EQ(Found(root), Expected(ignored_group.name, ignored_server.name));
  EXPECT_NE(net_.NetLog.find(Lower(ignored_group.name) + ": Domain ignored. "), std::string::npos)
      << net_.NetLog;
  EXPECT_NE(net_.NetLog.find(Lower(ignored_server.name) + ": Device ignored. "), std::string::npos)
      << net_.NetLog;
  // Of three servers one is in the group that is not opened and one is ignored itself.
  EXPECT_EQ(count, 1u);
}

// The backend's name becomes the end of the test's name, which is how the peer test picks the live
// half with the filter *libsmbclient*.
INSTANTIATE_TEST_SUITE_P(Backends, LiveBrowse,
                         ::testing::Values(platform::kNetBackendFixture,
                                           platform::kNetBackendSmbClient),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace vtx::engine
