// One process writes the keep-alive values ten thousand times while another
// reads them: every read must parse, no value may go backwards, and no read
// may mix two reports.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vtx::platform {
namespace {

using vtx::testing::ProgramPath;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::TempDir;

constexpr int kReports = 10000;

// Waits for pid for up to seconds; kills it when it is late.  The exit
// status, or -1 when it did not exit normally.
int WaitFor(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RegistryTwoProcesses, ReaderSeesOnlyWholeReportsMovingForward) {
  TempDir dir;
  std::string hive = dir.File("registry/HKLM.reg");
  std::string program = ProgramPath("hive_stress");
  std::string count = std::to_string(kReports);

  // The reader runs in the background, its output into files.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, dir.File("reader.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, dir.File("reader.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {program.data(), const_cast<char*>("read"), hive.data(), count.data(),
                             nullptr};
  pid_t reader = 0;
  ASSERT_EQ(posix_spawn(&reader, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  vtx::testing::ProgramResult writer =
      vtx::testing::RunProgram(program, {"write", hive, count}, {}, "", 600);
  int reader_status = WaitFor(reader, 60);

  EXPECT_EQ(writer.exit_status, 0) << writer.err;
  EXPECT_EQ(reader_status, 0) << ReadFileOrEmpty(dir.File("reader.err"));
  long reads = 0, changes = 0;
  std::string out = ReadFileOrEmpty(dir.File("reader.out"));
  ASSERT_EQ(std::sscanf(out.c_str(), "reads %ld changes %ld", &reads, &changes), 2) << out;
  EXPECT_GT(changes, 10) << "the reader must have run while the writer wrote";
}

}  // namespace
}  // namespace vtx::platform
