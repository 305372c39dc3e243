// The device scan inside whole engine cycles: a computer list of loopback
// addresses, the connector answering from inventory files, one device whose
// connector call blocks past the worker time-out.  The cycle ends while
// that worker still blocks, and the process leaves cleanly.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {
namespace {

TEST(EngineScan, InventoriesListedDevicesAndGivesUpOnOneThatBlocks) {
  ScopedStateDir state;
  TempDir db;
  TempDir inventory;
  ConfigureEngine(db.path() + "/");
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteInteger("WorkerTimeSec", 1);
  }
  WriteFile(db.File("qm2_pc_floor.txt"),
            "[quillmarch device list 2]=Floor\r\n127.0.0.21=Desk\r\n127.0.0.22=Stuck\r\n"
            "127.0.0.23=No inventory\r\n");
  WriteFile(inventory.File("127.0.0.21.json"),
            R"({"os_version": "10.0", "product_type": 1, "user": "FLOOR\\jane"})");
  WriteFile(inventory.File("127.0.0.22.json"), R"({"delay_ms": 8000})");
  ProgramResult commit =
      RunProgram(ProgramPath("vtx-commit"), {db.File("commit.bdat"), "engine", "--log-level", "9"});
  ASSERT_EQ(commit.exit_status, 0) << commit.err;

  const auto start = std::chrono::steady_clock::now();
  ProgramResult r = RunProgram(ProgramPath("vtx-engine"), {},
                               {{"VTX_CONNECTOR_INVENTORY", inventory.path()}}, "", 120);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string log = WithoutTimePrefixes(ReadFileOrEmpty(db.File("vantorix.log")));
  ASSERT_EQ(r.exit_status, 0) << r.err << log;
  EXPECT_LT(seconds, 7.0) << "the cycle does not wait for the blocked worker";

  for (const char* line :
       {"127.0.0.22: Timeout. Runlevel: 32", "127.0.0.22: Non threaded worker postprocess",
        "Worker thread aborted", "127.0.0.21: Scan complete (99)", "127.0.0.21: User 'jane'",
        "127.0.0.23: -> WMI scan failure"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("127.0.0.22: Processing data"), std::string::npos) << log;

  ProgramResult devices =
      RunProgram(ProgramPath("vtx-db"), {"devices", db.File("vantorix.zdb"), "--json"});
  ASSERT_EQ(devices.exit_status, 0) << devices.err;
  std::map<std::string, uint32_t> status;
  for (const auto& d : nlohmann::json::parse(devices.out))
    status[d["name"].get<std::string>()] = d["reach_status"].get<uint32_t>();
  // A new device whose worker gave up before its records were built has
  // nothing to register: it is tried again in the next cycle.
  ASSERT_EQ(status.size(), 2u) << devices.out;
  EXPECT_EQ(status.count("127.0.0.22"), 0u);
  EXPECT_EQ(status["127.0.0.21"] & 0xF0000, 0u);
  EXPECT_NE(status["127.0.0.23"] & 0xF0000, 0u) << "RPC server unavailable";

  ProgramResult usage =
      RunProgram(ProgramPath("vtx-db"), {"usage", db.File("vantorix.zdb"), "jane"});
  EXPECT_EQ(usage.exit_status, 0) << usage.err;
  EXPECT_NE(usage.out.find("127.0.0.21"), std::string::npos) << usage.out;
}

}  // namespace
}  // namespace vtx::testing
