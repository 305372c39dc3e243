// INSTALL and UNINSTALL where the unit folder or the registry store cannot
// take the change: the command fails with a message and changes nothing.
// And the unit's mode, whatever the umask.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "tests/platform/service/planted_files.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using ::testing::HasSubstr;
using vtx::testing::HangGuard;
using vtx::testing::Listing;
using vtx::testing::ModeOf;
using vtx::testing::Plant;
using vtx::testing::Planted;
using vtx::testing::PlantedName;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::ScopedUmask;
using vtx::testing::StillPlanted;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;

// The members are public because the functions in the failure table work on the fixture from
// outside the class.
class Install : public ::testing::Test {
 public:
  void SetUp() override { setenv("VTX_SYSTEMD_UNIT_DIR", units_.path().c_str(), 1); }
  void TearDown() override { unsetenv("VTX_SYSTEMD_UNIT_DIR"); }

  // Runs the service program with one switch; returns its exit status and
  // sets *err to what it wrote to standard error.
  int Run(const char* command, std::string* err = nullptr) {
    // argv takes char* and not const char*, so the arguments are kept in local, writable storage.
    // The count passed on is 3 and leaves out the closing null pointer.
    char program[] = "vtx-test";
    std::string arg = command;
    char silent[] = "SILENT";
    char* argv[] = {program, arg.data(), silent, nullptr};
    ::testing::internal::CaptureStderr();
    // The program's code runs inside the test process, which is why its standard error can be
    // captured around the call.
    int status = RunServiceApplication(3, argv, service_, "Test");
    std::string text = ::testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return status;
  }
  std::string Unit() const { return units_.File("VTXTest.service"); }
  std::string Hive() const { return ReadFileOrEmpty(state_.HivePath()); }
  std::string LockPath() const { return state_.HivePath() + ".lock"; }

  // The hive cannot be written (its lock is a folder); it can still be read.
  void BlockRegistryWrites() {
    // A fresh state has no registry folder yet, and an earlier INSTALL may have left a lock file.
    // The one has to be made and the other removed, or the mkdir fails.
    std::filesystem::create_directories(state_.path() + "/registry");
    std::filesystem::remove(LockPath());
    ASSERT_EQ(mkdir(LockPath().c_str(), 0700), 0);
  }
  void PlantAtUnit(Planted p) {
    // After an earlier INSTALL a real unit stands here, and it has to make room for the planted
    // item.
    std::filesystem::remove(Unit());
    Plant(p, Unit(), victim_);
  }
  // Points the variable at a plain file, so that no unit path below it can exist. units_ itself is
  // left alone, and TearDown clears the variable.
  void UnitFolderIsAFile() {
    WriteFile(outside_.File("units"), "");
    setenv("VTX_SYSTEMD_UNIT_DIR", outside_.File("units").c_str(), 1);
  }

  ScopedStateDir state_;
  TempDir units_;
  TempDir outside_;
  // Built from outside_, so it must stay declared after it: members are initialised in the order
  // of declaration.
  const std::string victim_ = outside_.File("victim");
  Service service_{{.name = "VTXTest", .display_name = "Vantorix Test Service"}};
  HangGuard guard_;
};

TEST_F(Install, UnitModeIsExactWhateverTheUmask) {
  // Mask 0 takes nothing away, while 0077 would cut 0644 down to 0600. The second round also finds
  // the first round's unit, widened to 0666, and must end at 0644 all the same.
  for (mode_t mask : {0000, 0077}) {
    SCOPED_TRACE(mask);
    ScopedUmask umask(mask);
    ASSERT_EQ(Run("INSTALL"), 0);
    EXPECT_EQ(ModeOf(Unit()), 0644);
    chmod(Unit().c_str(), 0666);  // an old unit is replaced, not rewritten
  }
  EXPECT_EQ(Listing(units_.path()), std::set<std::string>{"VTXTest.service"});
}

// ---- A failed INSTALL ----

struct InstallFailure {
  const char* name;
  std::function<void(Install&)> arrange;
  // A function and not a string, because the paths in the messages are known only once the fixture
  // has made its folders.
  std::function<std::string(const Install&)> message_part;
};
void PrintTo(const InstallFailure& c, std::ostream* os) {
  *os << c.name;
}

std::string LinkRefused(const Install& f) {
  return f.Unit() + ": a symbolic link stands where a file is expected";
}
std::string NotAFile(const Install& f) {
  return f.Unit() + ": not a regular file";
}

std::vector<InstallFailure> InstallFailures() {
  // Turns a kind of planted item into a table entry. The inner lambda copies p, since it runs long
  // after this call has returned.
  auto plant = [](Planted p) { return [p](Install& f) { f.PlantAtUnit(p); }; };
  return {
      {"UnitFolderIsAFile", [](Install& f) { f.UnitFolderIsAFile(); },
       [](const Install&) { return std::string("Not a directory"); }},
      {"UnitIsALink", plant(Planted::kLinkToFile), LinkRefused},
      {"UnitIsADanglingLink", plant(Planted::kDanglingLink), LinkRefused},
      {"UnitIsAFifo", plant(Planted::kFifo), NotAFile},
      {"UnitIsAFolder", plant(Planted::kFolder), NotAFile},
      {"RegistryCannotBeWritten", [](Install& f) { f.BlockRegistryWrites(); },
       [](const Install& f) { return f.LockPath(); }},
  };
}

// Every failure is run twice, on a first install and over an existing one: six rows and two states
// make twelve tests.
class FailedInstall : public Install,
                      public ::testing::WithParamInterface<std::tuple<InstallFailure, bool>> {};

TEST_P(FailedInstall, ExitsWithAMessageAndChangesNothing) {
  const auto& [c, installed_before] = GetParam();
  WriteFile(victim_, "victim\n");
  if (installed_before) {
    ASSERT_EQ(Run("INSTALL"), 0);
  }
  // The obstacle is put in place after the optional first INSTALL, which needs a clear path, and
  // before the snapshots, so that it counts as part of the state to be kept.
  c.arrange(*this);
  const std::string hive = Hive();
  // Noted apart from the text, because an empty text alone may not tell an empty hive from one
  // that is not there. A failed first install must not create the file.
  const bool hive_existed = std::filesystem::exists(state_.HivePath());
  const auto units = Listing(units_.path());

  std::string err;
  EXPECT_EQ(Run("INSTALL", &err), 1);
  EXPECT_THAT(err, HasSubstr("Test: "));
  EXPECT_THAT(err, HasSubstr(c.message_part(*this)));
  EXPECT_EQ(Hive(), hive);
  EXPECT_EQ(std::filesystem::exists(state_.HivePath()), hive_existed);
  EXPECT_EQ(Listing(units_.path()), units) << "no unit and no temporary left";
  // The last two checks look outside the unit folder: the victim keeps its text, and nothing has
  // been created at the path ending in .missing.
  EXPECT_EQ(ReadFileOrEmpty(victim_), "victim\n");
  EXPECT_FALSE(std::filesystem::exists(victim_ + ".missing"));
}

// Gives names such as UnitIsAFifo_Reinstall, so the case and the starting state can be read from
// the test list.
INSTANTIATE_TEST_SUITE_P(Service, FailedInstall,
                         ::testing::Combine(::testing::ValuesIn(InstallFailures()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<InstallFailure, bool>>& p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "_Reinstall" : "_FirstInstall");
                         });

// ---- A failed UNINSTALL ----

TEST_F(Install, UninstallRefusesWhatIsNotAUnitAndKeepsTheDefinition) {
  WriteFile(victim_, "victim\n");
  for (Planted p : vtx::testing::kEveryPlant) {
    SCOPED_TRACE(PlantedName(p));
    // Each round starts with a working installation. From the second round on, the definition is
    // still in the hive, since the UNINSTALL before it failed.
    ASSERT_EQ(Run("INSTALL"), 0);
    PlantAtUnit(p);
    const std::string hive = Hive();
    std::string err;
    EXPECT_EQ(Run("UNINSTALL", &err), 1);
    EXPECT_THAT(err, HasSubstr("cannot remove the unit file " + Unit()));
    EXPECT_EQ(Hive(), hive);
    EXPECT_TRUE(StillPlanted(p, Unit()));
    EXPECT_EQ(ReadFileOrEmpty(victim_), "victim\n");
    // Clears the way for the next round, whose INSTALL would otherwise be refused because of the
    // planted item.
    std::filesystem::remove(Unit());
  }
}

TEST_F(Install, UninstallThatCannotChangeTheRegistryKeepsTheUnit) {
  ASSERT_EQ(Run("INSTALL"), 0);
  const std::string unit = ReadFileOrEmpty(Unit());
  // Blocked only after the INSTALL, which needs to write the hive itself. The hive can still be
  // read, so UNINSTALL gets as far as trying the change.
  BlockRegistryWrites();
  const std::string hive = Hive();
  std::string err;
  EXPECT_EQ(Run("UNINSTALL", &err), 1);
  EXPECT_THAT(err, HasSubstr(LockPath()));
  EXPECT_EQ(Hive(), hive);
  // Text, mode and folder listing together show the unit as it was. They hold whether it was never
  // touched or was taken away and put back.
  EXPECT_EQ(ReadFileOrEmpty(Unit()), unit);
  EXPECT_EQ(ModeOf(Unit()), 0644);
  EXPECT_EQ(Listing(units_.path()), std::set<std::string>{"VTXTest.service"});
}

}  // namespace
}  // namespace vtx::platform
