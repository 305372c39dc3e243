// Fixture network files: what a file says becomes the resources a browse
// lists, and a file that does not fit is refused with its cause.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/netbrowse/net_browser.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Builds servers nested levels deep: Nested(1) is {"servers":[{"name":"S0","servers":[]}]}. Each
// level adds one object and one array to the JSON depth.
std::string Nested(int levels) {
  std::string text = "{\"servers\":[";
  for (int i = 0; i < levels; ++i) text += "{\"name\":\"S" + std::to_string(i) + "\",\"servers\":[";
  for (int i = 0; i < levels; ++i) text += "]}";
  return text + "]}";
}

// Each text is broken in one way, and the message must name both the file and the cause, often
// with the place, such as servers[0].info.type. The causes are matched as parts of the message, so
// changing the wording in the loader means changing them here.
TEST(FixtureNetwork, FilesThatDoNotFitAreRefusedWithTheirCause) {
  struct Case {
    const char* what;
    std::string text;
    const char* cause;
  };
  // Some values sit just outside what a field can hold: 0x1FFFFFFFF needs 33 bits where a type has
  // 32, and 300 is no octet of an address. The two deep cases meet different limits. Nested(70)
  // opens 142 JSON levels for 70 containers, so the limit on JSON depth must stay above that for
  // the limit of 64 containers to be the one reported.
  const Case cases[] = {
      {"empty", "", "not valid JSON"},
      {"cut short", "{\"domains\": [", "not valid JSON"},
      {"array at the top", "[]", "the top: must be an object"},
      {"unknown top field", "{\"domain\": []}", "the top: unknown field \"domain\""},
      {"list not an array", "{\"domains\": 5}", "domains: must be an array"},
      {"entry without name", "{\"domains\": [{\"comment\": \"x\"}]}",
       "domains[0]: \"name\" is missing"},
      {"name not text", "{\"domains\": [{\"name\": 5}]}", "\"name\" must be text"},
      {"unknown entry field", "{\"domains\": [{\"name\": \"A\", \"colour\": 1}]}",
       "domains[0]: unknown field \"colour\""},
      {"address on a domain", "{\"domains\": [{\"name\": \"A\", \"address\": \"127.0.0.1\"}]}",
       "unknown field \"address\""},
      {"bad address", "{\"servers\": [{\"name\": \"S\", \"address\": \"300.1.1.1\"}]}",
       "servers[0]: \"address\" must be a dotted IPv4 address"},
      {"zero failure", "{\"fail\": {\"open\": 0}}", "the top.fail.open: must not be 0"},
      {"negative failure", "{\"fail\": {\"open\": -5}}", "must be a number"},
      {"failure without code", "{\"fail\": {\"close\": {\"text\": \"t\"}}}", "\"code\" is missing"},
      {"unknown failure", "{\"fail\": {\"later\": 5}}", "unknown field \"later\""},
      {"type too wide", "{\"servers\": [{\"name\": \"S\", \"info\": {\"type\": \"0x1FFFFFFFF\"}}]}",
       "servers[0].info.type: must be a number"},
      {"type not hex", "{\"servers\": [{\"name\": \"S\", \"info\": {\"type\": \"0xZZ\"}}]}",
       "must be a number"},
      {"info not an object", "{\"servers\": [{\"name\": \"S\", \"info\": 5}]}",
       "must be an object or null"},
      {"more_data not a flag", "{\"servers\": [{\"name\": \"S\", \"info\": {\"more_data\": 1}}]}",
       "must be true or false"},
      {"deep JSON", std::string(100000, '['), "nested deeper than"},
      {"deep containers", Nested(70), "containers nested deeper than 64"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("network.json");
    WriteFile(path, c.text);
    std::unique_ptr<NetBrowser> b;
    std::string error;
    EXPECT_EQ(OpenNetBrowser({kNetBackendFixture, path}, &b, &error), kNetBrowserBadFixture)
        << c.what;
    // A refused file must not leave a browser behind, not even one with the part read before the
    // fault.
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.what << ": " << error;
  }
}

TEST(FixtureNetwork, OnlyARegularFileOfBoundedSizeIsRead) {
  TempDir dir;
  WriteFile(dir.File("good.json"), "{}");
  // The link leads to a file that loads well, as the end of this test shows, so the link itself is
  // the only reason to refuse it.
  ASSERT_EQ(symlink(dir.File("good.json").c_str(), dir.File("link.json").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.File("fifo.json").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.File("folder.json").c_str(), 0700), 0);
  // 8 MiB is 8388608 bytes; with the two braces the file is 2 bytes over. Trailing spaces keep it
  // valid JSON, so only its size can be the cause.
  WriteFile(dir.File("large.json"), "{}" + std::string(8u << 20, ' '));
  const std::pair<const char*, const char*> cases[] = {
      {"missing.json", "No such file"},
      {"link.json", "symbolic link"},
      {"fifo.json", "not a regular file"},  // refused without waiting for a writer
      {"folder.json", "not a regular file"},
      {"large.json", "larger than 8 MiB"},
      {"", "no file named"},
  };
  for (const auto& [name, cause] : cases) {
    std::unique_ptr<NetBrowser> b;
    std::string error;
    // The last case needs a truly empty path. Going through dir.File would put the directory in
    // front and test something else.
    const std::string path = *name ? dir.File(name) : "";
    EXPECT_EQ(OpenNetBrowser({kNetBackendFixture, path}, &b, &error), kNetBrowserBadFixture);
    EXPECT_NE(error.find(cause), std::string::npos) << name << ": " << error;
  }
  std::unique_ptr<NetBrowser> b;
  std::string error;
  // An empty object is a complete network file: all its fields are optional and its top has no
  // entries.
  EXPECT_EQ(OpenNetBrowser({kNetBackendFixture, dir.File("good.json")}, &b, &error), 0) << error;
}

TEST(FixtureNetwork, UnknownBackendIsNamed) {
  std::unique_ptr<NetBrowser> b;
  std::string error;
  // Only the backend name is given. An unknown one has a code of its own, apart from the code for
  // a bad fixture, and the message quotes the name.
  EXPECT_EQ(OpenNetBrowser({"carrier-pigeon"}, &b, &error), kNetBrowserUnknownBackend);
  EXPECT_NE(error.find("\"carrier-pigeon\""), std::string::npos) << error;
}

// Every entry of the containers along `path` (remote names; empty: the top).
std::vector<NetResource> Entries(NetBrowser& b, const NetResource* container) {
  std::unique_ptr<NetEnumeration> e;
  std::vector<NetResource> all, part;
  // A failed open looks like an empty container to the caller, so the tests below assert the size
  // before they index into the result.
  if (b.OpenEnum(kScopeGlobalNet, 0, 0, container, &e) != 0) return all;
  while (e->Next(16384, &part) == 0) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(FixtureNetwork, KindsGiveDisplayTypesUsageAndRemoteNames) {
  TempDir dir;
  // One network that has each kind of entry at least once. Some entries state only a name, to show
  // what is derived from the kind and the place; ODD states its own values, to show that these win
  // over the derived ones.
  WriteFile(dir.File("n.json"), R"({
    "provider": "Lab Net",
    "providers": [{"name": "Lab Net", "comment": "the provider", "domains": [
      {"name": "WG", "servers": [
        {"name": "SRV", "comment": "a server", "shares": [
          {"name": "pub", "comment": "files"},
          {"name": "lp", "type": 2}]}]}]}],
    "domains": [{"name": "OTHER", "provider": "Other Net", "servers": [{"name": "X"}]}],
    "shares": [{"name": "loose"}],
    "servers": [{"name": "ODD", "remote_name": "odd", "display_type": 0, "usage": 2147483650}]
  })");
  std::unique_ptr<NetBrowser> b;
  std::string error;
  ASSERT_EQ(OpenNetBrowser({kNetBackendFixture, dir.File("n.json")}, &b, &error), 0) << error;

  std::vector<NetResource> top = Entries(*b, nullptr);
  // One entry from each of the four lists at the top. The file gives shares before servers, so the
  // order checked below comes from the loader and not from the file.
  ASSERT_EQ(top.size(), 4u);
  // Listed in the order providers, domains, servers, shares.
  EXPECT_EQ(top[0].remote_name, "Lab Net");
  EXPECT_EQ(top[0].display_type, kDisplayNetwork);
  EXPECT_EQ(top[0].usage, kUsageContainer);
  EXPECT_EQ(top[0].comment, "the provider");
  EXPECT_EQ(top[1].remote_name, "OTHER");
  EXPECT_EQ(top[1].provider, "Other Net");
  // The stated remote name is used as it is. Without it the entry would be listed as \\ODD, in the
  // way SRV below becomes \\SRV.
  EXPECT_EQ(top[2].remote_name, "odd");
  EXPECT_EQ(top[2].display_type, kDisplayGeneric);
  // 2147483650 is 2147483648 + 2, the top bit and the container bit. It does not fit a signed
  // 32-bit number, so the loader has to read it as unsigned.
  EXPECT_EQ(top[2].usage, kUsageReserved | kUsageContainer);
  EXPECT_EQ(top[3].remote_name, "loose");  // a share outside any server keeps its name
  EXPECT_EQ(top[3].display_type, kDisplayShare);

  // From here on each level is opened with the entry listed one level above, so the walk also
  // shows that listed entries lead to their own contents.
  std::vector<NetResource> other = Entries(*b, &top[1]);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].provider, "Other Net");  // inherited from the domain

  std::vector<NetResource> groups = Entries(*b, &top[0]);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].display_type, kDisplayDomain);
  EXPECT_EQ(groups[0].provider, "Lab Net");
  std::vector<NetResource> servers = Entries(*b, &groups[0]);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].remote_name, "\\\\SRV");
  EXPECT_EQ(servers[0].comment, "a server");
  std::vector<NetResource> shares = Entries(*b, &servers[0]);
  ASSERT_EQ(shares.size(), 2u);
  // The server's remote name and the share's name are joined with one backslash. The share "loose"
  // at the top has no server and so gets no such prefix.
  EXPECT_EQ(shares[0].remote_name, "\\\\SRV\\pub");
  // The file gives no type for pub, so a share counts as a disk unless it says otherwise; lp
  // states 2 and is listed as a printer.
  EXPECT_EQ(shares[0].type, kResourceTypeDisk);
  EXPECT_EQ(shares[0].usage, kUsageConnectable);
  EXPECT_EQ(shares[1].type, kResourceTypePrint);
}

}  // namespace
}  // namespace vtx::platform
