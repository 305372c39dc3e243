#include "tests/platform/service_manager/process_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/service_manager/run_files.h"
#include "tests/support/run_program.h"

namespace vtx::platform {
namespace {

// Field n (from 3, counted after the command name) of /proc/PID/stat.
pid_t StatField(pid_t pid, int n) {
  // A pid that no longer exists leaves the stream unopened and the text empty, so no parenthesis
  // is found and the result is -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself hold spaces and parentheses, so the last ')' is the one sure end
  // of it.
  size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(paren + 1));
  std::string field;
  // Reading starts at field 3: for n = 4 the loop reads the state, then the parent pid, and keeps
  // the last.
  for (int i = 3; i <= n; ++i) fields >> field;
  return static_cast<pid_t>(std::stol(field));
}

}  // namespace

Bystander::Bystander() {
  pid_ = fork();
  if (pid_ == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit keeps the child from running the test program's own exit
    // handlers.
    _exit(127);
  }
}

Bystander::~Bystander() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Reaps the killed child so that no zombie stays behind.
    waitpid(pid_, nullptr, 0);
  }
}

bool Bystander::Alive() const {
  // waitpid gives 0 while the child runs. Once it has ended, the first call reaps it and returns
  // its pid and later calls return -1, so the answer stays false.
  return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

bool ProcessGone(pid_t pid) {
  return !ProcessStartTicks(pid).has_value();
}
pid_t SessionOf(pid_t pid) {
  return StatField(pid, 6);
}
pid_t ParentOf(pid_t pid) {
  return StatField(pid, 4);
}

void StandInTest::SetUp() {
  // Must come before the install, which runs as a separate program and takes its environment from
  // here.
  setenv("VTX_SYSTEMD_UNIT_DIR", units_.path().c_str(), 1);
  auto installed =
      vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-standin-service"), {"INSTALL"});
  ASSERT_EQ(installed.exit_status, 0) << installed.err;
  manager_ = MakeLocalServiceManager();
  std::string error;
  service_ = manager_->OpenService(kStandIn, &error);
  ASSERT_TRUE(service_) << error;
}

void StandInTest::TearDown() {
  // Services run detached: one left behind would outlive the test.  One
  // still starting is waited for, then whatever holds the lock is killed.
  if (service_) {
    ServiceStatusProcess status = Query();
    // Bounded at 500 rounds of 10 ms, about 5 s.
    for (int i = 0; i < 500 && status.state == ServiceState::kStartPending; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      status = Query();
    }
    std::string error;
    if (status.state == ServiceState::kRunning) {
      if (auto process = manager_->OpenProcess(*service_, status.process_id, &error)) {
        manager_->TerminateProcess(*process, 0, &error);
      }
    }
  }
  // Variables set by one test would otherwise reach the services of the next.
  for (const char* name : {"VTX_STANDIN_WAIT_FOR", "VTX_STANDIN_RUN_MS", "VTX_STANDIN_FATAL",
                           "VTX_STANDIN_NO_PAUSE", "VTX_SYSTEMD_UNIT_DIR"}) {
    unsetenv(name);
  }
}

ServiceStatusProcess StandInTest::Query() {
  ServiceStatusProcess status;
  std::string error;
  EXPECT_TRUE(manager_->QueryServiceStatusEx(*service_, &status, &error)) << error;
  return status;
}

ServiceStatusProcess StandInTest::WaitForState(ServiceState state, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  ServiceStatusProcess status = Query();
  // A timeout is not reported as such, so callers must compare the returned state themselves.
  while (status.state != state && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = Query();
  }
  return status;
}

pid_t StandInTest::StartByHand() {
  std::string program = vtx::testing::ProgramPath("vtx-standin-service");
  // The caller has to reap this child; the fixture keeps no record of it.
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

}  // namespace vtx::platform
