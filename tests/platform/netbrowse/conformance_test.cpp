// One suite that every browsing backend passes over the same network
// (network_shape.h).  The fixture backend runs everywhere; the libsmbclient
// backend runs only inside the namespaces where the browse peer test has
// started Samba servers laid out after the same shape, and skips elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/netbrowse/net_browser.h"
#include "tests/platform/netbrowse/live_network.h"
#include "tests/platform/netbrowse/network_shape.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using testing::NetworkShape;
using testing::ShapeGroup;
using testing::ShapeServer;
using testing::StandardShape;

// Every Next call here that does not test a small buffer uses this size. Two tests expect one such
// call to deliver a whole listing, so a smaller value, or a shape that outgrows it, would break
// them.
constexpr size_t kBuffer = 16384;

// What one run of ListAll gathered. A complete listing ends with kErrorNoMoreItems, not
// kNetSuccess, so tests compare rc with that code before they trust the entries.
struct Listing {
  uint32_t rc = 0;  // the code that ended it: kErrorNoMoreItems, or a failure
  std::vector<NetResource> entries;
  int calls = 0;  // Next calls that delivered entries
};

// Everything below container, read with buffers of buffer_size.
Listing ListAll(NetBrowser& b, const NetResource* container, uint32_t usage,
                size_t buffer_size = kBuffer) {
  Listing l;
  std::unique_ptr<NetEnumeration> e;
  l.rc = b.OpenEnum(kScopeGlobalNet, kResourceTypeAny, usage, container, &e);
  // A failed open leaves nothing to read or close, so its code goes back with no entries.
  if (l.rc != kNetSuccess) return l;
  std::vector<NetResource> part;
  // The loop ends on the first code that is not success, be it the normal end, a failure, or
  // kErrorMoreData for a buffer too small for the next entry. Entries gathered before a failure
  // stay in the listing.
  while ((l.rc = e->Next(buffer_size, &part)) == kNetSuccess) {
    ++l.calls;
    l.entries.insert(l.entries.end(), part.begin(), part.end());
  }
  const uint32_t closed = e->Close();
  // A failing Close replaces only the normal end. If Next already failed, its code is kept, since
  // it tells why the listing is short.
  if (l.rc == kErrorNoMoreItems && closed != kNetSuccess) l.rc = closed;
  return l;
}

// Sorted, because the suite does not fix the order in which a backend lists its entries.
// Duplicates stay in, so an entry listed twice makes a comparison fail.
std::vector<std::string> Names(const std::vector<NetResource>& entries) {
  std::vector<std::string> names;
  for (const NetResource& r : entries) names.push_back(r.remote_name);
  std::sort(names.begin(), names.end());
  return names;
}

// Matches the exact spelling, including case. The result points into entries, so it is valid only
// while that vector lives unchanged; null means the name is absent.
const NetResource* Named(const std::vector<NetResource>& entries, const std::string& remote) {
  for (const NetResource& r : entries)
    if (r.remote_name == remote) return &r;
  return nullptr;
}

// Puts the shape's names in the order Names gives, so that the two vectors compare equal whenever
// they hold the same names.
std::vector<std::string> Expected(const std::vector<std::string>& names) {
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// For the fixture backend the standard shape is first written out as a network file, which makes
// both backends answer for the same network. Other backends ignore fixture_dir, so the live test
// passes an empty one. On false, error holds the cause.
bool OpenBackend(const std::string& backend, const std::string& fixture_dir,
                 std::unique_ptr<NetBrowser>* browser, std::string* error) {
  NetBrowserConfig config;
  config.backend = backend;
  if (backend == kNetBackendFixture) {
    config.fixture_path = fixture_dir + "/network.json";
    testing::WriteFile(config.fixture_path, testing::ShapeFixture(StandardShape(), {}));
  }
  return OpenNetBrowser(config, browser, error) == 0;
}

// Each test runs once per backend name, with its own directory and a newly opened browser. The
// expectations come from shape_, not from literals in the tests, so a change to the shape carries
// over to both backends.
class Conformance : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string why;
    // This check comes before the backend is opened. A skip in SetUp also keeps the test body from
    // running, so no test meets a null browser_.
    if (GetParam() == kNetBackendSmbClient && !testing::LiveNetworkHere(&why)) GTEST_SKIP() << why;
    std::string error;
    ASSERT_TRUE(OpenBackend(GetParam(), dir_.path(), &browser_, &error)) << error;
  }

  // The entry of a group or server as its container lists it.
  NetResource Listed(const std::string& container_name, const std::string& remote) {
    // An empty container_name lists the top, by way of a null container. Any other name is opened
    // as a workgroup, so this finds groups at the top and servers in a group, but not the shares
    // of a server.
    NetResource by_hand;
    by_hand.display_type = container_name.empty() ? kDisplayGeneric : kDisplayDomain;
    by_hand.usage = kUsageContainer;
    by_hand.remote_name = container_name;
    Listing l = ListAll(*browser_, container_name.empty() ? nullptr : &by_hand, 0);
    const NetResource* r = Named(l.entries, remote);
    // An ASSERT cannot be used in a function that returns a value. A missing entry is therefore
    // recorded as a failure and the test goes on with an empty NetResource.
    EXPECT_NE(r, nullptr) << remote << " is not listed in '" << container_name << "'";
    // Returned by value, because r points into the local listing that ends with this call.
    return r ? *r : NetResource{};
  }

  const NetworkShape& shape_ = StandardShape();
  testing::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the browser goes first, then the directory
  // that holds its network file.
  std::unique_ptr<NetBrowser> browser_;
};

TEST_P(Conformance, TopListsEveryWorkgroup) {
  Listing top = ListAll(*browser_, nullptr, 0);
  // Stops here on a failed listing, since comparing the names of a partial one would only add
  // noise.
  ASSERT_EQ(top.rc, kErrorNoMoreItems);
  std::vector<std::string> groups;
  for (const ShapeGroup& g : shape_.groups) groups.push_back(g.name);
  EXPECT_EQ(Names(top.entries), Expected(groups));
  for (const NetResource& r : top.entries) {
    EXPECT_EQ(r.display_type, kDisplayDomain) << r.remote_name;
    EXPECT_EQ(r.usage, kUsageContainer) << r.remote_name;
    // A workgroup carries no comment on either backend, unlike the servers and shares below it.
    EXPECT_EQ(r.comment, "") << r.remote_name;
    EXPECT_EQ(r.provider, shape_.provider) << r.remote_name;
  }
}

TEST_P(Conformance, WorkgroupsListTheirServersWithComments) {
  for (const ShapeGroup& g : shape_.groups) {
    // The entry is handed back to OpenEnum just as the backend listed it, so this also checks that
    // a listed resource can be opened.
    const NetResource group = Listed("", g.name);
    Listing l = ListAll(*browser_, &group, 0);
    ASSERT_EQ(l.rc, kErrorNoMoreItems) << g.name;
    std::vector<std::string> servers;
    // Servers are listed with two leading backslashes, which the literal spells as four: a server
    // named A is expected as \\A.
    for (const ShapeServer& s : g.servers) servers.push_back("\\\\" + s.name);
    EXPECT_EQ(Names(l.entries), Expected(servers)) << g.name;
    for (const ShapeServer& s : g.servers) {
      const NetResource* r = Named(l.entries, "\\\\" + s.name);
      // The comparison of names above has already reported a missing server; this only avoids
      // reading through null.
      if (r == nullptr) continue;
      EXPECT_EQ(r->comment, s.comment);
      EXPECT_EQ(r->display_type, kDisplayServer);
      EXPECT_EQ(r->usage, kUsageContainer);
      EXPECT_EQ(r->provider, shape_.provider);
    }
  }
}

TEST_P(Conformance, ServersListTheirSharesAndNoContainers) {
  for (const ShapeGroup& g : shape_.groups) {
    for (const ShapeServer& s : g.servers) {
      const NetResource server = Listed(g.name, "\\\\" + s.name);
      Listing l = ListAll(*browser_, &server, 0);
      ASSERT_EQ(l.rc, kErrorNoMoreItems) << s.name;
      std::vector<std::string> shares;
      // A share's remote name is the server's name with one more backslash and the share: share
      // pub on server A is \\A\pub.
      for (const auto& sh : s.shares) shares.push_back("\\\\" + s.name + "\\" + sh.name);
      EXPECT_EQ(Names(l.entries), Expected(shares)) << s.name;
      for (const auto& sh : s.shares) {
        const NetResource* r = Named(l.entries, "\\\\" + s.name + "\\" + sh.name);
        if (r == nullptr) continue;
        EXPECT_EQ(r->comment, sh.comment);
        EXPECT_EQ(r->display_type, kDisplayShare);
        EXPECT_EQ(r->usage, kUsageConnectable);
        EXPECT_EQ(r->type, sh.type) << sh.name;
      }
      // Asking for containers only: shares are none.
      Listing containers = ListAll(*browser_, &server, kUsageContainer);
      EXPECT_EQ(containers.rc, kErrorNoMoreItems);
      EXPECT_TRUE(containers.entries.empty()) << s.name;
      // Asking for printers only: no disk share passes.
      std::unique_ptr<NetEnumeration> e;
      // The type filter is given when the enumeration is opened and holds for each Next on it.
      // Usage 0 leaves the usage unfiltered, as in the other listings.
      ASSERT_EQ(browser_->OpenEnum(kScopeGlobalNet, kResourceTypePrint, 0, &server, &e), 0u);
      std::vector<NetResource> part;
      while (e->Next(kBuffer, &part) == kNetSuccess)
        for (const NetResource& r : part) EXPECT_NE(r.type, kResourceTypeDisk) << r.remote_name;
    }
  }
}

TEST_P(Conformance, ResourcesMadeByHandOpenLikeListedOnes) {
  const ShapeGroup& g = shape_.groups.back();
  const ShapeServer& s = g.servers.front();
  // Only display type, usage and remote name are set. Provider, comment and type keep their
  // defaults, so a backend must be able to open a server from these three alone.
  NetResource server;
  server.display_type = kDisplayServer;
  server.usage = kUsageContainer;
  server.remote_name = "\\\\" + s.name;
  const NetResource listed = Listed(g.name, "\\\\" + s.name);
  EXPECT_EQ(Names(ListAll(*browser_, &server, 0).entries),
            Names(ListAll(*browser_, &listed, 0).entries));
}

TEST_P(Conformance, BufferSizeSplitsAListingWithoutLosingEntries) {
  const ShapeGroup& g = shape_.groups.front();
  const NetResource group = Listed("", g.name);
  Listing whole = ListAll(*browser_, &group, 0);
  // With fewer than two entries there would be nothing to split, and the count of calls below
  // would prove nothing.
  ASSERT_GE(whole.entries.size(), 2u);
  size_t largest = 0;
  // The size of the largest entry is the smallest buffer that lets each entry through. One call
  // per entry also needs neighbours that do not fit together: sizes 60, 60 and 100 take three
  // calls with a buffer of 100, but 40, 50 and 100 could take two. Keep this in mind when changing
  // the first group of the shape.
  for (const NetResource& r : whole.entries) largest = std::max(largest, EntrySize(r));
  // Room for one entry at a time.
  Listing small = ListAll(*browser_, &group, 0, largest);
  EXPECT_EQ(small.rc, kErrorNoMoreItems);
  EXPECT_EQ(small.calls, static_cast<int>(whole.entries.size()));
  EXPECT_EQ(Names(small.entries), Names(whole.entries));

  // Too small for any entry: more data, and the entry is still the next.
  std::unique_ptr<NetEnumeration> e;
  ASSERT_EQ(browser_->OpenEnum(kScopeGlobalNet, 0, 0, &group, &e), 0u);
  std::vector<NetResource> part;
  EXPECT_EQ(e->Next(16, &part), kErrorMoreData);
  EXPECT_TRUE(part.empty());
  // The same enumeration goes on after the refusal. Getting the whole listing now shows that the
  // failed call neither skipped an entry nor ended the enumeration.
  ASSERT_EQ(e->Next(kBuffer, &part), kNetSuccess);
  EXPECT_EQ(Names(part), Names(whole.entries));
}

// Follows one enumeration through its states: entries, then the end, which repeats however often
// it is asked, then closed. After Close the object still exists, but both Next and a second Close
// must answer kErrorInvalidHandle.
TEST_P(Conformance, EnumerationEndsAndClosesOnce) {
  std::unique_ptr<NetEnumeration> e;
  ASSERT_EQ(browser_->OpenEnum(kScopeGlobalNet, 0, 0, nullptr, &e), 0u);
  std::vector<NetResource> part;
  ASSERT_EQ(e->Next(kBuffer, &part), kNetSuccess);
  EXPECT_EQ(e->Next(kBuffer, &part), kErrorNoMoreItems);
  EXPECT_EQ(e->Next(kBuffer, &part), kErrorNoMoreItems);
  EXPECT_EQ(e->Close(), kNetSuccess);
  EXPECT_EQ(e->Next(kBuffer, &part), kErrorInvalidHandle);
  EXPECT_EQ(e->Close(), kErrorInvalidHandle);
}

TEST_P(Conformance, SharesScopesAndUnknownNamesAreRefused) {
  const ShapeServer& s = shape_.groups.front().servers.front();
  std::unique_ptr<NetEnumeration> e;
  NetResource share;
  share.display_type = kDisplayShare;
  share.usage = kUsageConnectable;
  share.remote_name = "\\\\" + s.name + "\\pub";
  EXPECT_EQ(browser_->OpenEnum(kScopeGlobalNet, 0, 0, &share, &e), kErrorNotContainer);
  EXPECT_EQ(browser_->OpenEnum(1, 0, 0, nullptr, &e), kErrorInvalidParameter);
  // Neither refused open may leave an enumeration behind in e.
  EXPECT_EQ(e, nullptr);

  NetResource unknown;
  unknown.display_type = kDisplayServer;
  unknown.usage = kUsageContainer;
  unknown.remote_name = "\\\\VTXNOSUCH";
  Listing l = ListAll(*browser_, &unknown, 0);
  // Only the fact of a failure is checked, not its code, so the backends may report an unknown
  // server differently.
  EXPECT_NE(l.rc, kErrorNoMoreItems);
  EXPECT_TRUE(l.entries.empty());
}

TEST_P(Conformance, ServersAnswerWithTheirInformation) {
  for (const ShapeGroup& g : shape_.groups) {
    for (const ShapeServer& s : g.servers) {
      // The name is accepted with or without the leading backslashes, while the name in the answer
      // is expected bare in both cases.
      for (const std::string& name : {s.name, "\\\\" + s.name}) {
        ServerInfo101 info;
        bool has_data = false;
        ASSERT_EQ(browser_->GetServerInfo(name, &info, &has_data), kNetSuccess) << name;
        ASSERT_TRUE(has_data);
        EXPECT_EQ(info.platform_id, 500u);
        EXPECT_EQ(info.name, s.name);
        EXPECT_EQ(info.version_major, s.version_major);
        EXPECT_EQ(info.version_minor, s.version_minor);
        EXPECT_EQ(info.type, s.type_bits) << std::hex << info.type;
        EXPECT_EQ(info.comment, s.comment);
      }
    }
  }
  ServerInfo101 info;
  // Starts as true, so the check below passes only if the failing call cleared it.
  bool has_data = true;
  EXPECT_NE(browser_->GetServerInfo("VTXNOSUCH", &info, &has_data), kNetSuccess);
  EXPECT_FALSE(has_data);
}

// The backend name becomes the last part of each test's name. GoogleTest allows only letters,
// digits and underscores there, so a new backend's name must keep to these.
INSTANTIATE_TEST_SUITE_P(Backends, Conformance,
                         ::testing::Values(kNetBackendFixture, kNetBackendSmbClient),
                         [](const auto& p) { return p.param; });

// Run first by the browse peer test: the servers' browse lists take a
// while to settle after the daemons start (the master browser election).
TEST(LiveNetwork, SettlesIntoTheShape) {
  std::string why;
  if (!testing::LiveNetworkHere(&why)) GTEST_SKIP() << why;
  // A steady clock, so that setting the system time during the wait neither shortens nor lengthens
  // it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(testing::LiveNetworkWaitSeconds());
  std::string seen;
  for (;;) {
    // Each round opens a new browser, so nothing one browser holds from an unsettled network
    // reaches the next round.
    std::unique_ptr<NetBrowser> b;
    std::string error;
    ASSERT_TRUE(OpenBackend(kNetBackendSmbClient, "", &b, &error)) << error;
    size_t complete = 0;
    // Cleared each round, so the failure message describes the last state seen and not the whole
    // wait.
    seen.clear();
    for (const ShapeGroup& g : StandardShape().groups) {
      // Made by hand, because the group may not be in the top listing yet while the network
      // settles.
      NetResource group;
      group.display_type = kDisplayDomain;
      group.usage = kUsageContainer;
      group.remote_name = g.name;
      Listing l = ListAll(*b, &group, 0);
      seen += g.name + ": code " + std::to_string(l.rc) + ", " + std::to_string(l.entries.size()) +
              " servers";
      NetErrorDetail detail;
      if (l.rc == kErrorExtendedError && b->LastError(&detail) == kNetSuccess)
        seen += " (" + detail.provider + ": " + detail.text + ")";
      seen += "; ";
      // Counts are enough to tell that the lists have filled up; the names and comments are left
      // to the Conformance tests.
      if (l.rc == kErrorNoMoreItems && l.entries.size() == g.servers.size()) ++complete;
    }
    Listing top = ListAll(*b, nullptr, 0);
    seen += "top: " + std::to_string(top.entries.size()) + " groups";
    if (complete == StandardShape().groups.size() &&
        top.entries.size() == StandardShape().groups.size())
      return;
    // Checked after a full round, so at least one round runs even with a wait of 0 seconds, and
    // the last may end somewhat past the deadline.
    if (std::chrono::steady_clock::now() > deadline) FAIL() << "not settled: " << seen;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace vtx::platform
