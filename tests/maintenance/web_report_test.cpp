// The engine's side of the web report, with a stand-in vtx-db that does
// what each case needs: how each ending reads in the log line, what the
// command line holds, and where vtx-db is looked for.
#include "engine/maintenance/web_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using vtx::testing::ReadFileOrEmpty;
using vtx::testing::TempDir;
using vtx::testing::WriteFile;

void WriteProgram(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

TEST(WebReport, EachEndingOfVtxDbInTheLogLine) {
  struct Case {
    const char* name;
    std::string body;
    int rc;
    std::string line;  // after "Error: Report not written to F" or the whole success line head
  };
  const std::vector<Case> cases = {
      {"written", "exit 0", 0, "Report written to /r ("},
      {"refused", "echo 'vtx-db: refusing /r: it is a link, not a folder' >&2; exit 1", -1,
       "Error: Report not written to /r (exit status 1): vtx-db: refusing /r: it is a link, not a "
       "folder"},
      {"silent failure", "exit 4", -1,
       "Error: Report not written to /r (exit status 4): no reason given"},
      {"crash", "kill -ABRT $$", -1, "Error: Report not written to /r: vtx-db ended by signal 6"},
      {"hangs", "sleep 30", -1,
       "Error: Report not written to /r: vtx-db took longer than 1 s and was stopped"},
      // What vtx-db says goes into one line of bounded length.
      {"long words", "i=0; while [ $i -lt 300 ]; do echo 'line of words'; i=$((i+1)); done; exit 1",
       -1, "Error: Report not written to /r (exit status 1): line of words line of words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteProgram(dir.File("vtx-db"), c.body);
    WebReportRequest request;
    request.folder = "/r";
    request.program_dir = dir.path() + "/";
    request.database = "/db/vantorix.zdb";
    request.time_limit_ms = 500;
    std::string line;
    EXPECT_EQ(WriteWebReport(request, &line), c.rc);
    EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    EXPECT_LT(line.size(), 600u);
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

TEST(WebReport, CommandLineCarriesTheStatisticsOnlyWhenThereAreAny) {
  TempDir dir;
  WriteProgram(dir.File("vtx-db"), "for a in \"$@\"; do echo \"$a\"; done > " + dir.File("args"));
  WebReportRequest request;
  request.folder = "/srv/report dir";
  request.program_dir = dir.path() + "/";
  request.database = "/db/a b.zdb";
  std::string line;
  ASSERT_EQ(WriteWebReport(request, &line), 0) << line;
  EXPECT_EQ(ReadFileOrEmpty(dir.File("args")), "report\n/db/a b.zdb\n--out\n/srv/report dir\n");
  request.statistics = "/db/vantorix.zs3";
  ASSERT_EQ(WriteWebReport(request, &line), 0) << line;
  EXPECT_EQ(ReadFileOrEmpty(dir.File("args")),
            "report\n/db/a b.zdb\n--stats\n/db/vantorix.zs3\n--out\n/srv/report dir\n");
}

TEST(WebReport, WhereVtxDbIsLookedFor) {
  TempDir root;
  ::mkdir(root.File("sbin").c_str(), 0755);
  ::mkdir(root.File("bin").c_str(), 0755);
  ::mkdir(root.File("build").c_str(), 0755);
  ::mkdir(root.File("empty").c_str(), 0755);
  WriteProgram(root.File("bin/vtx-db"), "exit 0");
  WriteProgram(root.File("build/vtx-db"), "exit 0");
  WriteFile(root.File("empty/vtx-db"), "not executable");
  struct Case {
    const char* name;
    std::string dir;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"installed: sbin beside bin", root.File("sbin/"), root.File("bin/vtx-db")},
      {"build tree: beside the engine", root.File("build/"), root.File("build/vtx-db")},
      {"not executable beside the engine: the bin folder's", root.File("empty/"),
       root.File("bin/vtx-db")},
      {"unknown folder", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindReportProgram(c.dir), c.found);
  }
  ::chmod(root.File("bin/vtx-db").c_str(), 0644);
  WebReportRequest request;
  request.folder = "/r";
  request.program_dir = root.File("empty/");
  std::string line;
  EXPECT_EQ(WriteWebReport(request, &line), -1);
  EXPECT_EQ(line, "Error: Report not written to /r: vtx-db is in neither " + root.File("empty/") +
                      " nor the bin folder beside it");
  request.folder = "r";
  EXPECT_EQ(WriteWebReport(request, &line), -1);
  EXPECT_EQ(line, "Error: Report not written to r: the folder must be an absolute path");
}

}  // namespace
}  // namespace vtx::engine
