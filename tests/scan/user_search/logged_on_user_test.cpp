#include "engine/scan/logged_on_user.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstddef>

#include <cstdlib>
#include <string>

#include "engine/scan/wmi_record.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using testing::TempDir;
using testing::WriteFile;

constexpr const char* kRegistry = R"({"keys": [{"name": ".DEFAULT"}, {"name": "S-1-5-18"},
  {"name": "S-1-5-21-1-2-3-1001", "keys": [{"name": "Volatile Environment", "last_write": 1}]},
  {"name": "S-1-5-21-1-2-3-1001_Classes"}],
  "accounts": [{"sid": "S-1-5-21-1-2-3-1001", "name": "Jane", "domain": "DOM"}]})";

// A worker's view of one device: its inventory for our connector, its
// registry fixture, and the records filled from the WMI answer.
class LoggedOnUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VTX_CONNECTOR_INVENTORY", inventory_.path().c_str(), 1);
    ASSERT_EQ(library_.LoadWmiSet(VTX_CONNECTOR_DIR), 1) << library_.LoadError();
  }
  void TearDown() override {
    // rec_ is still null when a test stopped before Inventory() created the record.
    if (rec_ != nullptr) EndWmi(&library_, &rec_);
    ::unsetenv("VTX_CONNECTOR_INVENTORY");
  }

  // Asks the device for its inventory and fills the records as the worker does.
  void Inventory(const std::string& json, bool registry = true) {
    WriteFile(inventory_.File("PC1.json"), json);
    if (registry) WriteFile(registry_.File("PC1.json"), kRegistry);
    rec_ = NewWmiRecord("PC1", 0);
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with
    // whatever was filled so far.
    ASSERT_NE(rec_, nullptr);
    ASSERT_EQ(library_.BuildWMIBlock(rec_), 0);
    ASSERT_NE(rec_->Result, nullptr);
    // This points into rec_ rather than copying, so records_ must not be read through it once
    // EndWmi has taken the record.
    records_.WmiResult = reinterpret_cast<const uint8_t*>(rec_->Result);
    records_.WmiResultLayout = kResultLayout32;
    // Size and the Version offset come from the struct as compiled here, because the records see
    // the result as plain bytes.
    records_.WmiResultLayout.Size = sizeof(connector::WMI_Result);
    records_.WmiResultLayout.Version = offsetof(connector::WMI_Result, Version);
    records_.WmiResultUser = rec_->Result->User;
  }
  int Find() { return FindLoggedOnUser(records_, {&library_, rec_, "PC1", registry_.path()}); }

  TempDir inventory_, registry_;
  ConnectorLibrary library_;
  connector::WMI_Interface* rec_ = nullptr;
  WorkerRecords records_;
};

TEST_F(LoggedOnUserTest, NewerSystemIsNotSearched) {
  // The shell process and a registry user are both present, so only version 5.1 can stop the
  // search.
  Inventory(R"({"os_version": "5.1", "processes": ["explorer.exe"]})");
  EXPECT_EQ(Find(), 0);
  EXPECT_EQ(records_.ThreadLog, "Fix Bug #45. OS not affected. ");
  EXPECT_EQ(rec_->Query, nullptr);
  EXPECT_EQ(records_.LoggedOnUser, "");
}

TEST_F(LoggedOnUserTest, UserFoundInRegistry) {
  Inventory(R"({"os_version": "5.0", "processes": ["System", "explorer.exe"]})");
  // Set before the search, so that the last check can show the bit surviving it.
  rec_->Options2 |= kWmiQueryOption20;
  EXPECT_EQ(Find(), 1);
  EXPECT_EQ(records_.LoggedOnUser, "dom\\jane");
  EXPECT_EQ(records_.ThreadLog,
            "Fix Bug #45. Search registry for user. User found in registry (dom\\jane). ");
  EXPECT_STREQ(rec_->Query, kShellQuery);
  EXPECT_NE(rec_->Options1 & kWmiProcessQuery, 0u);
  EXPECT_NE(rec_->Options2 & kWmiQueryOption20, 0u);  // restored
}

TEST_F(LoggedOnUserTest, SearchEndsWithoutAUser) {
  const std::string missing = "no fixture for \\\\PC1 in " + registry_.path();
  struct Case {
    const char* what;
    std::string inventory;
    const char* registry;  // the machine's fixture; null: none
    int result;
    std::string unavailable;
  } cases[] = {
      {"no shell process", R"({"os_version": "4.0", "processes": ["System"]})", kRegistry, 0, ""},
      {"WMI reports a user", R"({"os_version": "5.0", "user": "DOM\\jane",
        "processes": ["explorer.exe"]})",
       kRegistry, 0, ""},
      {"no remote registry for the machine",
       R"({"os_version": "5.0", "processes": ["explorer.exe"]})", nullptr, -2, missing},
      // A machine that cannot be reached is not a missing backend.
      {"remote registry not reachable", R"({"os_version": "5.0", "processes": ["explorer.exe"]})",
       R"({"connect_error": 53})", -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (rec_ != nullptr) EndWmi(&library_, &rec_);
    ASSERT_EQ(library_.LoadWmiSet(VTX_CONNECTOR_DIR), 1);
    records_ = WorkerRecords{};
    ::unlink(registry_.File("PC1.json").c_str());
    if (c.registry != nullptr) WriteFile(registry_.File("PC1.json"), c.registry);
    Inventory(c.inventory, false);
    std::string unavailable;
    EXPECT_EQ(FindLoggedOnUser(records_, {&library_, rec_, "PC1", registry_.path()}, &unavailable),
              c.result);
    EXPECT_EQ(records_.ThreadLog, "Fix Bug #45. Search registry for user. ");
    EXPECT_EQ(records_.LoggedOnUser, "");
    EXPECT_EQ(unavailable, c.unavailable);
  }
}

}  // namespace
}  // namespace vtx::engine
