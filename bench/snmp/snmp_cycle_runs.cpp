// Whole engine cycles over the fleet, run as snmp_cycle_test runs one:
// vtx-engine inside the namespace, on fresh state and database folders,
// with the connector's SNMP configuration in its environment.
#include <chrono>
#include <cstdlib>
#include <string>

#include "bench/snmp/exit_cleanup.h"
#include "bench/snmp/snmp_bench.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"

namespace vtx::bench {
namespace {

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What the engine log must hold after a cycle over the fleet; empty when
// it does.  Level 6 writes each device's thread log.
std::string CheckLog(const SnmpFleet& fleet, const std::string& log) {
  const int devices = static_cast<int>(fleet.devices().size());
  struct Expected {
    const char* line;
    int count;
  };
  const Expected expected[] = {
      {": Scan complete (99)", devices},
      {"WMI return value: 0. ", devices},
      // Only the version 5.0 agents get the shell query.
      {"Search registry for user. ", fleet.Count(AgentKind::kWindows2000)},
  };
  for (const Expected& e : expected) {
    const int n = CountOf(log, e.line);
    if (n != e.count)
      return "the log has \"" + std::string(e.line) + "\" " + std::to_string(n) + " times, not " +
             std::to_string(e.count);
  }
  return "";
}

// TMPDIR, where the temporary folders go, for the life of the object; an
// empty folder leaves it as it is.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& folder) {
    if (folder.empty()) return;
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    had_old_ = std::getenv("TMPDIR") != nullptr;
    set_ = true;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolder() {
    if (!set_) return;
    if (had_old_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

 private:
  std::string old_;
  bool had_old_ = false;
  bool set_ = false;
};

}  // namespace

Timing RunCycles(SnmpFleet& fleet, ExitCleanup& cleanup, int repeat, const std::string& folder) {
  Timing t;
  const TemporaryFolder in(folder);
  for (int r = Timing::kWarmUp; r < repeat && t.ok; ++r) {
    testing::ScopedStateDir state;
    testing::TempDir db;
    cleanup.Add(state.path());
    cleanup.Add(db.path());
    testing::ConfigureEngine(db.path() + "/");
    testing::WriteFile(db.File("qm2_pc_snmp.txt"), fleet.PcList());
    const testing::ProgramResult commit = testing::RunProgram(
        testing::ProgramPath("vtx-commit"), {db.File("commit.bdat"), "engine", "--log-level", "6"});
    if (commit.exit_status != 0) {
      t.Fail("vtx-commit: " + commit.err);
      break;
    }
    // The child keeps this process's environment: the state folder, the
    // LDAP configuration without SRV look-ups, the SNMP configuration.
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    const int rc = fleet.ns().Exec({testing::ProgramPath("vtx-engine")}, &out, 600);
    t.Add(r, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count());
    if (rc != 0) {
      t.Fail("vtx-engine exited with " + std::to_string(rc) + ": " + out.substr(0, 300));
      break;
    }
    const std::string why = CheckLog(
        fleet, testing::WithoutTimePrefixes(testing::ReadFileOrEmpty(db.File("vantorix.log"))));
    if (!why.empty()) t.Fail(why);
  }
  return t;
}

}  // namespace vtx::bench
