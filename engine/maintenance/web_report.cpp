#include "engine/maintenance/web_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "common/keepalive.h"
#include "engine/model/ansi_text.h"
#include "platform/process/child_process.h"
#include "platform/registry/registry_value.h"

namespace vtx::engine {
namespace {

// The child's words for the log line: one line, bounded.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : TrimText(text)) {
    if (out.size() >= 400) {
      out += "...";
      break;
    }
    out += c == '\r' || c == '\n' ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

std::string ReadReportFolder() {
  // The report is an extra: a registry that cannot be read means none.
  const std::string value =
      platform::ReadTextValue(common::kServiceKey, "Report_Folder").value_or("");
  if (value.find_first_of("\r\n") != std::string::npos) return {};
  return std::string(TrimText(value));
}

std::string FindReportProgram(const std::string& program_dir) {
  if (program_dir.empty() || program_dir.back() != '/') return {};
  const std::string parent =
      program_dir.substr(0, program_dir.rfind('/', program_dir.size() - 2) + 1);
  for (const std::string& path : {program_dir + "vtx-db", parent + "bin/vtx-db"}) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
      return path;
  }
  return {};
}

std::vector<std::string> WebReportCommand(const std::string& program, const std::string& database,
                                          const std::string& statistics,
                                          const std::string& folder) {
  std::vector<std::string> argv = {program, "report", database};
  if (!statistics.empty()) {
    argv.push_back("--stats");
    argv.push_back(statistics);
  }
  argv.push_back("--out");
  argv.push_back(folder);
  return argv;
}

int WriteWebReport(const WebReportRequest& request, std::string* line) {
  const std::string head = "Error: Report not written to " + request.folder + ": ";
  // The engine runs from "/": a relative folder would land anywhere.
  if (request.folder.empty() || request.folder.front() != '/') {
    *line = head + "the folder must be an absolute path";
    return -1;
  }
  const std::string program = FindReportProgram(request.program_dir);
  if (program.empty()) {
    *line = head + "vtx-db is in neither " + request.program_dir + " nor the bin folder beside it";
    return -1;
  }
  platform::ChildRequest child;
  child.argv = WebReportCommand(program, request.database, request.statistics, request.folder);
  child.time_limit_ms = request.time_limit_ms;
  child.tick = request.tick;
  platform::ChildResult result;
  std::string error;
  if (platform::RunChild(child, &result, &error) < 0) {
    *line = head + error;
    return -1;
  }
  const std::string said = OneLine(result.output);
  if (result.timed_out) {
    *line = head + "vtx-db took longer than " +
            std::to_string((request.time_limit_ms + 999) / 1000) + " s and was stopped";
    return -1;
  }
  if (result.term_signal != 0) {
    *line = head + "vtx-db ended by signal " + std::to_string(result.term_signal);
    return -1;
  }
  if (result.exit_status != 0) {
    // vtx-db still writes what it could read when a part is damaged.
    *line = head.substr(0, head.size() - 2) + " (exit status " +
            std::to_string(result.exit_status) + "): " + (said.empty() ? "no reason given" : said);
    return -1;
  }
  *line = "Report written to " + request.folder + " (" + std::to_string(result.elapsed_ms) + " ms)";
  return 0;
}

std::string OwnProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace vtx::engine
