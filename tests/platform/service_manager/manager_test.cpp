// The local service manager against real processes of the stand-in service.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/service_manager/run_files.h"
#include "platform/service_manager/service_control.h"
#include "tests/platform/service/planted_files.h"
#include "tests/platform/service_manager/process_fixture.h"
#include "tests/support/run_program.h"

namespace vtx::platform {
namespace {

using vtx::testing::HangGuard;
using vtx::testing::ModeOf;
using vtx::testing::Plant;
using vtx::testing::Planted;
using vtx::testing::PlantedName;
using vtx::testing::ProgramPath;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::RunProgram;
using vtx::testing::ScopedUmask;
using vtx::testing::StillPlanted;
using vtx::testing::WriteFile;

using ServiceManagerTest = StandInTest;

TEST_F(ServiceManagerTest, OpenServiceNeedsADefinition) {
  std::string error;
  EXPECT_FALSE(manager_->OpenService("VTXMissing", &error));
  EXPECT_EQ(error, "The specified service does not exist as an installed service");
  // The name becomes part of a registry path and of file names in the run folder, so an empty
  // name, a parent folder or one with a separator is refused before it can lead elsewhere.
  for (const char* bad : {"", "..", "a/b", "a\\b"}) {
    EXPECT_FALSE(manager_->OpenService(bad, &error)) << bad;
  }
}

TEST_F(ServiceManagerTest, InstalledServiceThatNeverRanIsStopped) {
  ServiceStatusProcess status = Query();
  EXPECT_EQ(status.state, ServiceState::kStopped);
  EXPECT_EQ(status.process_id, 0u);
  // Without any record the exit code is unknown, which is not the same as a known 0.
  EXPECT_FALSE(status.exit_code_known);
}

TEST_F(ServiceManagerTest, StartIsPendingUntilTheLockThenRunsToItsEnd) {
  std::string go = state_.path() + "/go";
  // Both variables must be set before StartService, because the new process inherits them.
  setenv("VTX_STANDIN_WAIT_FOR", go.c_str(), 1);
  setenv("VTX_STANDIN_RUN_MS", "300", 1);
  std::string error;
  ASSERT_TRUE(manager_->StartService(*service_, &error)) << error;
  ServiceStatusProcess pending = Query();
  ASSERT_EQ(pending.state, ServiceState::kStartPending);
  ASSERT_GT(pending.process_id, 0u);

  EXPECT_FALSE(manager_->StartService(*service_, &error)) << "a start is pending";
  EXPECT_NE(error.find("already starting"), std::string::npos) << error;
  WriteFile(go, "");

  ServiceStatusProcess running = WaitForState(ServiceState::kRunning);
  ASSERT_EQ(running.state, ServiceState::kRunning);
  // The pid is the same in both states, so the one reported while pending was already that of the
  // service and not of some helper in between.
  EXPECT_EQ(running.process_id, pending.process_id);
  EXPECT_EQ(ReadFileOrEmpty(RunFile(".pid")), std::to_string(running.process_id) + "\n");
  EXPECT_FALSE(manager_->StartService(*service_, &error)) << "it runs";
  EXPECT_EQ(error, "An instance of the service is already running (pid " +
                       std::to_string(running.process_id) + ")");

  ServiceStatusProcess stopped = WaitForState(ServiceState::kStopped);
  EXPECT_EQ(stopped.state, ServiceState::kStopped);
  EXPECT_TRUE(stopped.exit_code_known);
  EXPECT_EQ(stopped.exit_code, 0);
  EXPECT_EQ(ReadFileOrEmpty(RunFile(".pid")), "") << "removed at a normal end";
}

TEST_F(ServiceManagerTest, StartedServiceOutlivesItsStarterInASessionOfItsOwn) {
  // Long enough for the service to be still at work when its starter has been killed and the
  // checks follow.
  setenv("VTX_STANDIN_RUN_MS", "3000", 1);
  // The starter runs in a process group of its own, which is then killed
  // as a whole, as when the controller's service is ended.
  int report[2];
  // The pipe tells the test that the start is done; killing the starter any earlier could end it
  // in the middle of StartService.
  ASSERT_EQ(pipe(report), 0);
  pid_t starter = fork();
  if (starter == 0) {
    // The new group takes the starter's pid as its id, and kill(-starter) below relies on that.
    // The session stays that of the test.
    setpgid(0, 0);
    std::string error;
    char ok = manager_->StartService(*service_, &error) ? 'y' : 'n';
    if (write(report[1], &ok, 1) != 1) _exit(1);
    // Keeps the starter alive until it is killed along with its group.
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a starter that dies without writing makes read
  // return 0 instead of waiting for ever.
  close(report[1]);
  char ok = 0;
  ASSERT_EQ(read(report[0], &ok, 1), 1);
  close(report[0]);
  ASSERT_EQ(ok, 'y');
  // A negative pid signals the whole group. A service that had stayed in it would die here too,
  // and the wait for kRunning below would fail.
  kill(-starter, SIGKILL);
  waitpid(starter, nullptr, 0);

  ServiceStatusProcess running = WaitForState(ServiceState::kRunning);
  ASSERT_EQ(running.state, ServiceState::kRunning);
  pid_t pid = static_cast<pid_t>(running.process_id);
  // The starter shared the test's session, so a session other than the test's is also not the
  // starter's.
  EXPECT_NE(SessionOf(pid), getsid(0));
  EXPECT_NE(ParentOf(pid), starter);
  EXPECT_NE(ParentOf(pid), getpid());
}

TEST_F(ServiceManagerTest, ServiceStartedByHandCountsAsRunning) {
  setenv("VTX_STANDIN_RUN_MS", "3000", 1);
  // Started without the manager, so no start was requested from it; the query still finds the
  // process and its pid.
  pid_t by_hand = StartByHand();
  ServiceStatusProcess running = WaitForState(ServiceState::kRunning);
  ASSERT_EQ(running.state, ServiceState::kRunning);
  EXPECT_EQ(running.process_id, static_cast<uint32_t>(by_hand));

  std::string error;
  EXPECT_FALSE(manager_->StartService(*service_, &error));
  // A second copy started by hand is refused as well, by the service program itself, and its
  // message names the pid of the first.
  auto second = RunProgram(ProgramPath("vtx-standin-service"), {});
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.err,
            "VTXStandIn: the service is already running (pid " + std::to_string(by_hand) + ")\n");

  auto process = manager_->OpenProcess(*service_, running.process_id, &error);
  ASSERT_TRUE(process) << error;
  ASSERT_TRUE(manager_->TerminateProcess(*process, -999, &error)) << error;
  int wait_status = 0;
  // This process is a child of the test, which has to reap it. Its wait status shows SIGKILL: the
  // -999 is not something the process itself could have returned.
  ASSERT_EQ(waitpid(by_hand, &wait_status, 0), by_hand);
  EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL);
}

// The exit code passed to TerminateProcess has to reach later queries through a record, because a
// killed process leaves no exit status of its own choosing.
TEST_F(ServiceManagerTest, TerminateEndsTheHolderAndRecordsTheExitCode) {
  std::string error;
  ASSERT_TRUE(manager_->StartService(*service_, &error)) << error;
  ServiceStatusProcess running = WaitForState(ServiceState::kRunning);
  ASSERT_EQ(running.state, ServiceState::kRunning);
  auto process = manager_->OpenProcess(*service_, running.process_id, &error);
  ASSERT_TRUE(process) << error;
  EXPECT_EQ(process->ProcessId(), running.process_id);

  ASSERT_TRUE(manager_->TerminateProcess(*process, -999, &error)) << error;
  // The process is already gone when TerminateProcess returns, so the query below needs no waiting
  // loop.
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(running.process_id)));
  ServiceStatusProcess stopped = Query();
  EXPECT_EQ(stopped.state, ServiceState::kStopped);
  EXPECT_TRUE(stopped.exit_code_known);
  EXPECT_EQ(stopped.exit_code, -999);
  EXPECT_FALSE(std::filesystem::exists(RunFile(".pid")));

  // The process object is kept past the end of its process. Using it again is an error, and so is
  // opening the same pid anew.
  EXPECT_FALSE(manager_->TerminateProcess(*process, -999, &error)) << "it is gone";
  EXPECT_FALSE(manager_->OpenProcess(*service_, running.process_id, &error));
}

// A run that ends without recording its end reads as Windows shows a
// service process that died: exit code 1067.  The query only reads, so it
// says so every time until the next run begins.
TEST_F(ServiceManagerTest, RunEndedUnrecordedReportsProcessAborted) {
  const struct {
    const char* what;
    const char* fatal;  // VTX_STANDIN_FATAL
  } cases[] = {
      {"crash: _exit past the framework", "1"},
      {"SIGKILL from someone else", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fatal) setenv("VTX_STANDIN_FATAL", c.fatal, 1);
    std::string error;
    ASSERT_TRUE(manager_->StartService(*service_, &error)) << error;
    if (!c.fatal) {
      ServiceStatusProcess running = WaitForState(ServiceState::kRunning);
      ASSERT_EQ(running.state, ServiceState::kRunning);
      // Sent directly and not through TerminateProcess, so nobody records an exit code.
      ASSERT_EQ(kill(static_cast<pid_t>(running.process_id), SIGKILL), 0);
    }
    ServiceStatusProcess status = WaitForState(ServiceState::kStopped);
    EXPECT_EQ(status.state, ServiceState::kStopped);
    EXPECT_TRUE(status.exit_code_known);
    EXPECT_EQ(status.exit_code, kProcessAbortedExitCode);
    // A normal end removes the pid file, so one that is still there without a lock holder tells of
    // a run that was cut short.
    EXPECT_NE(ReadFileOrEmpty(RunFile(".pid")), "") << "left as it was";
    // Asking again gives the same answer, which would fail had the first query tidied the pid file
    // away.
    EXPECT_EQ(Query().exit_code, kProcessAbortedExitCode);
    unsetenv("VTX_STANDIN_FATAL");
  }
  // A pid file that is not a regular file tells nothing.
  std::filesystem::remove(RunFile(".pid"));
  // A folder takes the place of the pid file, and the code goes from 1067 to unknown.
  std::filesystem::create_directory(RunFile(".pid"));
  EXPECT_FALSE(Query().exit_code_known);
}

TEST_F(ServiceManagerTest, OnlyTheLockHolderCanBeOpenedOrSignalled) {
  Bystander bystander;
  setenv("VTX_STANDIN_RUN_MS", "3000", 1);
  std::string error;
  // While the service is stopped and while it runs.
  for (bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    if (running) {
      ASSERT_TRUE(manager_->StartService(*service_, &error)) << error;
      ASSERT_EQ(WaitForState(ServiceState::kRunning).state, ServiceState::kRunning);
    }
    // A pid file naming a bystander must not make it a target.
    WriteFile(RunFile(".pid"), std::to_string(bystander.pid()) + "\n");
    // The odd numbers matter because kill gives them a wider meaning: 0 is the caller's whole
    // process group, and 0xffffffff turns into -1 as a pid_t, which is every process the caller
    // may signal. 0x7fffffff is the largest positive 32-bit value.
    for (uint32_t pid : {static_cast<uint32_t>(bystander.pid()), static_cast<uint32_t>(getpid()),
                         0u, 0x7fffffffu, 0xffffffffu}) {
      SCOPED_TRACE(pid);
      EXPECT_FALSE(manager_->OpenProcess(*service_, pid, &error));
    }
    // Tried only while stopped; in the other round the stop would rightly reach the running
    // service.
    if (!running) {
      pid_t pid = 0;
      EXPECT_FALSE(ControlService(kStandIn, ServiceControl::kStop, &pid, &error));
      EXPECT_EQ(error, "The service has not been started");
    }
    EXPECT_TRUE(bystander.Alive());
  }
}

// Left-overs in the run folder that name no running service: a status
// query says stopped and no control reaches any process.
TEST_F(ServiceManagerTest, StaleOrGarbageRunFilesMeanStopped) {
  Bystander bystander;
  std::string by = std::to_string(bystander.pid());
  // The bystander's real start time lets the start records below be right in all fields but one.
  auto ticks = ProcessStartTicks(bystander.pid());
  ASSERT_TRUE(ticks);
  std::string now = std::to_string(std::time(nullptr));
  struct Case {
    const char* what;
    std::string pid_file;
    std::string start_file;
  };
  // A start record holds the pid, the start time in ticks and the time of writing. One case is off
  // by a single tick, as when a pid is used again by another process; another is right but 60
  // seconds old. Of the pid files, -1 would address every process if it were passed to kill, and
  // 99999999999 does not fit in 32 bits.
  const Case cases[] = {
      {"pid file of a bystander", by + "\n", ""},
      {"garbage pid file", "not a pid\n", ""},
      {"negative pid", "-1\n", ""},
      {"huge pid", "99999999999\n", ""},
      {"start record, wrong start time", by + "\n",
       by + " " + std::to_string(*ticks + 1) + " " + now},
      {"start record, too old", by + "\n",
       by + " " + std::to_string(*ticks) + " " + std::to_string(std::time(nullptr) - 60)},
      {"garbage start record", "", "x y z"},
  };
  std::string error;
  ASSERT_TRUE(MakeRunDir(&error)) << error;
  // The file's existence must not count as a running service; only a lock held on it does.
  WriteFile(RunFile(".lock"), "");  // a lock file nobody holds
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written in every round, so nothing of the previous case remains.
    WriteFile(RunFile(".pid"), c.pid_file);
    WriteFile(RunFile(".start"), c.start_file);
    EXPECT_EQ(Query().state, ServiceState::kStopped);
    pid_t pid = 0;
    for (auto control : {ServiceControl::kStop, ServiceControl::kPause}) {
      EXPECT_FALSE(ControlService(kStandIn, control, &pid, &error));
    }
    // The same stop through the command line tool, which has to report the failure in its exit
    // status.
    auto stop = RunProgram(ProgramPath("vtx-service"), {"stop", kStandIn});
    EXPECT_EQ(stop.exit_status, 1);
    EXPECT_TRUE(bystander.Alive());
  }
  WriteFile(RunFile(".start"), "");
  // The unheld lock file and an empty pid file are still in place and must not keep the service
  // from starting.
  ASSERT_TRUE(manager_->StartService(*service_, &error)) << error << " (stale files block a start)";
}

TEST_F(ServiceManagerTest, StartFailsWhenTheProgramCannotRun) {
  vtx::testing::TempDir dir;
  // The file exists but is not made executable, so the attempt to run it fails differently from
  // that of a missing file.
  WriteFile(dir.File("not-executable"), "#!/bin/sh\n");
  const struct {
    std::string image_path;
    std::string error_part;
  } cases[] = {
      {dir.File("missing"), "No such file or directory"},
      {dir.File("not-executable"), "Permission denied"},
      {"", "has no program (ImagePath)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image_path);
    {
      // The inner block ends this object's life before StartService reads the definition.
      Registry reg;
      ASSERT_TRUE(reg.OpenKey(ServiceKeyPath(kStandIn), false));
      reg.WriteExpandString("ImagePath", c.image_path);
    }
    std::string error;
    EXPECT_FALSE(manager_->StartService(*service_, &error));
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    // The failure is known before StartService returns, and it must take back any sign of a start;
    // otherwise the next query would say pending.
    EXPECT_EQ(Query().state, ServiceState::kStopped) << "no start left pending";
  }
  Registry reg;
  // StartService looks the definition up again, so a deleted key is noticed although service_ is
  // still at hand.
  ASSERT_TRUE(reg.DeleteKey(ServiceKeyPath(kStandIn)));
  std::string error;
  EXPECT_FALSE(manager_->StartService(*service_, &error));
  EXPECT_EQ(error, "The specified service does not exist as an installed service");
}

// ---- The run folder's files ----

TEST_F(ServiceManagerTest, RunFilesGetExactModesWhateverTheUmask) {
  setenv("VTX_STANDIN_RUN_MS", "200", 1);
  // A mask of 0000 would show modes that are too wide, and 0077 would cut 0644 and 0640 down to
  // 0600.
  for (mode_t mask : {0000, 0077}) {
    SCOPED_TRACE(mask);
    ScopedUmask umask(mask);  // the service's process inherits it
    // The folder and its files must be made anew under each mask, or the second round would find
    // the modes of the first.
    std::filesystem::remove_all(state_.path() + "/run");
    std::string error;
    ASSERT_TRUE(manager_->StartService(*service_, &error)) << error;
    // The lock and pid files are there only once the service runs, so their modes cannot be
    // checked earlier.
    ASSERT_EQ(WaitForState(ServiceState::kRunning).state, ServiceState::kRunning);
    EXPECT_EQ(ModeOf(state_.path() + "/run"), 0755);
    // The output file alone gives no access to others; the status files can be read by everyone.
    const std::pair<const char*, int> modes[] = {
        {".out", 0640}, {".start", 0644}, {".lock", 0644}, {".pid", 0644}};
    for (const auto& [suffix, mode] : modes) EXPECT_EQ(ModeOf(RunFile(suffix)), mode) << suffix;
    // The exit record is written at the end of the run. Waiting for it also keeps the next round
    // from removing the folder under a live service.
    ASSERT_EQ(WaitForState(ServiceState::kStopped).state, ServiceState::kStopped);
    EXPECT_EQ(ModeOf(RunFile(".exit")), 0644);
  }
}

// The manager opens the service's output file before the process exists, so
// that something planted there stops the start with its name.
TEST_F(ServiceManagerTest, OutputThatIsNotAFileStopsTheStart) {
  HangGuard guard;
  vtx::testing::TempDir outside;
  const std::string victim = outside.File("victim");
  WriteFile(victim, "victim\n");
  std::string error;
  ASSERT_TRUE(MakeRunDir(&error)) << error;
  for (Planted p : vtx::testing::kEveryPlant) {
    SCOPED_TRACE(PlantedName(p));
    Plant(p, RunFile(".out"), victim);
    EXPECT_FALSE(manager_->StartService(*service_, &error));
    // The text names the path, so the start failed at the output file and not at some later step.
    EXPECT_NE(error.find("cannot open " + RunFile(".out") + ": "), std::string::npos) << error;
    EXPECT_EQ(Query().state, ServiceState::kStopped) << "no process was made";
    EXPECT_TRUE(StillPlanted(p, RunFile(".out")));
    // Frees the path for the next round. Removing a link takes the link itself and leaves the
    // victim alone.
    std::filesystem::remove(RunFile(".out"));
  }
  // Checked once after all the rounds: any write through a planted link would still show here.
  EXPECT_EQ(ReadFileOrEmpty(victim), "victim\n");
  EXPECT_FALSE(std::filesystem::exists(victim + ".missing"));
}

TEST_F(ServiceManagerTest, QueryIsNotHeldUpByPlantedFifos) {
  HangGuard guard;
  std::string error;
  ASSERT_TRUE(MakeRunDir(&error)) << error;
  // These are the records a status query may read, and a plain open of a FIFO for reading waits
  // until someone writes.
  for (const char* suffix : {".exit", ".start", ".pid"}) {
    ASSERT_EQ(mkfifo(RunFile(suffix).c_str(), 0600), 0) << suffix;
  }
  ServiceStatusProcess status = Query();
  EXPECT_EQ(status.state, ServiceState::kStopped);
  EXPECT_FALSE(status.exit_code_known) << "none of them is a record";
  // The same through the tool: records that cannot be used are no error, so the query succeeds and
  // the service simply shows as it is.
  auto query = RunProgram(ProgramPath("vtx-service"), {"query", kStandIn}, {}, "", 10);
  EXPECT_EQ(query.exit_status, 0) << query.err;

  // The FIFOs at .exit and .pid stay where they are, and the service must reach kRunning in spite
  // of them.
  std::filesystem::remove(RunFile(".start"));
  ASSERT_TRUE(manager_->StartService(*service_, &error)) << error;
  EXPECT_EQ(WaitForState(ServiceState::kRunning).state, ServiceState::kRunning);
}

}  // namespace
}  // namespace vtx::platform
