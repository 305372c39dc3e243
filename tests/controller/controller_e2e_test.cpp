// The controller program against a real stand-in engine service, both run
// as real processes in a scratch state folder.  The test build of the
// controller runs its waits 100 times faster (VTX_TEST_TIME_SCALE), so a
// two-minute watch time-out is 1.2 s and the keep-alive limit 1.8 s.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/keepalive.h"
#include "platform/datetime/datetime.h"
#include "platform/registry/registry.h"
#include "platform/service_manager/service_manager.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

// The tests start the controller in the background, wait for lines in its log, stop it with
// SIGTERM and then check what became of the engine through the log, the registry and the service
// manager. SetUp must come first, since it installs the test engine as a service and stores the
// log path and the time-out. The engine's behaviour (quick, fresh or hang) and its duration are
// chosen by environment variables given to the controller. A background program gets a copy of
// this process's environment with such entries replaced.
extern char** environ;

namespace vtx::controller {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::ServiceState;

// A program started in the background with extra environment entries, its
// output in a file.
class Background {
 public:
  // Starts the program at once. If that fails, pid_ stays -1 and the destructor has nothing to
  // end.
  Background(const std::string& program, const std::map<std::string, std::string>& env,
             const std::string& output) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      // An inherited entry gives way to one of the same name in env. With VTX_TEST_ENGINE in env,
      // an inherited "VTX_TEST_ENGINE=quick" is cut at the '=' and skipped, so the child never
      // sees two values for one name.
      if (!env.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
    }
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // The pointers lead into the strings of entries, so they are taken only once that vector is
    // complete. A later push_back could move the strings and leave the pointers dangling.
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: stdout is opened on the file first, then stderr
    // becomes a copy of it, so both streams land in one file. O_APPEND keeps what an earlier run
    // wrote there.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Background() {
    // Both conditions matter. kill() with -1 would signal every process this user may reach, and
    // the number of a program already waited for may since belong to another process.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      // SIGKILL can't be ignored, so this wait ends soon; it also keeps a zombie from staying
      // behind.
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The exit status once the program has ended within limit; -1 otherwise.
  int WaitExit(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    for (;;) {
      int status = 0;
      // With WNOHANG the call returns 0 while the program still runs. It comes before the clock
      // check, so even a limit of zero gets one look.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Death by signal is reported as in a shell: SIGKILL is 9 and gives 137, which can't be
        // confused with the -1 for a program still running.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Tests the condition before the clock, so one that already holds succeeds at once. The limit is
// checked only between calls, and a slow condition can overrun it.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class ControllerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the first child starts, because the installer and the controller receive it by
    // inheriting this environment.
    setenv("VTX_SYSTEMD_UNIT_DIR", units_.path().c_str(), 1);  // never the host's units
    auto installed = vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-test-engine"),
                                              {"INSTALL", "SILENT"});
    ASSERT_EQ(installed.exit_status, 0) << installed.err;
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString("Engine_Log", LogPath());
    reg.WriteInteger("Engine_TimeOut", 2);
    reg.CloseKey();
  }
  // By now the test body has returned and destroyed its controller, which therefore can't start
  // another engine behind this clean-up. The scratch folders still exist, as the fixture's members
  // are destroyed later.
  void TearDown() override {
    // An engine left running is ours (it holds this state folder's lock).
    std::string error;
    auto scm = platform::MakeLocalServiceManager();
    if (auto service = scm->OpenService("VTXEngine", &error)) {
      platform::ServiceStatusProcess status;
      // A missing service or a failed query just skips the step, since a test may end with no
      // engine running.
      if (scm->QueryServiceStatusEx(*service, &status, &error) &&
          status.state == ServiceState::kRunning) {
        if (auto process = scm->OpenProcess(*service, status.process_id, &error)) {
          scm->TerminateProcess(*process, -1, &error);
        }
      }
    }
    unsetenv("VTX_SYSTEMD_UNIT_DIR");
  }

  std::string LogPath() const { return state_.path() + "/controller.log"; }
  std::string Log() const { return vtx::testing::ReadFileOrEmpty(LogPath()); }
  // The text must reach the end of a log line but may begin in the middle of one. A mere prefix of
  // a longer line does not count.
  bool Logged(const std::string& line) const {
    return Log().find(line + "\r\n") != std::string::npos;
  }
  // Lines in this order, others between them allowed.
  void ExpectInOrder(const std::vector<std::string>& lines) const {
    std::string log = Log();
    size_t at = 0;
    for (const auto& line : lines) {
      // The search resumes behind the previous match, so text listed twice must occur twice in the
      // log.
      size_t found = log.find(line, at);
      ASSERT_NE(found, std::string::npos)
          << "missing \"" << line << "\" after offset " << at << " in the log:\n"
          << log;
      at = found + line.size();
    }
  }

  // The caller owns the controller. Dropping the pointer kills it if it has not been stopped.
  std::unique_ptr<Background> StartController(const std::string& engine_mode, int engine_ms) {
    return std::make_unique<Background>(vtx::testing::ProgramPath("vtx-controller-fast"),
                                        std::map<std::string, std::string>{
                                            {"VTX_TEST_TIME_SCALE", "100"},
                                            {"VTX_TEST_ENGINE", engine_mode},
                                            {"VTX_TEST_ENGINE_MS", std::to_string(engine_ms)},
                                        },
                                        ControllerOutput());
  }
  // Stops the controller as an administrator would and checks that it ends
  // at once.
  void StopController(Background& controller) {
    ASSERT_EQ(kill(controller.pid(), SIGTERM), 0);
    auto begin = Clock::now();
    // A status of 0 means that the controller handled SIGTERM and left by itself; dying from the
    // signal would give 143. The 3 s only bound the wait, while the next check demands less than 1
    // s.
    EXPECT_EQ(controller.WaitExit(3s), 0);
    EXPECT_LT(Clock::now() - begin, 1s);
    // Nothing to say on a normal run (a sanitizer's report would be here).
    EXPECT_EQ(vtx::testing::ReadFileOrEmpty(ControllerOutput()), "");
    EXPECT_EQ(vtx::testing::ReadFileOrEmpty(state_.path() + "/run/VTXEngine.out"), "");
  }
  std::string ControllerOutput() const { return state_.path() + "/controller.out"; }
  // Opens the service anew on each call, so it can be polled for a change of state.
  platform::ServiceStatusProcess EngineStatus() {
    std::string error;
    auto scm = platform::MakeLocalServiceManager();
    auto service = scm->OpenService("VTXEngine", &error);
    platform::ServiceStatusProcess status;
    // No test expects this state, so a failed lookup can't pass for a stopped or a running engine.
    status.state = ServiceState::kStopPending;  // "unknown"
    if (service) scm->QueryServiceStatusEx(*service, &status, &error);
    return status;
  }
  // Gives -100 while the key or the value does not exist yet, so a test can poll it before the
  // engine's first report. The type is checked first, which keeps a missing value from being read
  // as 0, the step of a finished run.
  int32_t EngineStep() {
    platform::Registry reg;
    if (!reg.OpenKeyReadOnly(common::kServiceKey) ||
        reg.GetDataType(common::kEngineStep) != platform::RegDataType::Integer) {
      return -100;
    }
    return reg.ReadInteger(common::kEngineStep);
  }

  vtx::testing::ScopedStateDir state_;
  vtx::testing::TempDir units_;
};

const char kTerminating[] = "Terminating the Vantorix Engine process, because it's non-responding";

TEST_F(ControllerProgram, QuickEngineIsStartedAndLeftToFinish) {
  auto controller = StartController("quick", 300);
  ASSERT_TRUE(WaitFor([&] { return Logged(" --- "); }, 15s)) << Log();
  // The announced 5 minutes are 3 s at this speed, so a stop right after the first pass falls into
  // the pause before the next one.
  StopController(*controller);
  ExpectInOrder({"---", "\r\nEngine time out (minutes): 2\r\n", "The engine is running\r\n",
                 "Scanning Engine Stopped\r\n", "Time to next scan: 5 minutes from now (",
                 ")\r\n --- \r\n"});
  EXPECT_FALSE(Logged(kTerminating));
  EXPECT_EQ(EngineStep(), 0);  // the engine finished its run
  platform::ServiceStatusProcess status = EngineStatus();
  EXPECT_EQ(status.state, ServiceState::kStopped);
  EXPECT_TRUE(status.exit_code_known);
  EXPECT_EQ(status.exit_code, 0);
}

TEST_F(ControllerProgram, EngineThatKeepsReportingOutlivesTheTimeOut) {
  // Past the first expiry (13 polls, 1.3 s or a little more), short of the
  // second (2.6 s at the earliest).
  auto controller = StartController("fresh", 2500);
  ASSERT_TRUE(WaitFor([&] { return Logged(" --- "); }, 20s)) << Log();
  StopController(*controller);
  // Shows at least one expiry that the engine survived. Other lines may lie between these, so the
  // absence of a termination is checked on its own below.
  ExpectInOrder({"The engine is running\r\n", "Time out! Checking keep-alive signal\r\n",
                 "Still alive. Waiting\r\n", "Scanning Engine Stopped\r\n", " --- \r\n"});
  EXPECT_FALSE(Logged(kTerminating));
  EXPECT_EQ(EngineStep(), 0);
}

TEST_F(ControllerProgram, HungEngineIsTerminated) {
  auto controller = StartController("hang", 0);
  ASSERT_TRUE(WaitFor([&] { return Logged(" --- "); }, 20s)) << Log();
  StopController(*controller);
  // The first expiry, at about 1.3 s, can still find the last report within the 1.8 s keep-alive
  // limit. The termination may thus belong to a later expiry, which the gaps allowed between lines
  // permit.
  ExpectInOrder({"The engine is running\r\n", "Time out! Checking keep-alive signal\r\n",
                 std::string(kTerminating) + "\r\n", "Vantorix Engine terminated\r\n",
                 "Scanning Engine Stopped\r\n", " --- \r\n"});
  EXPECT_EQ(EngineStep(), 1);  // its last report, from before it hung
  platform::ServiceStatusProcess status = EngineStatus();
  EXPECT_EQ(status.state, ServiceState::kStopped);
  EXPECT_TRUE(status.exit_code_known);
  // Tells the controller's termination apart from a finished run, which ends with 0, and from the
  // -1 that TearDown uses.
  EXPECT_EQ(status.exit_code, -999);
}

TEST_F(ControllerProgram, HungEngineStartedByHandIsTerminatedByTheFirstPass) {
  Background by_hand(vtx::testing::ProgramPath("vtx-test-engine"), {{"VTX_TEST_ENGINE", "hang"}},
                     state_.path() + "/by-hand.out");
  // The engine has to report before its stamp is set back below; a report arriving afterwards
  // would make it look alive again.
  ASSERT_TRUE(WaitFor([&] { return EngineStep() == 1; }, 10s));  // it reported, then hung
  ASSERT_EQ(EngineStatus().state, ServiceState::kRunning);
  {
    platform::Registry reg;  // its stamp is an hour old when the controller comes
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    // Date values count in days, so 1.0 / 24 is one hour. That is far beyond the keep-alive limit,
    // whether scaled (1.8 s) or not (3 minutes).
    auto stamp = common::EncodeEngineTime(platform::Now() - 1.0 / 24);
    reg.WriteBinaryData(common::kEngineTime, stamp.data(), stamp.size());
    reg.CloseKey();
  }
  auto controller = StartController("quick", 100);
  // The engine is a child of this test, not of the controller, so only this wait can collect it.
  // The status 137 shows that it was killed and did not finish.
  EXPECT_EQ(by_hand.WaitExit(10s), 128 + SIGKILL);
  // The next pass (3 s later) starts an engine of its own and watches it.
  ASSERT_TRUE(WaitFor([&] { return Logged(" --- "); }, 20s)) << Log();
  StopController(*controller);
  // The start command is expected to fail while the hand-started engine is up, yet the pass must
  // go on to check that engine. The "---" after the termination belongs to a new pass.
  ExpectInOrder({"\r\nFailed to send start command to Vantorix Engine\r\n",
                 "Time out! Checking keep-alive signal\r\n", std::string(kTerminating) + "\r\n",
                 "Vantorix Engine terminated\r\n", "---", "The engine is running\r\n",
                 "Scanning Engine Stopped\r\n", " --- \r\n"});
  std::string log = Log();
  // First and last occurrence are the same, so exactly one pass reached its closing line: the
  // second.
  EXPECT_EQ(log.find(" --- "), log.rfind(" --- ")) << "the first pass ended early:\n" << log;
  EXPECT_EQ(EngineStep(), 0);  // the controller's engine finished its run
  EXPECT_EQ(EngineStatus().exit_code, 0);
}

TEST_F(ControllerProgram, StopEndsTheControllerWhileTheEngineGoesOn) {
  auto controller = StartController("fresh", 2500);
  ASSERT_TRUE(WaitFor([&] { return Logged("The engine is running"); }, 15s)) << Log();
  StopController(*controller);
  // Read right after the controller has gone, while the engine still has part of its 2.5 s to run.
  platform::ServiceStatusProcess status = EngineStatus();
  EXPECT_EQ(status.state, ServiceState::kRunning);
  EXPECT_TRUE(WaitFor([&] { return EngineStatus().state == ServiceState::kStopped; }, 10s));
  EXPECT_EQ(EngineStep(), 0);  // it finished on its own
  EXPECT_EQ(EngineStatus().exit_code, 0);
  EXPECT_FALSE(Logged("Scanning Engine Stopped"));  // the watch was abandoned
}

TEST_F(ControllerProgram, PauseAndContinueHoldAndResumeThePasses) {
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteInteger("Engine_Sleep", 1);  // 600 ms between passes
    reg.CloseKey();
  }
  // Counts finished passes by their closing line, so a pass still under way is not included.
  auto passes = [this] {
    std::string log = Log();
    int n = 0;
    for (size_t at = log.find(" --- \r\n"); at != std::string::npos;
         at = log.find(" --- \r\n", at + 1))
      ++n;
    return n;
  };
  // Installed, so that vtx-service knows it; it still runs by hand.
  auto installed = vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-controller-fast"),
                                            {"INSTALL", "SILENT"});
  ASSERT_EQ(installed.exit_status, 0) << installed.err;
  auto tool = [](const std::string& command) {
    return vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-service"),
                                    {command, "VtxController"});
  };
  // Polls, because a command to the service may return before the controller shows its new state.
  auto state_shown = [&](const std::string& state) {
    return WaitFor([&] { return tool("query").out.find(state) != std::string::npos; }, 5s);
  };
  auto controller = StartController("quick", 100);
  ASSERT_TRUE(WaitFor([&] { return passes() >= 1; }, 15s)) << Log();
  EXPECT_TRUE(state_shown("STATE              : 4  RUNNING\n"));
  ASSERT_EQ(tool("pause").exit_status, 0);
  EXPECT_TRUE(state_shown("STATE              : 7  PAUSED\n")) << tool("query").out;
  std::this_thread::sleep_for(400ms);  // a pass under way may still end
  // Taken only after the grace period, so a pass that was ending when the pause came is part of
  // the count.
  int held = passes();
  std::this_thread::sleep_for(1500ms);  // two pauses and more
  EXPECT_EQ(passes(), held);
  // The paused controller must still be the process started above, not one that ended and was
  // replaced.
  EXPECT_NE(tool("query").out.find("PID                : " + std::to_string(controller->pid())),
            std::string::npos);
  ASSERT_EQ(tool("continue").exit_status, 0);
  EXPECT_TRUE(state_shown("STATE              : 4  RUNNING\n")) << tool("query").out;
  // Compared with the held count, so it takes a pass completed after the continue to satisfy it.
  EXPECT_TRUE(WaitFor([&] { return passes() > held; }, 5s));
  StopController(*controller);
}

}  // namespace
}  // namespace vtx::controller
