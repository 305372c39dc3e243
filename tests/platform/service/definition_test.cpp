// Taking back a service definition that INSTALL wrote before its unit file
// could not be put in place: the hive is as it was, byte for byte.
#include "platform/service/service_definition.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;

const ServiceDefinition kDef{.name = "VTXTest", .display_name = "Vantorix Test Service"};

// Opens the key, creating it when it is not there, and hands it to the callback. ASSERT_TRUE
// returns only from this helper: the calling test goes on, although it is marked as failed.
void WriteKey(const std::string& key, const std::function<void(Registry&)>& write) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(key, true));
  write(reg);
  reg.CloseKey();
}

struct UndoCase {
  const char* name;
  std::function<void()> before;  // the hive before INSTALL
};
// GoogleTest finds this by overload and prints the name; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const UndoCase& c, std::ostream* os) {
  *os << c.name;
}

class DefinitionUndo : public ::testing::TestWithParam<UndoCase> {
 protected:
  ScopedStateDir state_;
};

TEST_P(DefinitionUndo, LeavesTheHiveAsItWas) {
  GetParam().before();
  // Taken after the setup and before Write, so it is the exact text that Undo has to bring back.
  const std::string hive = ReadFileOrEmpty(state_.HivePath());
  DefinitionWrite write;
  std::string message;
  ASSERT_TRUE(write.Write(kDef, "/usr/sbin/vtx-test", &message)) << message;
  {
    // Proves that Write did reach the hive. Without this, a Write and an Undo that both did
    // nothing would pass.
    Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(ServiceKeyPath("VTXTest")));
    EXPECT_EQ(reg.ReadString("ImagePath"), "/usr/sbin/vtx-test");
  }
  // Undo is called on the object that did the writing, after the reader above has gone out of
  // scope.
  ASSERT_TRUE(write.Undo(&message)) << message;
  EXPECT_EQ(ReadFileOrEmpty(state_.HivePath()), hive);
}

// The first case has no service keys at all, so any parent keys made on the way must go too; in
// the second they were there already and must stay. The older definition has to get back its
// values and also the type of ImagePath, a plain string. In the last case the key existed without
// values, so removing it for being empty would be wrong.
INSTANTIATE_TEST_SUITE_P(
    Service, DefinitionUndo,
    ::testing::Values(UndoCase{"NoServicesYet",
                               [] {
                                 WriteKey("\\Software\\Other",
                                          [](Registry& r) { r.WriteInteger("A", 1); });
                               }},
                      UndoCase{"AnotherService",
                               [] {
                                 WriteKey(ServiceKeyPath("Other"), [](Registry& r) {
                                   r.WriteString("DisplayName", "Other");
                                 });
                               }},
                      UndoCase{"OlderDefinition",
                               [] {
                                 WriteKey(ServiceKeyPath("VTXTest"), [](Registry& r) {
                                   r.WriteString("Description", "kept");
                                   r.WriteString("ImagePath",
                                                 "/old/vtx-test");  // REG_SZ, not expand
                                   r.WriteInteger("Start", 4);
                                 });
                               }},
                      UndoCase{"EmptyKeyOfTheService",
                               [] { WriteKey(ServiceKeyPath("VTXTest"), [](Registry&) {}); }}),
    [](const ::testing::TestParamInfo<UndoCase>& c) { return std::string(c.param.name); });

TEST(DefinitionUndo, KeepsWhatOthersPutInTheKeysItMade) {
  ScopedStateDir state;
  WriteKey("\\Software\\Other", [](Registry& r) { r.WriteInteger("A", 1); });
  DefinitionWrite write;
  std::string message;
  ASSERT_TRUE(write.Write(kDef, "/usr/sbin/vtx-test", &message)) << message;
  // Stands for another program that adds its own service between the write and the undo. A byte
  // for byte return to the old hive would wipe it out, so Undo may take away only its own
  // service's key.
  WriteKey(ServiceKeyPath("Other"), [](Registry& r) { r.WriteString("DisplayName", "Other"); });
  ASSERT_TRUE(write.Undo(&message)) << message;
  Registry reg;
  EXPECT_FALSE(reg.KeyExists(ServiceKeyPath("VTXTest")));
  EXPECT_TRUE(reg.KeyExists(ServiceKeyPath("Other")));
}

}  // namespace
}  // namespace vtx::platform
