// vtx-engine status and vtx-service query VTXEngine against keep-alive
// values written by the test, with and without an engine that runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/datetime/datetime.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/cycle_fixture.h"

namespace vtx::testing {
namespace {

using nlohmann::json;

// The layout of the service query's lines.
std::string Line(const std::string& name, const std::string& value) {
  // The label is filled with spaces to 19 characters, so "ENGINE" gets 13 of them and the colons
  // line up; a longer name would be cut.
  std::string label = name;
  label.resize(19, ' ');
  return "        " + label + ": " + value + "\n";
}

// Each test gets its own fixture object and with it a fresh state folder, so keep-alive values
// never carry over from one test to the next. Within one test they do stay until they are written
// again.
class CycleStatusTest : public ::testing::Test {
 protected:
  // A stamp `age` seconds before now.
  static double Ago(int age) { return platform::Now() - age / 86400.0; }
  // The program finds the test's folder through VTX_STATE_DIR, which it inherits from this
  // process.
  static ProgramResult Status(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"status"};
    args.insert(args.end(), more.begin(), more.end());
    return RunProgram(ProgramPath("vtx-engine"), args);
  }
  ScopedStateDir state_;
};

// One row of the table: the keep-alive values to write, whether the engine's lock is held
// meanwhile, and the lines that must follow.
struct StatusCase {
  const char* name;
  int32_t step, progress;
  std::optional<int> age;  // of the stamp in seconds; none: no stamp
  bool running;
  // Expected lines after ENGINE; "@" stands for the stamp's date-time text.
  std::vector<std::pair<std::string, std::string>> lines;
};

// The search goes on behind the inserted text, so the loop ends even if that text held an "@"
// itself. With the stamp "T", "a @ b @" becomes "a T b T".
std::string Fill(std::string text, const std::string& stamp) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
    text.replace(at, 1, stamp);
    at += stamp.size();
  }
  return text;
}

// The cases run one after the other in the same state folder. Each writes its values, takes the
// lock if the engine is to count as running, and compares the whole output of the status command.
TEST_F(CycleStatusTest, TellsWhereTheCycleStandsAndHowTheLastOneEnded) {
  // "<outage>" is expected literally: the command prints the line with this placeholder, not with
  // a duration.
  const std::string kRecovers =
      "Vantorix reloaded from a runtime issue during the last scan. The issue lasted for "
      "<outage>. The status when the crash occurred was: ";
  // The rows with a running engine expect no LAST_CYCLE or NEXT_START lines; the others do. Ages
  // are chosen around the changes of wording: 90 stays "90 s", 200 becomes "3 min 20 s" and is
  // also past the 3 min limit, and 7200 becomes "2 h". For step 3, progress 137 is expected to
  // read as 37 %.
  const StatusCase cases[] = {
      {"device scan under way",
       3,
       137,
       3,
       true,
       {{"KEEPALIVE", "3E137  scan phase: device scan, 37 % of the devices taken"},
        {"ENGINE_TIME", "@, stamped 3 s ago"}}},
      {"stamp older than the controller accepts",
       2,
       400,
       200,
       true,
       {{"KEEPALIVE", "2E400  scan phase: before the device scan"},
        {"ENGINE_TIME", "@, stamped 3 min 20 s ago (older than the controller's 3 min limit)"}}},
      {"a cycle that has not reported yet",
       0,
       0,
       30,
       true,
       {{"KEEPALIVE",
         "0E0  cycle finished cleanly (left by the cycle before; this one has not reported yet)"},
        {"ENGINE_TIME", "@, stamped 30 s ago"}}},
      {"died in the scan phase",
       2,
       400,
       90,
       false,
       {{"KEEPALIVE", "2E400  scan phase: before the device scan"},
        {"ENGINE_TIME", "@, stamped 90 s ago"},
        {"LAST_CYCLE", "died in scan phase: before the device scan"},
        {"NEXT_START", "reports the recovery and runs normally"},
        {"NEXT_START_LOGS", kRecovers + "2E400 [@]"}}},
      {"died in the write-back",
       1,
       950,
       10,
       false,
       {{"KEEPALIVE", "1E950  write-back: writing the engine header"},
        {"ENGINE_TIME", "@, stamped 10 s ago"},
        {"LAST_CYCLE", "died in write-back: writing the engine header"},
        {"NEXT_START", "stops at once with -2039; the start after it recovers"},
        {"NEXT_START_LOGS",
         "Vantorix detected that the last scan crashed at a non-recoverable time. The status "
         "when the crash occurred was: 1E950 [@]"}}},
      {"ended on a fatal error",
       -1,
       -2030,
       10,
       false,
       {{"KEEPALIVE",
         "-1E-2030  ended on fatal error -2030: moving the database to a new folder "
         "failed"},
        {"ENGINE_TIME", "@, stamped 10 s ago"},
        {"LAST_CYCLE", "ended on fatal error -2030: moving the database to a new folder failed"},
        {"NEXT_START", "reports the recovery and runs normally"},
        {"NEXT_START_LOGS", kRecovers + "-1E-2030 [@]"}}},
      {"finished cleanly",
       0,
       0,
       7200,
       false,
       {{"KEEPALIVE", "0E0  cycle finished cleanly"},
        {"ENGINE_TIME", "@, stamped 2 h ago"},
        {"LAST_CYCLE", "finished cleanly at @"},
        {"NEXT_START", "runs normally"}}},
      {"no keep-alive values at all",
       0,
       0,
       std::nullopt,
       false,
       {{"KEEPALIVE", "0E0  cycle finished cleanly"},
        {"ENGINE_TIME", "none (no keep-alive stamp in the registry)"},
        {"LAST_CYCLE", "finished cleanly"},
        {"NEXT_START", "runs normally"}}},
      {"a pair no engine writes",
       5,
       17,
       1,
       false,
       {{"KEEPALIVE", "5E17  step 5, progress 17 (no mark of the cycle)"},
        {"ENGINE_TIME", "@, stamped 1 s ago"},
        {"LAST_CYCLE", "died in step 5, progress 17 (no mark of the cycle)"},
        {"NEXT_START", "reports the recovery and runs normally"},
        {"NEXT_START_LOGS", kRecovers + "5E17 [@]"}}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<double> stamp;
    // Taken afresh for each case, since the expected text names the age in whole seconds and time
    // spent on earlier cases would shift it.
    if (c.age) stamp = Ago(*c.age);
    // Without an age this also deletes the stamp that the case before left in the shared folder.
    WriteKeepAlive(c.step, c.progress, stamp);
    // Declared inside the loop so that the lock is released at the end of the round, before a case
    // that expects no running engine.
    std::unique_ptr<EngineRunStandIn> engine;
    if (c.running) engine = std::make_unique<EngineRunStandIn>();
    ProgramResult r = Status();
    ASSERT_EQ(r.exit_status, 0) << r.err;

    // The empty text is never filled in, as the case without a stamp has no "@" in its lines.
    const std::string stamp_text = stamp ? platform::DateTimeToStr(*stamp) : "";
    std::string expected = "SERVICE_NAME: VTXEngine\n";
    if (c.running) {
      std::string head =
          Line("ENGINE", "running, pid " + std::to_string(engine->pid()) + ", cycle started ");
      head.pop_back();  // its "\n": the start follows
      // The start time is not known exactly, so the fixed part is located first and the time
      // behind it is read from the output.
      const size_t at = r.out.find(head);
      ASSERT_NE(at, std::string::npos) << r.out;
      // The start is the stand-in's, moments ago.
      const size_t started = at + head.size();
      // A date-time such as "1899-12-30 00:00:00" has 19 characters. With the year first and fixed
      // widths, comparing the text compares the times.
      const std::string started_text = r.out.substr(started, 19);
      EXPECT_GE(started_text, platform::DateTimeToStr(Ago(60))) << r.out;
      expected += head + started_text + "\n";
    } else {
      expected += Line("ENGINE", "not running");
    }
    for (const auto& [name, value] : c.lines) expected += Line(name, Fill(value, stamp_text));
    // Comparing everything also catches extra, missing or reordered lines.
    EXPECT_EQ(r.out, expected);
  }
}

// The same values are read twice, first with the lock held and then after its holder was killed,
// so the differences come from the lock alone. A third round uses a pair that is no mark of the
// cycle.
TEST_F(CycleStatusTest, JsonHasTheDocumentedKeys) {
  const double stamp = Ago(5);
  WriteKeepAlive(3, 150, stamp);
  {
    EngineRunStandIn engine;
    ProgramResult r = Status({"--json"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    json j = json::parse(r.out);
    std::string keys;
    // The parsed object iterates in alphabetical order, so this list does not depend on the order
    // in which the program printed the keys.
    for (const auto& [key, value] : j.items()) keys += key + " ";
    EXPECT_EQ(
        keys,
        "cycle_started devices engine_running engine_time known last_cycle next_start percent "
        "pid "
        "progress recovery_line stage stamp_age_seconds stamp_stale status_text step words ");
    EXPECT_EQ(j["engine_running"], true);
    EXPECT_EQ(j["pid"], engine.pid());
    EXPECT_TRUE(j["cycle_started"].is_string());
    EXPECT_EQ(j["step"], 3);
    EXPECT_EQ(j["progress"], 150);
    EXPECT_EQ(j["stage"], "scan phase");
    // Progress 150 in step 3 stands for 50 %, as 137 stands for 37 % in the table above.
    EXPECT_EQ(j["percent"], 50);
    EXPECT_EQ(j["engine_time"], platform::DateTimeToStr(stamp));
    EXPECT_EQ(j["stamp_age_seconds"], 5);
    EXPECT_EQ(j["stamp_stale"], false);
    EXPECT_EQ(j["status_text"], "3E150 [" + platform::DateTimeToStr(stamp) + "]");
    // These three describe a cycle that is over, so they are null while the lock is held.
    EXPECT_TRUE(j["last_cycle"].is_null());
    EXPECT_TRUE(j["next_start"].is_null());
    EXPECT_TRUE(j["recovery_line"].is_null());
    // Death by SIGKILL frees the lock but leaves step, progress and stamp in the registry, as a
    // crash would. The destructor then has nothing left to do.
    engine.Kill();
  }
  // The same values once the engine has died there.
  ProgramResult r = Status({"--json"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  json j = json::parse(r.out);
  EXPECT_EQ(j["engine_running"], false);
  EXPECT_TRUE(j["pid"].is_null());
  EXPECT_TRUE(j["cycle_started"].is_null());
  EXPECT_EQ(j["last_cycle"], "died");
  EXPECT_EQ(j["next_start"], "recovers");
  EXPECT_EQ(j["recovery_line"],
            "Vantorix reloaded from a runtime issue during the last scan. The issue lasted for "
            "<outage>. The status when the crash occurred was: 3E150 [" +
                platform::DateTimeToStr(stamp) + "]");

  // Without a stamp the engine_time key is null, but status_text still carries a date: the zero of
  // the date-time count, 1899-12-30.
  WriteKeepAlive(4, 4, std::nullopt);
  j = json::parse(Status({"--json"}).out);
  EXPECT_EQ(j["known"], false);
  EXPECT_EQ(j["stage"], "unknown");
  EXPECT_TRUE(j["engine_time"].is_null());
  EXPECT_TRUE(j["stamp_age_seconds"].is_null());
  EXPECT_EQ(j["status_text"], "4E4 [1899-12-30 00:00:00]");
}

// The service query shows the same cycle as the engine's own switch, after
// the service's lines, and in its JSON object under "cycle".
TEST_F(CycleStatusTest, ServiceQueryOfTheEngineAddsTheCycle) {
  TempDir units;
  setenv("VTX_SYSTEMD_UNIT_DIR", units.path().c_str(), 1);  // never the host's units
  ProgramResult installed = RunProgram(ProgramPath("vtx-engine"), {"INSTALL", "SILENT"});
  // Comes before the assertion, which returns on failure and would leave the variable set for
  // later tests.
  unsetenv("VTX_SYSTEMD_UNIT_DIR");
  ASSERT_EQ(installed.exit_status, 0) << installed.err;
  WriteKeepAlive(2, 2, Ago(40));

  ProgramResult query = RunProgram(ProgramPath("vtx-service"), {"query", "VTXEngine"});
  ASSERT_EQ(query.exit_status, 0) << query.err;
  std::string status = Status().out;
  // The query prints its own SERVICE_NAME line first, so the one from status must go before the
  // two texts are joined.
  status.erase(0, status.find('\n') + 1);  // its SERVICE_NAME line
  EXPECT_EQ(query.out,
            "SERVICE_NAME: VTXEngine\n"
            "        STATE              : 1  STOPPED\n"
            "        PID                : 0\n" +
                status);

  query = RunProgram(ProgramPath("vtx-service"), {"query", "VTXEngine", "--json"});
  ASSERT_EQ(query.exit_status, 0) << query.err;
  json j = json::parse(query.out);
  EXPECT_EQ(j["service"], "VTXEngine");
  EXPECT_EQ(j["state"], "STOPPED");
  EXPECT_EQ(j["state_code"], 1);
  EXPECT_TRUE(j["win32_exit_code"].is_null());
  // Read separately so that the nested object can be compared as a whole, not key by key.
  json own = json::parse(Status({"--json"}).out);
  EXPECT_EQ(j["cycle"]["words"], "scan phase: discovering the Windows network");
  j["cycle"].erase("stamp_age_seconds");  // a second may pass between the two
  own.erase("stamp_age_seconds");
  EXPECT_EQ(j["cycle"], own);
}

// Looking creates nothing: no hive, no lock, no run folder.
TEST_F(CycleStatusTest, LooksWithoutWriting) {
  // No keep-alive values were written before this, so there is no hive yet that the command could
  // find.
  ProgramResult r = Status();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  RunningTool watch(ProgramPath("vtx-service"), {"watch", "VTXEngine"});
  // The first line shows that the program is up and watching; a signal sent earlier could arrive
  // before it is ready for one.
  EXPECT_TRUE(watch.ReadLine());
  watch.Signal(SIGINT);
  // Wait gives -1 for a process that a signal ended, so 130 (128 + SIGINT's 2) means that the
  // program caught it and exited by itself.
  EXPECT_EQ(watch.Wait(), 130);
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(state_.path())) {
    found += entry.path().filename().string() + " ";
  }
  EXPECT_EQ(found, "connector-ldap.json ");  // the state folder's own fixture
}

TEST_F(CycleStatusTest, AnUnreadableHiveIsAnErrorAndStaysAsItWas) {
  WriteKeepAlive(0, 0, Ago(1));  // makes the folder
  // Replaces the whole hive. WriteFile makes no folders, hence the write of valid values before
  // it.
  WriteFile(state_.HivePath(), "this is no registry file\n");
  ProgramResult r = Status();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  // The message has to name the file, so that the user can tell which one is damaged.
  EXPECT_NE(r.err.find(state_.HivePath()), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileOrEmpty(state_.HivePath()), "this is no registry file\n");

  // The hive is still unreadable and both errors exit with 1, so only the usage text shows that
  // the unknown switch was what stopped the command.
  r = Status({"--bogus"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("usage: vtx-engine status"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vtx::testing
