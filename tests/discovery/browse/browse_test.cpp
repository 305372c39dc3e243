// Browsing a fixture network into the device tree: what is placed where,
// what is passed over, what each failure leaves in NetLog and the result,
// and networks that answer with loops, duplicates and odd names.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/discovery/net_functions.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"
#include "tests/discovery/browse/fixture_net.h"

namespace vtx::engine {
namespace {

using testing::FixtureNet;
using testing::TreeText;

// One network and what browsing it must leave behind. Cases fills the fields by position, so a new
// field has to be added to each entry at the same place.
struct Case {
  const char* what;
  std::string json;  // empty: no browser at all
  // Compared without regard to case: "Srv1" passes over SRV1. An ignored server is still opened.
  // An ignored group is opened only if no domain of its name is stored, which is why the same
  // network gives 3 opens without the stored domain and 1 with it.
  std::vector<std::string> ignore;
  std::vector<std::pair<std::string, uint32_t>> domains;  // stored: name, DomainFlags
  // An extended error raises an event only with kOptionEventNewDomain set, inside a group, and
  // when its detail can be had. Three cases each take away one of these conditions and expect no
  // event.
  uint32_t options;                                       // OptionFlags
  // One line for each node, indented by depth, with its name, flags and comment. New nodes go to
  // the front of their parent, so siblings appear in the reverse of the order listed: SRV1, SRV2
  // gives srv2, srv1.
  std::string tree;
  // Not the number of nodes. Groups do not count, while an entry beneath a reserved or ignored one
  // counts although it has no node: with SRV1 ignored, INNER inside it and SRV2 make 2. Duplicates
  // are not counted again.
  uint32_t count;
  // 1 for success, 2 for an ordinary failure, or the code of an extended error. The last container
  // tried decides: a failed group before a good one gives 1, the reverse order 2, with the same
  // text in the log.
  int result;
  std::string log;
  // Compared with progress_calls, which counts attempts, so an open that fails is included. In the
  // first case the top, the group and the two servers make 4; the share inside SRV1 is neither
  // placed nor opened.
  int opens;
  std::vector<std::string> events;
};

// The second argument is pasted in as it stands and must be a JSON array. The name is not escaped,
// so it must not contain quotes or backslashes.
std::string Group(const std::string& name, const std::string& servers) {
  return R"({"domains": [{"name": ")" + name + R"(", "servers": )" + servers + "}]}";
}

// Each server contains the next one. Two levels give S0 holding S1 with an empty list; the loop
// closes one bracket pair for each level and the last line closes the outermost.
std::string Chain(int levels) {
  std::string text = R"({"servers": [)";
  for (int i = 0; i < levels; ++i)
    text += R"({"name": "S)" + std::to_string(i) + R"(", "servers": [)";
  for (int i = 0; i < levels; ++i) text += "]}";
  return text + "]}";
}

std::vector<Case> Cases() {
  // Longer than a name may be: 63 characters remain. The comment below is likewise cut, from 100
  // to 64.
  const std::string a70(70, 'A');
  const std::string c100(100, 'c');
  // Backslashes are escaped by JSON here, and in ordinary literals by C++ as well. In the case of
  // the cut names, eight in the raw string are four in the remote name; the browse takes two away,
  // and the tree's literal writes the remaining two as four. A remote name of only two backslashes
  // leaves nothing, so that entry is passed over.
  return {
      {"a workgroup with servers and shares",
       Group("WG", R"([{"name": "SRV1", "comment": "one", "shares": [{"name": "pub"}]},
                       {"name": "SRV2"}])"),
       {},
       {},
       0,
       "wg 1\n  srv2 2\n  srv1 2 'one'\n",
       2,
       1,
       "",
       4,
       {}},
      {"a provider above the groups",
       R"({"providers": [{"name": "Fixture Net", "domains": [{"name": "WG", "servers": [{"name": "SRV"}]}]}]})",
       {},
       {},
       0,
       "fixture net 2\n  wg 1\n    srv 2\n",
       2,
       1,
       "",
       4,
       {}},
      {"names and comments are cut, two backslashes go",
       Group("WG", R"([{"name": ")" + a70 + R"(", "comment": ")" + c100 + R"("},
                       {"name": "X", "remote_name": "\\\\\\\\Deep"},
                       {"name": "Y", "remote_name": "Plain"}])"),
       {},
       {},
       0,
       "wg 1\n  plain 2\n  \\\\deep 2\n  " + std::string(63, 'a') + " 2 '" + std::string(64, 'c') +
           "'\n",
       3,
       1,
       "",
       5,
       {}},
      {"entries without a name are passed over",
       Group("WG", R"([{"name": "", "servers": [{"name": "HIDDEN"}]},
                       {"name": "Z", "remote_name": "\\\\"}])"),
       {},
       {},
       0,
       "wg 1\n",
       0,
       1,
       "",
       2,
       {}},
      {"a reserved entry has no node but is browsed",
       Group("WG", R"([{"name": "R", "usage": 2147483650, "servers": [{"name": "INNER"}]}])"),
       {},
       {},
       0,
       "wg 1\n",
       1,
       1,
       "",
       4,
       {}},
      {"a stored domain marked ignored is not browsed",
       R"({"domains": [{"name": "WG", "servers": [{"name": "SRV"}]},
                       {"name": "OTHER", "servers": [{"name": "O1"}]}]})",
       {},
       {{"wg", kDomainIgnored}},
       0,
       "other 1\n  o1 2\n",
       1,
       1,
       "wg: Domain ignored. ",
       3,
       {}},
      {"a stored domain without the mark is browsed",
       R"({"domains": [{"name": "WG", "servers": [{"name": "SRV"}]},
                       {"name": "OTHER", "servers": [{"name": "O1"}]}]})",
       {},
       {{"wg", 0}},
       0,
       "other 1\n  o1 2\nwg 1\n  srv 2\n",
       2,
       1,
       "",
       5,
       {}},
      {"an ignored server is browsed, its entries counted but not placed",
       Group("WG", R"([{"name": "SRV1", "servers": [{"name": "INNER"}]}, {"name": "SRV2"}])"),
       {"Srv1"},
       {},
       0,
       "wg 1\n  srv2 2\n",
       2,
       1,
       "srv1: Device ignored. ",
       5,
       {}},
      {"an ignored group without a stored domain is browsed",
       Group("WG", R"([{"name": "SRV"}])"),
       {"wg"},
       {},
       0,
       "",
       1,
       1,
       "wg: Device ignored. ",
       3,
       {}},
      {"an ignored group with a stored domain is not browsed",
       Group("WG", R"([{"name": "SRV"}])"),
       {"wg"},
       {{"wg", 0}},
       0,
       "",
       0,
       1,
       "wg: Device ignored. ",
       1,
       {}},
      {"a computer listed twice is placed once",
       R"({"domains": [{"name": "WG", "servers": [{"name": "SRV"}, {"name": "srv", "comment": "again"}]},
                       {"name": "WG2", "servers": [{"name": "SRV"}]}]})",
       {},
       {},
       0,
       "wg2 1\nwg 1\n  srv 2\n",
       1,
       1,
       "",
       4,
       {}},
      {"containers that list themselves",
       R"({"domains": [{"name": "WG", "domains": [{"name": "WG", "opens": "WG"}],
                        "servers": [{"name": "SRV", "servers": [{"name": "SRV", "opens": "\\\\SRV"}]}]}]})",
       {},
       {},
       0,
       "wg 1\n  srv 2\n",
       1,
       1,
       "",
       3,
       {}},
      {"an ignored server that lists itself",
       Group("WG", R"([{"name": "SRV", "servers": [{"name": "SRV", "opens": "\\\\SRV"}]}])"),
       {"srv"},
       {},
       0,
       "wg 1\n",
       0,
       1,
       "srv: Device ignored. srv: Device ignored. ",
       3,
       {}},
      {"an entry too large for the buffer ends its container",
       Group("WG", R"([{"name": "SRV1"}, {"name": "HUGE", "comment": ")" + std::string(20000, 'x') +
                       R"("}, {"name": "LOST"}])"),
       {},
       {},
       0,
       "wg 1\n  srv1 2\n",
       1,
       2,
       "Error: EnumResource failed, code: 234\r\n",
       3,
       {}},
      {"no browser", "", {}, {}, 0, "", 0, 2, "Error: OpenEnum failed, code: 1222\r\n", 1, {}},
      {"the top does not open",
       R"({"fail": {"open": 5}, "domains": [{"name": "WG"}]})",
       {},
       {},
       0,
       "",
       0,
       2,
       "Error: OpenEnum failed, code: 5\r\n",
       1,
       {}},
      {"the top does not enumerate",
       R"({"fail": {"enumerate": 59}, "domains": [{"name": "WG"}]})",
       {},
       {},
       0,
       "",
       0,
       2,
       "Error: EnumResource failed, code: 59\r\n",
       1,
       {}},
      {"the top does not close",
       R"({"fail": {"close": 6}, "domains": [{"name": "WG"}]})",
       {},
       {},
       0,
       "wg 1\n",
       0,
       2,
       "Error: CloseEnum failed, code: 6\r\n",
       2,
       {}},
      {"a failed group before a good one: the later result counts",
       R"({"domains": [{"name": "BAD", "fail": {"open": 53}}, {"name": "GOOD"}]})",
       {},
       {},
       0,
       "good 1\nbad 1\n",
       0,
       1,
       "Error: OpenEnum failed, code: 53\r\n",
       3,
       {}},
      {"a failed group after a good one",
       R"({"domains": [{"name": "GOOD"}, {"name": "BAD", "fail": {"open": 53}}]})",
       {},
       {},
       0,
       "bad 1\ngood 1\n",
       0,
       2,
       "Error: OpenEnum failed, code: 53\r\n",
       3,
       {}},
      {"a server that does not open",
       Group("WG", R"([{"name": "SRV", "fail": {"open": 5}}])"),
       {},
       {},
       0,
       "wg 1\n  srv 2\n",
       1,
       2,
       "Error: OpenEnum failed, code: 5\r\n",
       3,
       {}},
      {"an enumeration that fails after one entry",
       R"({"domains": [{"name": "WG", "fail": {"enumerate": {"code": 59, "after": 1}},
                        "servers": [{"name": "A"}, {"name": "B"}]}]})",
       {},
       {},
       0,
       "wg 1\n  a 2\n",
       1,
       2,
       "Error: EnumResource failed, code: 59\r\n",
       3,
       {}},
      {"an extended error inside a group raises an event",
       Group("WG", R"([{"name": "SRV", "fail": {"open": {"code": 1208, "provider": "Fixture Net",
                                                         "text": "access refused"}}}])"),
       {},
       {},
       kOptionEventNewDomain,
       "wg 1\n  srv 2\n",
       1,
       1208,
       "Error: OpenEnum: Fixture Net : access refused, code: 1208\r\n",
       3,
       {"[wg] Error: 'access refused'. Code: '1208'. Source: 'Fixture Net'"}},
      {"an extended error without the option bit raises none",
       Group("WG", R"([{"name": "SRV", "fail": {"enumerate": {"code": 1208, "text": "gone"}}}])"),
       {},
       {},
       0,
       "wg 1\n  srv 2\n",
       1,
       1208,
       "Error: EnumResource: Fixture Network : gone, code: 1208\r\n",
       3,
       {}},
      {"an extended error outside any group raises none",
       R"({"provider": "P", "fail": {"close": {"code": 1208, "text": "t"}}})",
       {},
       {},
       kOptionEventNewDomain,
       "",
       0,
       1208,
       "Error: CloseEnum: P : t, code: 1208\r\n",
       1,
       {}},
      {"an extended error whose detail cannot be had",
       Group("WG", R"([{"name": "SRV", "fail": {"open": {"code": 1208, "lookup_error": 1234}}}])"),
       {},
       {},
       kOptionEventNewDomain,
       "wg 1\n  srv 2\n",
       1,
       1234,
       "Error: Error Lookup failure, code: 1234\r\n",
       3,
       {}},
  };
}

TEST(Browse, EnumerateNetworkBuildsTheTree) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // A new network and engine data for each case, so that no node, log text or event carries over
    // to the next.
    FixtureNet f(c.json);
    f.data.OptionFlags = c.options;
    for (const auto& [name, flags] : c.domains) {
      // Stored before the browse, which looks the groups up among these domains.
      auto* d = new DomainWorkGroup(name, 7, nullptr);
      d->DomainFlags = flags;
      LinkFront(f.data.Domains, d);
    }
    NetworkDevices root;
    uint32_t count = 0;
    // Everything below reads what this call left behind. The checks are EXPECT, so one wrong case
    // does not hide the rest of the table.
    EXPECT_EQ(f.net.EnumerateNetwork(&root, &c.ignore, &count), c.result);
    EXPECT_EQ(TreeText(&root), c.tree);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(f.net.NetLog, c.log);
    EXPECT_EQ(f.progress_calls, c.opens);
    std::vector<std::string> events;
    for (const EventObject* e : f.data.Events) {
      // These fields are the same for each event a browse raises, so only the text is kept in the
      // table.
      EXPECT_EQ(e->EventCode, 0u);
      EXPECT_EQ(e->SubjectId, 0u);
      EXPECT_EQ(e->EventKind, kEventKindEngine);
      EXPECT_EQ(e->EventFlags, 1u);
      events.push_back(e->EventText);
    }
    // Also compared when the table lists none, which catches an event that should not have been
    // raised.
    EXPECT_EQ(events, c.events);
  }
}

TEST(Browse, PlacedNodesAreMarkedAndLinkedToTheirParent) {
  FixtureNet f(Group("WG", R"([{"name": "SRV1", "comment": "one"}, {"name": "SRV2"}])"));
  NetworkDevices root;
  uint32_t count = 0;
  // A null list of names to ignore is accepted and ignores nothing.
  ASSERT_EQ(f.net.EnumerateNetwork(&root, nullptr, &count), 1);
  const NetworkDevices* wg = root.FirstChild;
  ASSERT_NE(wg, nullptr);
  EXPECT_EQ(wg->Parent, &root);
  EXPECT_EQ(wg->NodeState, 1u);
  // The name of the group stays set after its servers have been browsed; error events take their
  // prefix from it.
  EXPECT_EQ(f.net.ContextName, "wg");
  for (const NetworkDevices* n = wg->FirstChild; n != nullptr; n = n->NextSibling) {
    EXPECT_EQ(n->Parent, wg);
    EXPECT_EQ(n->NodeState, 1u);
    EXPECT_EQ(n->NodeFlags, kNodeBrowsedComputer);
  }
}

TEST(Browse, ADeepChainStopsAtTheDepthBound) {
  // The servers are S0 to S29, well beyond the bound.
  FixtureNet f(Chain(30));
  NetworkDevices root;
  uint32_t count = 0;
  // Reaching the bound is not an error: the result is still 1.
  ASSERT_EQ(f.net.EnumerateNetwork(&root, nullptr, &count), 1);
  // Sixteen containers below the top are opened; the entries of the last
  // one are placed but not opened.
  EXPECT_EQ(count, 17u);
  // The top and S0 to S15. The count above is also 17, but for other entries: S0 to S16, without
  // the top.
  EXPECT_EQ(f.progress_calls, 17);
  EXPECT_NE(FindNodeByName(&root, "s16"), nullptr);
  EXPECT_EQ(FindNodeByName(&root, "s17"), nullptr);
}

TEST(Browse, NodesAlreadyInTheTreeStayWhereTheyAre) {
  FixtureNet f(Group("WG", R"([{"name": "SRV", "comment": "browsed"}, {"name": "NEW"}])"));
  NetworkDevices root;
  auto* listed = new NetworkDevices;
  SetText(listed->Name, "srv");
  // Another flag than a browsed computer gets, so the tree text shows whether the browse has
  // touched the node.
  listed->NodeFlags = kNodeListedComputer;
  root.AddChildFront(listed);
  uint32_t count = 0;
  ASSERT_EQ(f.net.EnumerateNetwork(&root, nullptr, &count), 1);
  // The listed node keeps its place beneath the root, its flag 4 and its empty comment, although
  // the network names it inside WG with a comment. The new group stands before it because it was
  // linked to the front later.
  EXPECT_EQ(TreeText(&root), "wg 1\n  new 2\nsrv 4\n");
  // Only NEW counts; a computer that was already in the tree does not.
  EXPECT_EQ(count, 1u);
}

TEST(Browse, ReportNetErrorTexts) {
  // Both texts have 300 characters, more than is kept, so the cut shows in the log and in the
  // event.
  FixtureNet f(R"({"fail": {"open": {"code": 1208, "provider": ")" + std::string(300, 'p') +
               R"(", "text": ")" + std::string(300, 't') + R"("}}})");
  EXPECT_EQ(f.net.ReportNetError(5, "OpenEnum"), 2);
  // The largest 32-bit code must appear as an unsigned number, not as -1. The second message is
  // added behind the first, so NetLog holds both.
  EXPECT_EQ(f.net.ReportNetError(4294967295u, "ping"), 2);
  EXPECT_EQ(f.net.NetLog,
            "Error: OpenEnum failed, code: 5\r\nError: ping failed, code: 4294967295\r\n");
  f.net.NetLog.clear();
  // The provider's texts are cut at 256 characters.
  std::unique_ptr<platform::NetEnumeration> e;
  // This open is meant to fail: it leaves the extended error in the browser, from which
  // ReportNetError fetches the provider and the text when it is given 1208. It therefore has to
  // come before that call.
  ASSERT_EQ(f.browser->OpenEnum(platform::kScopeGlobalNet, 0, 0, nullptr, &e), 1208u);
  // The group's name and the option bit on the next line are both needed for the event; the two
  // ordinary errors above raised none.
  f.net.ContextName = "lab";
  f.data.OptionFlags = kOptionEventNewDomain;
  EXPECT_EQ(f.net.ReportNetError(1208, "Op"), 1208);
  EXPECT_EQ(f.net.NetLog, "Error: Op: " + std::string(256, 'p') + " : " + std::string(256, 't') +
                              ", code: 1208\r\n");
  ASSERT_EQ(f.data.Events.size(), 1u);
  // The event gives the text before the provider, the reverse of the log line, and both are cut to
  // the same 256 characters.
  EXPECT_EQ(f.data.Events[0]->EventText, "[lab] Error: '" + std::string(256, 't') +
                                             "'. Code: '1208'. Source: '" + std::string(256, 'p') +
                                             "'");
}

}  // namespace
}  // namespace vtx::engine
