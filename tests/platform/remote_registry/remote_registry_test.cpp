/*
 * Checks access to the user keys of another machine when that machine is described by a JSON file.
 * Connect turns a machine name into a file in the given folder, PC1 into PC1.json, and fills a
 * RemoteUsers object, through which keys are then enumerated, opened and queried and accounts
 * looked up by SID. Failures are numeric registry codes, and a failed connect also gives an error
 * text. A name without a file counts as an unreachable machine, while an unusable file gives
 * invalid data and a message naming it. The last test covers how the folder is chosen.
 */
#include "platform/remote_registry/remote_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using testing::TempDir;
using testing::WriteFile;

// One machine with a key for each outcome. Locked fails when it is opened, with code 5, while
// Stale opens and fails only when it is queried, with 1018. The account's SID is also the name of
// the second key.
constexpr const char* kMachine = R"({
  "keys": [
    {"name": ".DEFAULT"},
    {"name": "S-1-5-21-7-8-9-1001", "last_write": 11, "keys": [
      {"name": "Volatile Environment", "last_write": 133000000000000000}]},
    {"name": "Locked", "open_error": 5},
    {"name": "Stale", "query_error": 1018}
  ],
  "accounts": [{"sid": "S-1-5-21-7-8-9-1001", "name": "Jane", "domain": "DOM"}]
})";

class RemoteRegistryTest : public ::testing::Test {
 protected:
  int Connect(const std::string& machine) {
    // Clears the text of an earlier call first, so a check on error_ cannot pass on an old
    // message.
    error_.clear();
    return RemoteUsers::Connect(dir_.path(), machine, &users_, &error_);
  }
  TempDir dir_;
  RemoteUsers users_;
  std::string error_;
};

TEST_F(RemoteRegistryTest, EnumeratesOpensAndQueriesKeys) {
  WriteFile(dir_.File("PC1.json"), kMachine);
  ASSERT_EQ(Connect("\\\\PC1"), kRegSuccess) << error_;
  std::string name;
  // The order in which the keys stand in the JSON; enumeration keeps it.
  const char* expected[] = {".DEFAULT", "S-1-5-21-7-8-9-1001", "Locked", "Stale"};
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_EQ(users_.Users().EnumKey(i, &name), kRegSuccess);
    EXPECT_EQ(name, expected[i]);
  }
  // Four keys take the indexes 0 to 3, so index 4 is the first one past the end.
  EXPECT_EQ(users_.Users().EnumKey(4, &name), kRegNoMoreItems);

  RemoteKey key;
  uint64_t time = 0;
  // The path goes down two levels in one call, and both parts differ in case from the fixture.
  ASSERT_EQ(users_.Users().OpenKey("s-1-5-21-7-8-9-1001\\VOLATILE environment", &key), 0);
  ASSERT_EQ(key.QueryInfo(&time), 0);
  EXPECT_EQ(time, 133000000000000000u);
  EXPECT_EQ(users_.Users().OpenKey("S-1-5-21-7-8-9-1001\\Missing", &key), kRegFileNotFound);
  EXPECT_EQ(users_.Users().OpenKey("Locked", &key), kRegAccessDenied);
  // Opening must succeed here, since the error belongs to the query. The code 1018 comes through
  // as the plain number from the file.
  ASSERT_EQ(users_.Users().OpenKey("Stale", &key), 0);
  EXPECT_EQ(key.QueryInfo(&time), 1018);
}

TEST_F(RemoteRegistryTest, LooksUpAccountsBySid) {
  WriteFile(dir_.File("PC1.json"), kMachine);
  ASSERT_EQ(Connect("PC1"), kRegSuccess) << error_;
  SecurityId sid;
  // The authority is six bytes with the highest first, so setting the last one to 5 gives the 5 in
  // S-1-5.
  sid.Authority[5] = 5;
  sid.SubAuthorities = {21, 7, 8, 9, 1001};
  EXPECT_EQ(sid.Text(), "S-1-5-21-7-8-9-1001");
  std::string name, domain;
  ASSERT_EQ(users_.LookupAccountSid(sid, &name, &domain), kRegSuccess);
  EXPECT_EQ(name, "Jane");
  EXPECT_EQ(domain, "DOM");
  // 1002 is not among the fixture's accounts, and the lookup says so with a code of its own.
  sid.SubAuthorities.back() = 1002;
  EXPECT_EQ(users_.LookupAccountSid(sid, &name, &domain), kRegNoneMapped);
  // The first byte makes the authority 2^40 + 5, too large for 32 bits. Text() then writes it in
  // hex with all six bytes, 0x010000000005, instead of in decimal.
  sid.Authority[0] = 1;
  EXPECT_EQ(sid.Text(), "S-1-0x010000000005-21-7-8-9-1002");
}

TEST_F(RemoteRegistryTest, MachineNotReachable) {
  WriteFile(dir_.File("DOWN.json"), R"({"connect_error": 1722})");
  // DOWN has a file, and its connect_error is returned unchanged. The last three names are not
  // usable as the name of a machine's file: two dots, a slash, and nothing after the backslashes.
  // They get the same answer as NOFILE, which simply has no file.
  struct Case {
    const char* machine;
    int result;
  } cases[] = {{"\\\\NOFILE", kRegBadNetPath},
               {"\\\\DOWN", 1722},
               {"\\\\..", kRegBadNetPath},
               {"\\\\a/b", kRegBadNetPath},
               {"\\\\", kRegBadNetPath}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(Connect(c.machine), c.result);
    EXPECT_FALSE(users_.IsConnected());
    EXPECT_FALSE(error_.empty());
  }
  RemoteUsers none;
  // An empty folder name means that no remote registry is set up, and the message says that
  // instead of blaming the machine.
  EXPECT_EQ(RemoteUsers::Connect("", "\\\\PC1", &none, &error_), kRegBadNetPath);
  EXPECT_NE(error_.find("no remote registry"), std::string::npos);
}

// The folder is written by others: whatever stands under a machine's name
// gives a message that names the file, never a crash or a wait.
TEST_F(RemoteRegistryTest, BadFixtureFiles) {
  // Forty keys, each inside the one before, against a limit of 32. The second loop closes every
  // bracket, so the text is valid JSON and only its depth can be at fault.
  std::string deep = R"({"keys": [)";
  for (int i = 0; i < 40; ++i) deep += R"({"name": "k", "keys": [)";
  for (int i = 0; i < 40; ++i) deep += "]}";
  deep += "]}";
  // Each text breaks one rule. HUGE is all spaces, one byte over 1 MiB, and must be reported for
  // its size, not as bad JSON. TWICE has A and a, which clash because key names are matched
  // without regard to case.
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"EMPTY", "", "empty"},
      {"BROKEN", R"({"keys": [)", "not valid JSON"},
      {"ARRAY", "[]", "not a JSON object"},
      {"HUGE", std::string(kMaxRemoteFixtureSize + 1, ' '), "larger than the 1 MiB"},
      {"NONAME", R"({"keys": [{"last_write": 1}]})", "\"name\""},
      {"BACKSLASH", R"({"keys": [{"name": "a\\b"}]})", "no backslash"},
      {"TWICE", R"({"keys": [{"name": "A"}, {"name": "a"}]})", "twice"},
      {"NEGATIVE", R"({"keys": [{"name": "A", "open_error": -5}]})", "open_error"},
      {"TIME", R"({"keys": [{"name": "A", "last_write": "x"}]})", "last_write"},
      {"ACCOUNT", R"({"accounts": [{"sid": "S-1-5-18"}]})", "account"},
      {"DEEP", deep, "deeper than 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_.File(std::string(c.name) + ".json"), c.text);
    EXPECT_EQ(Connect(c.name), kRegInvalidData);
    EXPECT_FALSE(users_.IsConnected());
    // The message needs both parts: which file is at fault, and why.
    EXPECT_NE(error_.find(dir_.File(std::string(c.name) + ".json")), std::string::npos) << error_;
    EXPECT_NE(error_.find(c.message), std::string::npos) << error_;
  }
}

TEST_F(RemoteRegistryTest, RefusesWhatIsNotARegularFile) {
  // The link's target is a good fixture, so LINK can only fail for being a link. The FIFO has no
  // writer, so opening it in the usual way would wait.
  WriteFile(dir_.File("REAL.json"), kMachine);
  ASSERT_EQ(::symlink(dir_.File("REAL.json").c_str(), dir_.File("LINK.json").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.File("FIFO.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir_.File("DIR.json").c_str(), 0700), 0);
  for (const char* name : {"LINK", "FIFO", "DIR"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Connect(name), kRegInvalidData);
    EXPECT_NE(error_.find(dir_.File(std::string(name) + ".json")), std::string::npos) << error_;
  }
}

// Goes through the sources from weakest to strongest: nothing set gives an empty string, then the
// registry value applies, then the environment variable wins while the value is still there. The
// variable is cleared at both ends, since it belongs to the whole process and could reach other
// tests.
TEST(RemoteRegistrySetting, EnvironmentOverridesTheKey) {
  testing::ScopedStateDir state;
  ::unsetenv("VTX_REMOTE_REGISTRY_FIXTURE");
  EXPECT_EQ(RemoteRegistryFixtureFolder(), "");
  {
    // The inner block ends the life of this Registry object before the setting is read back.
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString("RemoteRegistry_Fixture", "/from/key");
  }
  EXPECT_EQ(RemoteRegistryFixtureFolder(), "/from/key");
  ::setenv("VTX_REMOTE_REGISTRY_FIXTURE", "/from/env", 1);
  EXPECT_EQ(RemoteRegistryFixtureFolder(), "/from/env");
  ::unsetenv("VTX_REMOTE_REGISTRY_FIXTURE");
}

}  // namespace
}  // namespace vtx::platform
