// The web report written at the end of every cycle, when the administrator
// names a folder for it:
//
//   "Report_Folder"  string  of the \Service key: an absolute folder that
//                            receives index.html after every cycle; empty or
//                            missing: no report (the default)
//
// The report is vtx-db's ("vtx-db report"), run from the engine's own folder
// as a child once the database is closed, so that whatever goes wrong there
// (a folder that cannot be written, a crash) costs the report and never the
// cycle.
//
// Threads: the cycle's main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::engine {

// The child may take this long; the keep-alive is renewed meanwhile.
inline constexpr int kWebReportLimitMs = 300000;

// "Report_Folder", trimmed; empty when it is missing, unreadable, not a text
// or holds a line break.
std::string ReadReportFolder();

// vtx-db beside the engine (a build tree), else in the bin folder beside
// the engine's sbin (an installation: /usr/sbin/vtx-engine, /usr/bin/vtx-db);
// empty when neither is an executable file.  program_dir ends in '/'.
std::string FindReportProgram(const std::string& program_dir);

// The command line: program, the database, the statistics file when there
// is one, and the folder.
std::vector<std::string> WebReportCommand(const std::string& program, const std::string& database,
                                          const std::string& statistics, const std::string& folder);

struct WebReportRequest {
  std::string folder;       // from ReadReportFolder
  std::string program_dir;  // the engine's folder, ending in '/'
  std::string database;     // the closed database file
  std::string statistics;   // the statistics file, or empty
  int time_limit_ms = kWebReportLimitMs;
  std::function<void()> tick;  // renews the keep-alive while the report runs
};

// Writes the report.  0 with *line saying where it went, or -1 with *line
// saying why not (an error line for the log, never thrown).
int WriteWebReport(const WebReportRequest& request, std::string* line);

// The folder of the running program, ending in '/'; empty when unknown.
std::string OwnProgramFolder();

}  // namespace vtx::engine
