// The web report after whole engine cycles: written into the folder the
// setting names, with the statistics chart, and a folder that cannot take
// it costs the report only, never the cycle or the database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {
namespace {

class WebReportCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigureEngine(db_.path() + "/");
    ProgramResult r = RunProgram(ProgramPath("vtx-commit"),
                                 {db_.File("commit.bdat"), "engine", "--log-level", "9"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    WriteFile(db_.File("qm2_pc_lab.txt"), "[quillmarch device list 2]=Lab\r\n127.0.0.45\r\n");
  }
  void SetFolder(const std::string& folder) {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteString("Report_Folder", folder);
  }
  // Runs one cycle, which must succeed whatever becomes of the report.
  std::string Cycle() {
    ProgramResult r = RunProgram(ProgramPath("vtx-engine"), {}, {}, "", 120);
    const std::string log = WithoutTimePrefixes(ReadFileOrEmpty(db_.File("vantorix.log")));
    EXPECT_EQ(r.exit_status, 0) << r.err << log;
    return log;
  }
  // The database still reads, and holds the listed device.
  void ExpectDatabaseIntact() {
    ProgramResult r = RunProgram(ProgramPath("vtx-db"), {"devices", db_.File("vantorix.zdb")});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("127.0.0.45"), std::string::npos) << r.out;
  }

  ScopedStateDir state_;
  TempDir db_, out_;
};

TEST_F(WebReportCycle, EveryCycleRewritesTheReportWithItsChart) {
  const std::string folder = out_.File("report");
  SetFolder(folder);
  std::string log = Cycle();
  EXPECT_NE(log.find("Report written to " + folder + " ("), std::string::npos) << log;
  std::string page = ReadFileOrEmpty(folder + "/index.html");
  EXPECT_NE(page.find("127.0.0.45"), std::string::npos);
  EXPECT_NE(page.find("<svg"), std::string::npos) << "the statistics chart is missing";

  // The second cycle replaces the page: its chart has two records now.
  WriteFile(folder + "/index.html", "stale");
  log = Cycle();
  page = ReadFileOrEmpty(folder + "/index.html");
  EXPECT_NE(page.find("127.0.0.45"), std::string::npos) << page.substr(0, 200);
  ExpectDatabaseIntact();
}

TEST_F(WebReportCycle, NoSettingNoReport) {
  const std::string log = Cycle();
  EXPECT_EQ(log.find("Report"), std::string::npos) << log;
  ExpectDatabaseIntact();
}

TEST_F(WebReportCycle, AFolderThatCannotTakeItCostsOnlyTheReport) {
  WriteFile(out_.File("a-file"), "keep me");
  ::symlink(out_.path().c_str(), out_.File("a-link").c_str());
  struct Case {
    const char* name;
    std::string folder;
    std::string why;  // in the log line
  };
  const std::vector<Case> cases = {
      {"relative", "report", "the folder must be an absolute path"},
      {"a file", out_.File("a-file"), "(exit status 1): vtx-db: "},
      {"a link", out_.File("a-link"), "(exit status 1): vtx-db: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFolder(c.folder);
    const std::string log = Cycle();
    const std::string line = "Error: Report not written to " + c.folder;
    const size_t at = log.rfind(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(c.why, at), std::string::npos) << log.substr(at);
    ExpectDatabaseIntact();
  }
  EXPECT_EQ(ReadFileOrEmpty(out_.File("a-file")), "keep me");
}

}  // namespace
}  // namespace vtx::testing
