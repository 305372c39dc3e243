// The fixture backend beyond the shared suite: failures injected into each
// call, the answers of servers, and the host names it defines.
#include <gtest/gtest.h>

#include <thread>

#include "platform/netbrowse/host_table.h"
#include "platform/netbrowse/net_browser.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Writes json as the network file and opens it with the fixture backend. A failure to open is
// recorded here but cannot end the test from a function that returns a value, so callers follow up
// with ASSERT_NE(b, nullptr).
std::unique_ptr<NetBrowser> Open(const TempDir& dir, const std::string& json) {
  WriteFile(dir.File("n.json"), json);
  std::unique_ptr<NetBrowser> b;
  std::string error;
  EXPECT_EQ(OpenNetBrowser({kNetBackendFixture, dir.File("n.json")}, &b, &error), 0) << error;
  return b;
}

NetResource Group(const std::string& name) {
  NetResource r;
  r.display_type = kDisplayDomain;
  r.usage = kUsageContainer;
  r.remote_name = name;
  return r;
}

// Each case puts one "fail" object on workgroup WG and walks through open, two reads, close and
// look-up, checking the code of every step. This shows that a failure appears at its own call and
// leaves the others as they were.
TEST(FixtureBrowser, InjectedFailuresComeFromTheirCall) {
  struct Case {
    const char* what;
    const char* fail;                     // the "fail" object of workgroup WG
    // When open is not 0 the other three are not checked, because there is no enumeration to call;
    // those rows hold 0 there.
    uint32_t open, first, second, close;  // codes of OpenEnum, Next, Next, Close
    size_t delivered;                     // entries the first Next gives
    uint32_t lookup;                      // LastError's result afterwards
    const char* text;
    const char* provider;
  };
  // A plain number fails with that code and leaves the detail empty; the cases with text or a
  // provider use code 1208. If the object names no provider, the network's own, "Test Net", is
  // reported. With "after": 1 the first Next succeeds with one of the two servers and the second
  // fails. A "lookup_error" becomes the result of LastError itself, with no text or provider.
  const Case cases[] = {
      {"open", R"({"open": 5})", 5, 0, 0, 0, 0, 0, "", ""},
      {"open extended", R"({"open": {"code": 1208, "provider": "P", "text": "T"}})", 1208, 0, 0, 0,
       0, 0, "T", "P"},
      {"extended, network's provider", R"({"open": {"code": 1208}})", 1208, 0, 0, 0, 0, 0, "",
       "Test Net"},
      {"failing look-up", R"({"open": {"code": 1208, "lookup_error": 1234}})", 1208, 0, 0, 0, 0,
       1234, "", ""},
      {"enumerate at once", R"({"enumerate": 59})", 0, 59, 59, 0, 0, 0, "", ""},
      {"enumerate after one", R"({"enumerate": {"code": 1208, "after": 1, "text": "gone"}})", 0, 0,
       1208, 0, 1, 0, "gone", "Test Net"},
      {"close", R"({"close": 1205})", 0, 259, 259, 1205, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string servers =
        std::string(c.what) == "close" ? "[]" : R"([{"name": "A"}, {"name": "B"}])";
    // For the first case this gives a network with provider "Test Net" and one domain WG, whose
    // "fail" is {"open": 5} and whose servers are A and B.
    auto b =
        Open(dir, std::string(R"({"provider": "Test Net", "domains": [{"name": "WG", "fail": )") +
                      c.fail + R"(, "servers": )" + servers + "}]}");
    ASSERT_NE(b, nullptr);
    const NetResource wg = Group("WG");
    std::unique_ptr<NetEnumeration> e;
    ASSERT_EQ(b->OpenEnum(kScopeGlobalNet, 0, 0, &wg, &e), c.open);
    if (c.open == 0) {
      std::vector<NetResource> part;
      EXPECT_EQ(e->Next(16384, &part), c.first);
      EXPECT_EQ(part.size(), c.delivered);
      EXPECT_EQ(e->Next(16384, &part), c.second);
      // Where only a read was made to fail, Close must still return 0: a failed Next does not
      // close the enumeration.
      EXPECT_EQ(e->Close(), c.close);
    } else {
      EXPECT_EQ(e, nullptr);
    }
    NetErrorDetail detail;
    EXPECT_EQ(b->LastError(&detail), c.lookup);
    EXPECT_EQ(detail.text, c.text);
    EXPECT_EQ(detail.provider, c.provider);
  }
}

TEST(FixtureBrowser, ServersAnswerAsTheFileSays) {
  TempDir dir;
  auto b = Open(dir, R"({"servers": [
    {"name": "FULL", "info": {"platform_id": 600, "version_major": 17, "version_minor": 300,
                              "type": "0x00809a03", "comment": "info comment"}},
    {"name": "PLAIN", "comment": "listed comment"},
    {"name": "EMPTY", "info": null},
    {"name": "DENIED", "info": {"fail": 5}},
    {"name": "MORE", "info": {"more_data": true, "comment": "partial"}},
    {"name": "LINK", "opens": "\\\\FULL"}]})");
  ASSERT_NE(b, nullptr);
  struct Case {
    const char* server;
    uint32_t rc;
    bool has_data;
    uint32_t type;
    std::string comment;
  };
  // The second row shows that names match regardless of case and with the leading backslashes.
  // Without a "type" the answer is 0x3, and without an "info" the comment of the entry itself is
  // used. MORE returns an error code and data together, so has_data and not the code tells whether
  // info was filled.
  const Case cases[] = {
      {"FULL", 0, true, 0x00809a03, "info comment"},
      {"\\\\full", 0, true, 0x00809a03, "info comment"},
      {"PLAIN", 0, true, 0x3, "listed comment"},  // no "info": a plain server
      {"EMPTY", 0, false, 0, ""},
      {"DENIED", 5, false, 0, ""},
      {"MORE", kErrorMoreData, true, 0x3, "partial"},
      {"LINK", kErrorBadNetPath, false, 0, ""},  // an entry that opens another is no server
      {"NOSUCH", kErrorBadNetPath, false, 0, ""},
  };
  for (const Case& c : cases) {
    ServerInfo101 info;
    // Starts as the opposite of what is expected, so a call that leaves the flag alone fails the
    // case.
    bool has_data = !c.has_data;
    EXPECT_EQ(b->GetServerInfo(c.server, &info, &has_data), c.rc) << c.server;
    EXPECT_EQ(has_data, c.has_data) << c.server;
    if (!c.has_data) continue;
    EXPECT_EQ(info.type, c.type) << c.server;
    EXPECT_EQ(info.comment, c.comment) << c.server;
  }
  ServerInfo101 info;
  bool has_data = false;
  // FULL is asked again for the fields the table does not cover. Its minor version of 300 does not
  // fit in 8 bits, where it would become 44, so the number must come through whole.
  ASSERT_EQ(b->GetServerInfo("FULL", &info, &has_data), 0u);
  EXPECT_EQ(info.name, "FULL");
  EXPECT_EQ(info.platform_id, 600u);
  EXPECT_EQ(info.version_major, 17u);
  EXPECT_EQ(info.version_minor, 300u);
}

TEST(FixtureBrowser, OpensFollowsToTheNamedContainer) {
  TempDir dir;
  // The raw string passes its backslashes on to the JSON parser, which halves them: the four in
  // "opens" name the container \\SRV.
  auto b = Open(dir, R"({"domains": [
    {"name": "WG", "servers": [{"name": "SRV", "servers": [{"name": "SRV", "opens": "\\\\SRV"}]}]},
    {"name": "LOOP", "domains": [{"name": "LOOP", "opens": "LOOP"}]},
    {"name": "DANGLING", "domains": [{"name": "NOWHERE", "opens": "NOWHERE"}]}]})");
  ASSERT_NE(b, nullptr);
  NetResource server;
  server.display_type = kDisplayServer;
  server.usage = kUsageContainer;
  server.remote_name = "\\\\SRV";
  // The server lists itself, and opening that entry lists it again.
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<NetEnumeration> e;
    ASSERT_EQ(b->OpenEnum(kScopeGlobalNet, 0, 0, &server, &e), 0u);
    std::vector<NetResource> part;
    ASSERT_EQ(e->Next(16384, &part), 0u);
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0].remote_name, "\\\\SRV");
    // The next round opens the entry just listed instead of the one made by hand, so each round
    // goes one step further through "opens".
    server = part[0];
  }
  const NetResource dangling = Group("NOWHERE");
  std::unique_ptr<NetEnumeration> e;
  // The only thing called NOWHERE is the entry that points to that name. It is no container of its
  // own, so following it ends in a bad path and not in an endless search.
  EXPECT_EQ(b->OpenEnum(kScopeGlobalNet, 0, 0, &dangling, &e), kErrorBadNetPath);
}

TEST(FixtureBrowser, ServerNamesResolveOnlyWhileTheBrowserLives) {
  TempDir dir;
  auto b = Open(dir, R"({"domains": [{"name": "WG", "servers": [
    {"name": "vtx-fixture-a", "address": "127.0.0.21"}, {"name": "vtx-fixture-b"}]}]})");
  ASSERT_NE(b, nullptr);
  std::vector<uint32_t> a;
  // The file spells the name in lower case, so this also shows that host names match regardless of
  // case.
  ASSERT_EQ(ResolveIPv4("VTX-FIXTURE-A", &a), 0);
  EXPECT_EQ(a, std::vector<uint32_t>{0x7F000015});
  // Defined without an address: fails at once, no name server is asked.
  EXPECT_NE(ResolveIPv4("vtx-fixture-b", &a), 0);
  // The vector still held the address of the first host, so a failed look-up must empty it.
  EXPECT_TRUE(a.empty());
  b.reset();
  uint32_t address = 0;
  // Here 0 means that the name is not defined, whereas 0 from ResolveIPv4 is success. Destroying
  // the browser must withdraw both names, the one without an address too.
  EXPECT_EQ(LookupDefinedHost("vtx-fixture-a", &address), 0);
  EXPECT_EQ(LookupDefinedHost("vtx-fixture-b", &address), 0);
}

TEST(FixtureBrowser, OneBrowserServesSeveralThreads) {
  TempDir dir;
  auto b = Open(dir, R"({"domains": [{"name": "WG", "fail": {"close": {"code": 1208, "text": "t"}},
    "servers": [{"name": "A", "address": "127.0.0.22"}, {"name": "B"}]}]})");
  ASSERT_NE(b, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads make 200 rounds each on one browser, using enumerations of their own. Results
    // inside the threads are not asserted; what counts is that the calls run side by side and that
    // the state after the join is right.
    threads.emplace_back([&b] {
      const NetResource wg = Group("WG");
      for (int i = 0; i < 200; ++i) {
        std::unique_ptr<NetEnumeration> e;
        std::vector<NetResource> part;
        if (b->OpenEnum(kScopeGlobalNet, 0, 0, &wg, &e) != 0) continue;
        // Reads until any code other than 0. The small buffer of 100 bytes is there for the loop
        // to work through, while the entries themselves are not used.
        while (e->Next(100, &part) == 0) {
        }
        e->Close();
        NetErrorDetail d;
        b->LastError(&d);
        ServerInfo101 info;
        bool has_data = false;
        b->GetServerInfo("A", &info, &has_data);
        std::vector<uint32_t> a;
        ResolveIPv4("A", &a);
      }
    });
  }
  // The threads hold b by reference, so all must have ended before it is read below and destroyed.
  for (auto& t : threads) t.join();
  NetErrorDetail d;
  // This thread made no failing call itself, yet it sees the text from the threads' Close calls.
  // The last error belongs to the browser, not to the calling thread.
  EXPECT_EQ(b->LastError(&d), 0u);
  EXPECT_EQ(d.text, "t");
}

}  // namespace
}  // namespace vtx::platform
