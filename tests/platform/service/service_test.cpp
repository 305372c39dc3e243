/*
 * Runs RunServiceApplication inside the test's own process with a service that logs its callbacks,
 * so that a test can compare the order of the calls with the exit status. The arguments given to
 * RunApp choose the path: a switch installs, uninstalls or is refused, and no argument at all runs
 * the service. The install tests redirect both the state folder and the unit folder to temporary
 * ones. The run tests set a field of the service first, so that its work signals its own process
 * or throws.
 */
#include "platform/service/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using vtx::testing::ReadFileOrEmpty;
using vtx::testing::ScopedStateDir;
using vtx::testing::TempDir;

// The fields signal_self and throw_text are read inside ServiceExecute, so a test has to set them
// before it calls RunApp.
class RecordingService final : public Service {
 public:
  RecordingService()
      : Service({.name = "VTXTest",
                 .display_name = "Vantorix Test Service",
                 .systemd_type = "oneshot"}) {}
  bool ServiceStart() override {
    events.push_back("start");
    return true;
  }
  bool ServiceStop() override {
    events.push_back("stop");
    return true;
  }
  void ServiceExecute() override {
    events.push_back("execute");
    if (signal_self) {
      kill(getpid(), SIGTERM);  // a stop request in the middle of the work
      // Gives the signal time to be noted before StopRequested is asked. Were ServiceStop called
      // during the work, its "stop" would land in events before "saw-stop".
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      events.push_back(StopRequested() ? "saw-stop" : "no-stop");
    }
    if (throw_text) throw std::runtime_error(throw_text);
  }
  std::vector<std::string> events;
  bool signal_self = false;
  const char* throw_text = nullptr;
};

// argv points into the strings of args, which live as long as this call. The closing null is not
// counted: {"INSTALL", "SILENT"} makes four entries and an argc of 3.
int RunApp(RecordingService& s, std::vector<std::string> args) {
  std::vector<char*> argv{const_cast<char*>("vtx-test")};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunServiceApplication(static_cast<int>(argv.size() - 1), argv.data(), s, "Test");
}

class ServiceInstall : public ::testing::Test {
 protected:
  // units_ is already built when SetUp runs, and the variable must be set before the first RunApp,
  // which writes the unit file.
  void SetUp() override { setenv("VTX_SYSTEMD_UNIT_DIR", units_.path().c_str(), 1); }
  void TearDown() override { unsetenv("VTX_SYSTEMD_UNIT_DIR"); }
  ScopedStateDir state_;
  TempDir units_;
};

TEST_F(ServiceInstall, InstallRecordsDefinitionAndUnitUninstallRemovesBoth) {
  RecordingService s;
  // Nothing is uninstalled between the rounds, so from the second spelling on this also shows that
  // installing over an existing service succeeds.
  for (const char* spelling : {"INSTALL", "/install", "-Install", "--INSTALL"}) {
    SCOPED_TRACE(spelling);
    ASSERT_EQ(RunApp(s, {spelling, "SILENT"}), 0);
    Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\System\\CurrentControlSet\\Services\\VTXTest"));
    EXPECT_EQ(reg.GetDataType("ImagePath"), RegDataType::ExpandString);
    EXPECT_FALSE(reg.ReadString("ImagePath").empty());
    EXPECT_EQ(reg.ReadString("DisplayName"), "Vantorix Test Service");
    EXPECT_EQ(reg.ReadInteger("Start"), 2);
    EXPECT_EQ(reg.ReadInteger("Type"), 0x10);
    std::string unit = ReadFileOrEmpty(units_.File("VTXTest.service"));
    EXPECT_NE(unit.find("Type=oneshot\n"), std::string::npos);
    // The unit names the state folder, so that a service started by systemd uses the same one as
    // the program that installed it.
    EXPECT_NE(unit.find("Environment=VTX_STATE_DIR=" + state_.path() + "\n"), std::string::npos);
  }
  EXPECT_TRUE(s.events.empty()) << "installing must not run the service";

  ASSERT_EQ(RunApp(s, {"UNINSTALL", "SILENT"}), 0);
  Registry reg;
  EXPECT_FALSE(reg.KeyExists("\\System\\CurrentControlSet\\Services\\VTXTest"));
  EXPECT_TRUE(ReadFileOrEmpty(units_.File("VTXTest.service")).empty());
  EXPECT_EQ(RunApp(s, {"UNINSTALL"}), 1) << "nothing left to uninstall";
}

TEST_F(ServiceInstall, UnknownSwitchRunsNothing) {
  RecordingService s;
  EXPECT_EQ(RunApp(s, {"REINSTALL"}), 1);
  EXPECT_TRUE(s.events.empty());
}

// A running service holds its lock in the state folder: each test has its own.
class ServiceRun : public ::testing::Test {
 protected:
  ScopedStateDir state_;
};

TEST_F(ServiceRun, StartsExecutesAndStopsBySelf) {
  RecordingService s;
  EXPECT_EQ(RunApp(s, {}), 0);
  // There is no "stop" here: ServiceStop is not called when the work ends by itself.
  EXPECT_EQ(s.events, (std::vector<std::string>{"start", "execute"}));
}

TEST_F(ServiceRun, StopRequestWaitsForTheWorkToEnd) {
  RecordingService s;
  s.signal_self = true;
  EXPECT_EQ(RunApp(s, {}), 0);
  // ServiceStop comes last, after ServiceExecute has seen the request and returned.
  EXPECT_EQ(s.events, (std::vector<std::string>{"start", "execute", "saw-stop", "stop"}));
}

TEST_F(ServiceRun, ExceptionInExecuteFailsTheService) {
  RecordingService s;
  s.throw_text = "boom";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunApp(s, {}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Service failed on execute: boom\n");
}

}  // namespace
}  // namespace vtx::platform
