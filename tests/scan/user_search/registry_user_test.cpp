/*
 * Checks how the user of a remote machine is picked from the keys of its registry fixture. Small
 * helpers assemble the JSON text, each test writes it as a file into a temporary folder, and the
 * functions under test are pointed at that folder and a machine name. FindRegistryUser is tested
 * on whole machines and on unreachable ones, VolatileEnvironmentTime on single keys. The same key
 * decides in both: a user counts as logged on when "Volatile Environment" can be opened and
 * queried.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/scan/logged_on_user.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using testing::TempDir;
using testing::WriteFile;

// A user's key with its "Volatile Environment" (logged on) or without it.
std::string On(const std::string& sid) {
  return R"({"name": ")" + sid +
         R"(", "keys": [{"name": "Volatile Environment", "last_write": 7}]})";
}
std::string Off(const std::string& sid) {
  return R"({"name": ")" + sid + R"("})";
}
std::string Account(const std::string& sid, const std::string& name, const std::string& domain) {
  return R"({"sid": ")" + sid + R"(", "name": ")" + name + R"(", "domain": ")" + domain + R"("})";
}
std::string Machine(const std::string& keys, const std::string& accounts) {
  // Both arguments are comma-separated lists without brackets, so pieces such as kServices can be
  // joined with "," before they are passed in.
  return R"({"keys": [)" + keys + R"(], "accounts": [)" + accounts + "]}";
}

const std::string kJane = "S-1-5-21-11-22-33-1001";
const std::string kJohn = "S-1-5-21-11-22-33-1002";
// Shares its last number with kJane but differs in the three before it, which lets two distinct
// keys resolve to the name Jane.
const std::string kJane2 = "S-1-5-21-44-55-66-1001";
const std::string kServices = R"({"name": "S-1-5-18"}, {"name": "S-1-5-19"}, {"name": "S-1-5-20"})";
const std::string kServiceAccounts = Account("S-1-5-18", "SYSTEM", "NT AUTHORITY") + "," +
                                     Account("S-1-5-19", "LOCAL SERVICE", "NT AUTHORITY") + "," +
                                     Account("S-1-5-20", "NETWORK SERVICE", "NT AUTHORITY");

TEST(FindRegistryUser, FixtureCases) {
  // In the rows that find a user, the result is the number of keys listed: the first row has
  // .DEFAULT, three services, Jane and her classes key, so 6. Where no user remains it is that
  // count negated, as with the three service accounts giving -3. The row with open error 5 stands
  // apart: it expects -6 and keeps the name. A dropped candidate clears the user but leaves its
  // domain, hence the rows with an empty user and "DOM".
  struct Case {
    const char* what;
    std::string fixture;
    int result;
    std::string user, domain;
  } cases[] = {
      {"default profile, service accounts, a user and the user's classes key",
       Machine(R"({"name": ".DEFAULT"},)" + kServices + "," + On(kJane) + "," + R"({"name": ")" +
                   kJane + R"(_Classes"})",
               kServiceAccounts + "," + Account(kJane, "Jane", "DOM")),
       6, "Jane", "DOM"},
      {"a profile loaded without a logon",
       Machine(R"({"name": ".DEFAULT"},)" + Off(kJane), Account(kJane, "Jane", "DOM")), -2, "",
       "DOM"},
      {"the first candidate dropped, the next account taken",
       Machine(Off(kJane) + "," + On(kJohn),
               Account(kJane, "Jane", "DOM") + "," + Account(kJohn, "John", "DOM")),
       2, "John", "DOM"},
      {"two keys resolving to one name: the second's missing key drops the first",
       Machine(On(kJane) + "," + Off(kJane2),
               Account(kJane, "Jane", "DOM") + "," + Account(kJane2, "Jane", "OTHER")),
       -2, "", "DOM"},
      {"another account after a confirmed one is passed over",
       Machine(On(kJane) + "," + Off(kJohn),
               Account(kJane, "Jane", "DOM") + "," + Account(kJohn, "John", "DOM")),
       2, "Jane", "DOM"},
      {"the confirmation refused for lack of access",
       Machine(R"({"name": ")" + kJane +
                   R"(", "keys": [{"name": "Volatile Environment", "open_error": 5}]})",
               Account(kJane, "Jane", "DOM")),
       -6, "Jane", "DOM"},
      {"the volatile key opens but cannot be queried",
       Machine(R"({"name": ")" + kJane +
                   R"(", "keys": [{"name": "Volatile Environment", "query_error": 1018}]})",
               Account(kJane, "Jane", "DOM")),
       -1, "", "DOM"},
      {"an account that cannot be resolved is passed over",
       Machine(On(kJohn) + "," + On(kJane), Account(kJane, "Jane", "DOM")), 2, "Jane", "DOM"},
      {"an account name that does not fit the buffer is passed over",
       Machine(On(kJane), Account(kJane, std::string(1024, 'j'), "DOM")), -1, "", ""},
      {"only service accounts", Machine(kServices, kServiceAccounts), -3, "", ""},
      {"no keys", Machine("", ""), 0, "", ""},
      {"the machine refuses", R"({"connect_error": 1722})", -1722, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and new strings for each row, so that neither a file nor a name from the row
    // before can satisfy the checks.
    TempDir dir;
    WriteFile(dir.File("PC1.json"), c.fixture);
    std::string user, domain;
    // The machine is named with its leading backslashes, while the fixture file is plain PC1.json.
    EXPECT_EQ(FindRegistryUser(dir.path(), "\\\\PC1", &user, &domain), c.result);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(domain, c.domain);
  }
}

TEST(FindRegistryUser, NoRemoteRegistry) {
  TempDir dir;
  ::mkdir(dir.File("PC2.json").c_str(), 0700);
  // PC2.json exists but is a directory and PC3.json is broken JSON. Both must report invalid data,
  // unlike an empty folder path or a missing file, which count as an unreachable machine.
  WriteFile(dir.File("PC3.json"), "{");
  std::string user, domain;
  EXPECT_EQ(FindRegistryUser("", "\\\\PC1", &user, &domain), -platform::kRegBadNetPath);
  EXPECT_EQ(FindRegistryUser(dir.path(), "\\\\PC1", &user, &domain), -platform::kRegBadNetPath);
  EXPECT_EQ(FindRegistryUser(dir.path(), "\\\\PC2", &user, &domain), -platform::kRegInvalidData);
  EXPECT_EQ(FindRegistryUser(dir.path(), "\\\\PC3", &user, &domain), -platform::kRegInvalidData);
  EXPECT_EQ(user, "");
}

TEST(VolatileEnvironmentTime, Results) {
  TempDir dir;
  // A can be read, B lacks the subkey, C refuses to open it and D opens it but fails the query. E
  // is left out on purpose: a missing user key must give the same 2 as B's missing subkey, while
  // D's negative result sets a failed query apart from a failed open.
  WriteFile(dir.File("PC1.json"), Machine(On("A") + "," + Off("B") + R"(,
      {"name": "C", "keys": [{"name": "Volatile Environment", "open_error": 5}]},
      {"name": "D", "keys": [{"name": "Volatile Environment", "query_error": 1}]})",
                                          ""));
  platform::RemoteUsers users;
  ASSERT_EQ(platform::RemoteUsers::Connect(dir.path(), "\\\\PC1", &users, nullptr), 0);
  EXPECT_EQ(VolatileEnvironmentTime(users.Users(), "A"), 0);
  EXPECT_EQ(VolatileEnvironmentTime(users.Users(), "B"), 2);
  EXPECT_EQ(VolatileEnvironmentTime(users.Users(), "C"), 5);
  EXPECT_EQ(VolatileEnvironmentTime(users.Users(), "D"), -1);
  EXPECT_EQ(VolatileEnvironmentTime(users.Users(), "E"), 2);
}

}  // namespace
}  // namespace vtx::engine
