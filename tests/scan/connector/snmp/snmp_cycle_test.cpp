// A whole engine cycle over real snmpd agents: vtx-engine runs inside a
// namespace of the test's own (its echo and SNMP reach only that
// namespace's loopback), with a computer list naming a Windows-like agent,
// a plain Linux agent and an address where nothing answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/scan/connector/snmp/snmp_agent.h"
#include "tests/support/engine_setup.h"
#include "tests/support/netns.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {
namespace {

using Json = nlohmann::json;

class SnmpCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/sbin/snmpd", X_OK) != 0) GTEST_SKIP() << "snmpd is not installed";
    std::string why;
    ns_ = Netns::Create("snmpcyc", &why);
    if (!ns_) GTEST_SKIP() << why;
    ASSERT_TRUE(StartSnmpAgent(*ns_, dir_, "windows", kSnmpWindowsConf, true))
        << ReadFileOrEmpty(dir_.File("windows.log"));
    ASSERT_TRUE(StartSnmpAgent(*ns_, dir_, "linux", kSnmpLinuxConf, false))
        << ReadFileOrEmpty(dir_.File("linux.log"));
    ConfigureEngine(db_.path() + "/");
  }

  Json Db(const std::vector<std::string>& args) {
    ProgramResult r = RunProgram(ProgramPath("vtx-db"), args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return Json::parse(r.out, nullptr, false);
  }

  // One cycle inside the namespace over the computer list entries (after
  // its title line), every address of 127.0.0.0/29 asked over SNMP.  The
  // child keeps this process's environment (the state folder, the LDAP
  // configuration without SRV look-ups) and gets the SNMP one and env.
  // The log, once the engine ended well.
  std::string Cycle(const std::string& entries, const std::vector<std::string>& env) {
    WriteFile(db_.File("qm2_pc_snmp.txt"), "[quillmarch device list 2]=Snmp\r\n" + entries);
    const std::string config = dir_.File("snmp.json");
    WriteFile(config, R"({"agents": [{"range": "127.0.0.0/29", "version": "2c",
                          "community": "public", "timeout_ms": 300, "retries": 1}]})");
    ProgramResult commit = RunProgram(ProgramPath("vtx-commit"),
                                      {db_.File("commit.bdat"), "engine", "--log-level", "9"});
    EXPECT_EQ(commit.exit_status, 0) << commit.err;
    std::vector<std::string> argv = {"/usr/bin/env", "VTX_CONNECTOR_SNMP_CONFIG=" + config};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(ProgramPath("vtx-engine"));
    std::string out;
    const int rc = ns_->Exec(argv, &out, 120);
    const std::string log = WithoutTimePrefixes(ReadFileOrEmpty(db_.File("vantorix.log")));
    EXPECT_EQ(rc, 0) << out << log;
    return rc == 0 ? log : std::string();
  }

  ScopedStateDir state_;
  TempDir dir_;
  TempDir db_;
  // Declared last, so that the agents die before their folders go.
  std::unique_ptr<Netns> ns_;
};

TEST_F(SnmpCycle, AgentsBecomeComputersAndTheSilentAddressIsRpcUnavailable) {
  // 127.0.0.9 lies outside the SNMP range: the JSON backend answers it,
  // from an inventory folder without its file.
  const std::string log = Cycle(
      "127.0.0.2=Windows\r\n127.0.0.3=Linux\r\n127.0.0.5=Silent\r\n127.0.0.9=No inventory\r\n",
      {"VTX_CONNECTOR_INVENTORY=" + dir_.path()});
  ASSERT_FALSE(log.empty());

  const Json devices = Db({"devices", db_.File("vantorix.zdb"), "--json"});
  std::map<std::string, Json> by_name;
  for (const Json& d : devices) by_name[d["name"].get<std::string>()] = d;
  ASSERT_EQ(by_name.size(), 4u) << devices.dump(1) << log;
  auto reach_class = [&](const char* name) {
    return by_name[name]["reach_status"].get<uint32_t>() & 0xF0000;
  };
  EXPECT_NE(reach_class("127.0.0.5"), 0u) << "RPC server unavailable";
  EXPECT_EQ(reach_class("127.0.0.5"), reach_class("127.0.0.9"));
  EXPECT_NE(log.find("127.0.0.5: -> WMI scan failure"), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.5: Thread log [WMI return value: -2147023174. ]"), std::string::npos)
      << log;

  // The device type comes from the browser's server bits, which a listed
  // computer has none of: the agent's server product type leaves it a
  // computer, and only the workstation marker of the suite tells the two
  // apart.  A non-Windows answer has product type 0, so it gets that
  // marker too, with no version.
  struct Case {
    const char* name;
    const char* description;
    int os_version;  // major.minor as 0xMMm0
    int build;
    int suite;
  };
  const Case cases[] = {
      {"127.0.0.2", "Hardware: Intel64 Family 6 Model 85 - Software: Windows Version 6.3", 0x6030,
       17763, 0},
      {"127.0.0.3", "Linux ", 0, 0, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json& d = by_name[c.name];
    EXPECT_EQ(d["type_name"], "Computer");
    EXPECT_EQ(reach_class(c.name), 0u);
    EXPECT_EQ(d["description"].get<std::string>().rfind(c.description, 0), 0u) << d.dump();
    const std::string thread_log = std::string(c.name) +
                                   ": Thread log [WMI return value: 0. User: . "
                                   "NewDataPlus->Data.PD.ProductSuite Pre/Post: " +
                                   std::to_string(c.suite & ~0x20) + std::to_string(c.suite) +
                                   ". ]";
    EXPECT_NE(log.find(thread_log), std::string::npos) << thread_log << "\n" << log;
    EXPECT_NE(log.find(std::string(c.name) + ": Scan complete (99)"), std::string::npos) << log;

    const Json h = Db({"history", db_.File("vantorix.zdb"), c.name, "--json"});
    ASSERT_FALSE(h["extended"]["states"].empty()) << h.dump(1);
    const Json& f = h["extended"]["states"][0]["fields"];
    EXPECT_EQ(f["OsVersion"], c.os_version) << f.dump();
    EXPECT_EQ(f["Word42"], c.build);
    EXPECT_EQ(f["ProductSuite"], c.suite);
    EXPECT_EQ(f["WmiFilled"], 1);
    EXPECT_EQ(h["basic"]["states"][0]["fields"]["ServerType"], 0);
  }
  // Version 6.3 takes no logged-on user search, explorer.exe or not.
  EXPECT_EQ(log.find("Search registry for user"), std::string::npos) << log;
}

// A system of version 5.0 whose agent counts one user: the engine looks
// for the logged-on user through the shell process query, which the
// connector answers from the agent's process table.
std::string OlderWindowsConf(const char* address) {
  return std::string("agentaddress udp:") + address +
         ":161\n"
         "rocommunity public 127.0.0.0/8\n"
         "sysdescr Hardware: x86 Family 6 Model 8 - Software: Windows 2000 Version 5.0 (Build "
         "2195 Uniprocessor Free)\n"
         "sysobjectid .1.3.6.1.4.1.311.1.1.3.1.1\n"
         "override .1.3.6.1.2.1.25.1.5.0 unsigned 1\n";
}

TEST_F(SnmpCycle, TheShellProcessOfAnOlderSystemLeadsToItsUser) {
  // Both have a registry to ask; only .6 runs a process named explorer.exe.
  ASSERT_TRUE(StartSnmpAgent(*ns_, dir_, "old-shell", OlderWindowsConf("127.0.0.6"), true))
      << ReadFileOrEmpty(dir_.File("old-shell.log"));
  ASSERT_TRUE(StartSnmpAgent(*ns_, dir_, "old-idle", OlderWindowsConf("127.0.0.7"), false))
      << ReadFileOrEmpty(dir_.File("old-idle.log"));
  TempDir registry;
  for (const char* name : {"127.0.0.6", "127.0.0.7"}) {
    WriteFile(registry.File(std::string(name) + ".json"), R"({"keys": [
        {"name": ".DEFAULT"},
        {"name": "S-1-5-21-11-22-33-1001", "keys": [{"name": "Volatile Environment"}]}],
      "accounts": [{"sid": "S-1-5-21-11-22-33-1001", "name": "Jane", "domain": "DOM"}]})");
  }
  const std::string log = Cycle("127.0.0.6=Shell\r\n127.0.0.7=Idle\r\n",
                                {"VTX_REMOTE_REGISTRY_FIXTURE=" + registry.path()});
  ASSERT_FALSE(log.empty());

  EXPECT_NE(log.find("127.0.0.6: Thread log [WMI return value: 0. User: . "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Search registry for user. User found in registry (dom\\jane). "),
            std::string::npos)
      << log;
  // No shell at .7: nobody is logged on there, so its registry, which
  // names jane too, is not asked.
  EXPECT_NE(log.find("127.0.0.7: Thread log [WMI return value: 0. User: . "
                     "NewDataPlus->Data.PD.ProductSuite Pre/Post: 032. Fix Bug #45. Search "
                     "registry for user. ]"),
            std::string::npos)
      << log;

  ProgramResult usage =
      RunProgram(ProgramPath("vtx-db"), {"usage", db_.File("vantorix.zdb"), "jane"});
  EXPECT_EQ(usage.exit_status, 0) << usage.err;
  EXPECT_NE(usage.out.find("127.0.0.6"), std::string::npos) << usage.out;
  EXPECT_EQ(usage.out.find("127.0.0.7"), std::string::npos) << usage.out;
}

}  // namespace
}  // namespace vtx::testing
