// What a service run leaves in the run folder for the status query: the exit
// code of a run that ends the process from inside its work, and the record
// of a pause.  Runs that end the process run in a forked child.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/service/service.h"
#include "platform/service/service_exit.h"
#include "tests/platform/service/planted_files.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using namespace std::chrono_literals;
using vtx::testing::HangGuard;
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

class ScriptedService final : public Service {
 public:
  explicit ScriptedService(std::function<void()> work)
      : Service({.name = "VTXTest", .display_name = "Vantorix Test Service"}),
        work_(std::move(work)) {}
  void ServiceExecute() override { work_(); }

 private:
  std::function<void()> work_;
};

int RunApp(Service& s) {
  char name[] = "vtx-test";
  char* argv[] = {name, nullptr};
  return RunServiceApplication(1, argv, s, "Test");
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class RunRecord : public ::testing::Test {
 protected:
  std::string RunFile(const std::string& suffix) const {
    return state_.path() + "/run/VTXTest" + suffix;
  }
  // Runs body in a child process and returns its exit status (-1 when it
  // did not exit).
  static int InChild(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(100);  // the body was to end the process
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  ScopedStateDir state_;
  TempDir outside_;  // where planted links point
};

// ---- Ending the process from inside the work ----

enum class Where { kInTheWork, kNotAService, kAfterTheRun };

struct ExitCase {
  const char* name;
  Where where;
  int code;
  std::string exit_file;  // NAME.exit afterwards
};
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class ExitProcess : public RunRecord, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitProcess, RecordsTheFullCodeOnlyWhileTheServiceRuns) {
  const ExitCase& c = GetParam();
  const std::string outside = outside_.File("target");
  WriteFile(outside, "outside\n");
  int status = InChild([&] {
    if (c.where == Where::kNotAService) ExitServiceProcess(c.code);
    // A link where the record's temporary file goes must not be followed.
    std::filesystem::create_directories(state_.path() + "/run");
    std::string temp = RunFile(".exit.tmp." + std::to_string(getpid()));
    if (symlink(outside.c_str(), temp.c_str()) != 0) _exit(101);
    ScriptedService service([&] {
      if (c.where == Where::kInTheWork) ExitServiceProcess(c.code);
    });
    RunApp(service);
    ExitServiceProcess(c.code);
  });
  EXPECT_EQ(status, c.code & 0xFF);
  EXPECT_EQ(ReadFileOrEmpty(RunFile(".exit")), c.exit_file);
  EXPECT_FALSE(Exists(RunFile(".pid")));
  EXPECT_EQ(ReadFileOrEmpty(outside), "outside\n");
}

INSTANTIATE_TEST_SUITE_P(
    Service, ExitProcess,
    ::testing::Values(ExitCase{"FatalCode", Where::kInTheWork, -2030, "-2030\n"},
                      ExitCase{"LowestCode", Where::kInTheWork, INT_MIN, "-2147483648\n"},
                      ExitCase{"PositiveCode", Where::kInTheWork, 226, "226\n"},
                      ExitCase{"ZeroCode", Where::kInTheWork, 0, "0\n"},
                      ExitCase{"NotAService", Where::kNotAService, -2000, ""},
                      ExitCase{"AfterTheRunEnded", Where::kAfterTheRun, -7, "0\n"}),
    [](const ::testing::TestParamInfo<ExitCase>& c) { return std::string(c.param.name); });

TEST_F(RunRecord, ExitRecordReplacesALinkWithoutFollowingIt) {
  const std::string outside = outside_.File("target");
  WriteFile(outside, "outside\n");
  int status = InChild([&] {
    ScriptedService service([&] {
      // Planted after the run began (which removes a stale record).
      if (symlink(outside.c_str(), RunFile(".exit").c_str()) != 0) _exit(101);
      ExitServiceProcess(-2039);
    });
    RunApp(service);
  });
  EXPECT_EQ(status, -2039 & 0xFF);
  EXPECT_FALSE(IsLink(RunFile(".exit")));
  EXPECT_EQ(ReadFileOrEmpty(RunFile(".exit")), "-2039\n");
  EXPECT_EQ(ReadFileOrEmpty(outside), "outside\n");
}

// ---- The paused record ----

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST_F(RunRecord, PauseIsRecordedUntilContinueAndNeverOutlivesTheRun) {
  std::filesystem::create_directories(state_.path() + "/run");
  const std::string paused = RunFile(".paused");
  WriteFile(paused, "");  // left by a run that was killed while paused
  const std::string outside = outside_.File("target");
  WriteFile(outside, "outside\n");
  std::vector<std::string> seen;  // written by the service thread only
  auto regular = [&] {
    struct stat st;
    return lstat(paused.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  ScriptedService service([&] {
    seen.push_back(Exists(paused) ? "stale record" : "no record");
    if (symlink(outside.c_str(), paused.c_str()) != 0) return;
    kill(getpid(), SIGUSR1);
    if (!WaitUntil(regular)) return;
    struct stat st;
    lstat(paused.c_str(), &st);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    seen.push_back(std::string("paused, mode ") + mode);
    kill(getpid(), SIGUSR2);
    if (!WaitUntil([&] { return !Exists(paused); })) return;
    seen.push_back("continued");
    kill(getpid(), SIGUSR1);  // and the run ends while paused
    if (WaitUntil(regular)) seen.push_back("paused");
  });
  mode_t old_mask = umask(077);  // the record's mode is explicit, not the umask's
  EXPECT_EQ(RunApp(service), 0);
  umask(old_mask);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"no record", "paused, mode 644", "continued", "paused"}));
  EXPECT_FALSE(Exists(paused));
  EXPECT_EQ(ReadFileOrEmpty(outside), "outside\n");
}

// ---- The run's own files ----

TEST_F(RunRecord, FilesGetExactModesAndAPlantedTemporaryIsNotWaitedOn) {
  HangGuard guard;
  std::filesystem::create_directories(state_.path() + "/run");
  const std::string outside = outside_.File("target");
  // Where the pid file's temporary would go if its name could be guessed.
  const std::string fifo = RunFile(".pid.tmp." + std::to_string(getpid()));
  Plant(Planted::kFifo, fifo, outside);
  std::vector<std::string> seen;
  ScriptedService service([&] {
    seen.push_back(ReadFileOrEmpty(RunFile(".pid")));
    for (const char* suffix : {".lock", ".pid"})
      seen.push_back(std::to_string(ModeOf(RunFile(suffix))));
  });
  {
    ScopedUmask umask(0000);
    EXPECT_EQ(RunApp(service), 0);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(getpid()) + "\n", "420", "420"}))
      << "pid file, then modes 0644";
  EXPECT_EQ(ModeOf(RunFile(".exit")), 0644);
  EXPECT_TRUE(StillPlanted(Planted::kFifo, fifo));
}

TEST_F(RunRecord, LockThatIsNotAFileStopsTheRunWithItsName) {
  HangGuard guard;
  const std::string outside = outside_.File("target");
  WriteFile(outside, "outside\n");
  for (Planted p :
       {Planted::kLinkToFile, Planted::kDanglingLink, Planted::kFifo, Planted::kFolder}) {
    SCOPED_TRACE(PlantedName(p));
    ScopedStateDir state;  // a lock path of its own: a taken lock stays taken
    std::filesystem::create_directories(state.path() + "/run");
    const std::string lock = state.path() + "/run/VTXTest.lock";
    Plant(p, lock, outside);
    bool ran = false;
    ScriptedService service([&] { ran = true; });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunApp(service), 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("VTXTest: cannot open " + lock + ": ", 0), 0u) << err;
    EXPECT_FALSE(ran);
    EXPECT_TRUE(StillPlanted(p, lock));
    EXPECT_EQ(ReadFileOrEmpty(outside), "outside\n");
  }
}

}  // namespace
}  // namespace vtx::platform
