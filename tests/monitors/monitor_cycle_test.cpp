// Monitors and the logged-on user search inside whole engine cycles: an IP
// range monitor over loopback addresses with a listening and a refusing
// port, and two older systems whose users only their registries know.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/scan/probe/test_ports.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {
namespace {

using Json = nlohmann::json;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MonitorCycle : public ::testing::Test {
 protected:
  void SetUp() override { ConfigureEngine(db_.path() + "/"); }

  void Commit(std::vector<std::string> args) {
    args.insert(args.begin(), db_.File("commit.bdat"));
    ProgramResult r = RunProgram(ProgramPath("vtx-commit"), args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }

  // One cycle; its log (time prefixes removed) from the first cycle on.
  std::string Cycle(const std::map<std::string, std::string>& env = {}) {
    ProgramResult r = RunProgram(ProgramPath("vtx-engine"), {}, env, "", 120);
    std::string log = WithoutTimePrefixes(ReadFileOrEmpty(db_.File("vantorix.log")));
    EXPECT_EQ(r.exit_status, 0) << r.err << log;
    return log;
  }

  Json Db(const std::vector<std::string>& args) {
    ProgramResult r = RunProgram(ProgramPath("vtx-db"), args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
  }

  ScopedStateDir state_;
  TempDir db_;
};

TEST_F(MonitorCycle, RangeAddressesReportTheirRefusedPortsAndTheNextCycleLoadsThem) {
  engine::testing::TestPorts ports("127.0.0.31");
  const uint16_t open = ports.Open();
  const uint16_t refused = ports.Closed();
  ASSERT_NE(open, 0);
  ASSERT_NE(refused, 0);
  // 127.0.0.32 is left out; nothing listens on 127.0.0.33.  Flag 0x10 goes
  // into the events.
  Commit({"engine", "--log-level", "9"});
  Commit({"monitor", "--append", "--id", "5", "--kind", "192", "--flags", "10", "--budget", "20",
          "--range", "127.0.0.31-127.0.0.33", "--exclude", "127.0.0.32", "--ports",
          std::to_string(open) + "," + std::to_string(refused)});

  std::string log = Cycle();
  for (const char* line : {"Devices in this scan: 2", "127.0.0.31: Volatile scan complete",
                           "127.0.0.33: Volatile scan complete", "127.0.0.31. Events",
                           "127.0.0.33. Events", "2 event(s) detected"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("127.0.0.32"), std::string::npos) << log;
  {
    // What the live view tells the device scan's share in.
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(common::kServiceKey));
    EXPECT_EQ(reg.ReadInteger(common::kEngineDevices), 2);
  }

  auto check = [&](const Json& j) {
    const Json& e = j["events"];
    ASSERT_EQ(e.size(), 2u) << j.dump(1);
    // The scan walks the range's nodes last address first.
    const std::vector<std::string> addresses = {"127.0.0.33", "127.0.0.31"};
    const std::vector<std::vector<uint32_t>> refused_ports = {{open, refused}, {refused}};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(e[i]["code"], 5);
      EXPECT_EQ(e[i]["kind"], 192);
      EXPECT_EQ(e[i]["flags"], 0x10);
      EXPECT_EQ(e[i]["subject_id"], 0);
      EXPECT_EQ(e[i]["value"], 0);
      EXPECT_EQ(e[i]["address"], addresses[i]);
      EXPECT_EQ(e[i]["ports"], Json(refused_ports[i])) << e[i].dump();
      EXPECT_EQ(e[i]["length"], 36 + 4 * (refused_ports[i].size() + 1));
    }
  };
  check(Db({"events", db_.File("vantorix.zdb"), "--json"}));

  // The next cycle reads the two back (and carries them over once) and
  // stores its own, the same, in place.
  log = Cycle();
  EXPECT_EQ(Count(log, "2 events from last scan loaded"), 1u) << log;
  EXPECT_EQ(Count(log, "2 event(s) detected"), 2u) << log;
  check(Db({"events", db_.File("vantorix.zdb"), "--json"}));
}

TEST_F(MonitorCycle, OlderSystemsGetTheirUserFromTheRegistryOrSayWhyNot) {
  TempDir inventory, registry;
  // Two systems of version 5.0 on which the shell runs and WMI names no
  // user; only the first has a registry to ask.
  for (const char* name : {"127.0.0.41", "127.0.0.42", "127.0.0.43"}) {
    WriteFile(inventory.File(std::string(name) + ".json"),
              R"({"os_version": "5.0", "product_type": 1, "user_search": 1,
                  "processes": ["System", "explorer.exe"]})");
  }
  WriteFile(registry.File("127.0.0.41.json"), R"({"keys": [
      {"name": ".DEFAULT"}, {"name": "S-1-5-18"},
      {"name": "S-1-5-21-11-22-33-1001", "keys": [{"name": "Volatile Environment"}]},
      {"name": "S-1-5-21-11-22-33-1001_Classes"}],
    "accounts": [{"sid": "S-1-5-18", "name": "SYSTEM", "domain": "NT AUTHORITY"},
                 {"sid": "S-1-5-21-11-22-33-1001", "name": "Jane", "domain": "DOM"}]})");
  WriteFile(db_.File("qm2_pc_old.txt"),
            "[quillmarch device list 2]=Old\r\n127.0.0.41=A\r\n127.0.0.42=B\r\n127.0.0.43=C\r\n");
  Commit({"engine", "--log-level", "9"});

  const std::string log = Cycle({{"VTX_CONNECTOR_INVENTORY", inventory.path()},
                                 {"VTX_REMOTE_REGISTRY_FIXTURE", registry.path()}});
  EXPECT_NE(log.find("Fix Bug #45. Search registry for user. User found in registry (dom\\jane). "),
            std::string::npos)
      << log;
  // The two without a registry: the search ends without a result, and the
  // log says once why.
  EXPECT_EQ(Count(log, "Fix Bug #45. Search registry for user. ]"), 2u) << log;
  EXPECT_EQ(Count(log, "Remote registry: no remote registry backend is available on this platform"),
            1u)
      << log;
  EXPECT_EQ(Count(log, "no fixture for \\\\127.0.0.4"), 1u) << log;

  ProgramResult usage =
      RunProgram(ProgramPath("vtx-db"), {"usage", db_.File("vantorix.zdb"), "jane"});
  EXPECT_EQ(usage.exit_status, 0) << usage.err;
  EXPECT_NE(usage.out.find("127.0.0.41"), std::string::npos) << usage.out;
}

}  // namespace
}  // namespace vtx::testing
