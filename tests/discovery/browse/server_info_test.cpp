// Server information of a computer into its node: the fields a good answer
// fills, the address look-up, and the texts of each failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/discovery/net_functions.h"
#include "engine/model/ansi_text.h"
#include "engine/model/network_devices.h"
#include "platform/netbrowse/host_info.h"
#include "tests/discovery/browse/fixture_net.h"

namespace vtx::engine {
namespace {

using testing::FixtureNet;

// Adjacent literals join into one JSON text, with LONG_COMMENT as a mark to be replaced. The
// entries differ in what they lack: nowhere has no address, silent has a null info, denied carries
// a failure code.
const char* kServers = R"({"domains": [{"name": "WG", "servers": [
  {"name": "xp", "address": "127.0.0.31",
   "info": {"version_major": 5, "version_minor": 1, "type": 4099, "comment": "info comment"}},
  {"name": "future", "address": "127.0.0.32", "info": {"version_major": 17, "version_minor": 300}},
  {"name": "long", "address": "127.0.0.33", "info": {"comment": ")"
                       "LONG_COMMENT"
                       R"("}},
  {"name": "nowhere", "info": {"version_major": 6}},
  {"name": "silent", "address": "127.0.0.34", "info": null},
  {"name": "denied", "address": "127.0.0.35", "info": {"fail": 5}},
  {"name": "partial", "address": "127.0.0.36", "info": {"more_data": true, "type": 3}}]}]})";

std::string Servers() {
  std::string json = kServers;
  // 200 characters exceed the 127 that the "long" case expects back, so the comment has to arrive
  // cut.
  json.replace(json.find("LONG_COMMENT"), 12, std::string(200, 'c'));
  return json;
}

TEST(ServerInfo, RemoteComputersAnswerThroughTheBrowser) {
  struct Case {
    const char* name;
    const char* own_comment;  // the node's comment before the call
    int result;
    uint32_t state;  // NodeState afterwards
    uint32_t type;
    uint16_t version;
    std::string comment;
    uint32_t address;  // 0x01020304 stands for "left as it was"
    std::string log;
  };
  // The major version goes in the high byte, so 5.1 gives 0x0501. For 17.300 the expected 0x012C
  // fits 17 reduced to its low four bits (1) and the low byte of 300 (0x2C). An info without a
  // type still yields type 3. A missing address or a more_data mark does not spoil the result, but
  // a null info and a failure code do, each with its own result and text.
  const Case cases[] = {
      {"xp", "", 1, 4, 4099, 0x0501, "info comment", 0x7F00001F, ""},
      {"XP", "kept", 1, 4, 4099, 0x0501, "kept", 0x7F00001F, ""},
      {"future", "", 1, 4, 3, 0x012C, "", 0x7F000020, ""},
      {"long", "", 1, 4, 3, 0, std::string(127, 'c'), 0x7F000021, ""},
      {"nowhere", "", 1, 4, 3, 0x0600, "", 0x01020304,
       "nowhere: Could not resolve IP address - PC if offline\r\n"},
      {"partial", "", 1, 4, 3, 0, "", 0x7F000024, ""},
      {"silent", "", -2, 12, 0, 0, "", 0x01020304, "Server info: Access violation\r\n"},
      {"denied", "", -3, 12, 0, 0, "", 0x01020304, "denied: Could not get server information\r\n"},
      {"unknown", "", -3, 12, 0, 0, "", 0x01020304,
       "unknown: Could not get server information\r\n"},
  };
  FixtureNet f(Servers());
  // The sockets must run first; without them the call returns -1, as the next test shows.
  ASSERT_EQ(f.net.StartSockets(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One fixture serves all the cases, so the log of the previous one has to go.
    f.net.NetLog.clear();
    NetworkDevices node;
    SetText(node.Name, c.name);
    SetText(node.Comment, c.own_comment);
    node.Address = 0x01020304;
    EXPECT_EQ(f.net.GetServerInfo(node), c.result);
    EXPECT_EQ(node.NodeState, c.state);
    EXPECT_EQ(node.ServerType, c.type);
    EXPECT_EQ(node.ServerVersion, c.version);
    // A comment the node already has wins over the server's: XP stays "kept".
    EXPECT_EQ(TextOf(node.Comment), c.own_comment[0] ? c.own_comment : c.comment);
    EXPECT_EQ(node.Address, c.address);
    EXPECT_EQ(f.net.NetLog, c.log);
    EXPECT_EQ(TextOf(node.Name), c.name);
  }
}

TEST(ServerInfo, WithoutSocketsNothingIsAsked) {
  FixtureNet f(Servers());
  NetworkDevices node;
  SetText(node.Name, "xp");
  EXPECT_EQ(f.net.GetServerInfo(node), -1);
  // The call gives up before it marks the node, so neither success (4) nor failure (12) shows.
  EXPECT_EQ(node.NodeState, 0u);
  EXPECT_EQ(f.net.NetLog, "");
}

TEST(ServerInfo, WithoutABrowserOnlyTheLocalComputerAnswers) {
  FixtureNet f("");
  ASSERT_EQ(f.net.StartSockets(), 1);
  NetworkDevices remote;
  SetText(remote.Name, "xp");
  // Same result and text as for a computer the browser does not list.
  EXPECT_EQ(f.net.GetServerInfo(remote), -3);
  EXPECT_EQ(f.net.NetLog, "xp: Could not get server information\r\n");

  // gethostname may leave a cut name unterminated; the zeroed buffer and the byte held back
  // guarantee an end.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  NetworkDevices local;  // no name: the local computer, which names it
  EXPECT_EQ(f.net.GetServerInfo(local), 1);
  EXPECT_EQ(TextOf(local.Name), host);
  EXPECT_EQ(local.Address, platform::LocalIPv4Address());
}

}  // namespace
}  // namespace vtx::engine
