// The engine log: one line per message, appended with write-through so that
// every line is on disk before Log returns and survives any crash.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/model/engine_data.h"
#include "platform/datetime/datetime.h"
#include "platform/files/files.h"

namespace vtx::engine {

namespace {
constexpr uint32_t kCollectMessages = 0x100;
constexpr uint32_t kWriteLogFile = 0x200;
constexpr uint32_t kTimePrefix = 0x800;
// Appends one whole line: a line that does not fit (a full disk) is cut
// off again, so that the file never holds half a line.  Empty, or what
// went wrong.
std::string AppendLogLine(const std::string& path, const std::string& line) {
  std::unique_ptr<platform::File> file;
  platform::FileSystem& fs = platform::DefaultFileSystem();
  int rc =
      fs.Open(path, platform::Disposition::kOpenAlways,
              platform::kFileWrite | platform::kFileWriteThrough | platform::kFileAppend, &file);
  if (rc != 0) return platform::ErrorText(rc, "open", path);
  const int64_t end = file->SeekToEnd();
  if (end < 0) return platform::ErrorText(static_cast<int>(end), "seek", path);
  const int64_t n = file->Write(line.data(), line.size());
  if (n == static_cast<int64_t>(line.size())) return "";
  // A short write says nothing of why; the next one tells (ENOSPC).
  const size_t rest = line.size() - static_cast<size_t>(n < 0 ? 0 : n);
  const int64_t again = n >= 0 ? file->Write(line.data() + n, rest) : n;
  if (again == static_cast<int64_t>(rest)) return "";
  file->Truncate(end);
  return platform::ErrorText(again < 0 ? static_cast<int>(again) : -EIO, "write", path);
}

}  // namespace

int ScanningEngine::Log(int8_t level, int32_t code, std::string_view text) {
  const EngineData& d = *Data;
  // Collected for the information block: coded messages and plain level-0
  // ones, as the caller graded them.
  if ((d.OptionFlags & kCollectMessages) && (code > 0 || (level == 0 && code >= 0)) &&
      !text.empty()) {
    InfoMessages.push_back(std::to_string(code));
    InfoMessages.emplace_back(text);
  }

  // The start, completion and upgrade notices (level 1, code 1) are always
  // written; in initial-scan mode everything else is two levels more detailed.
  bool notice = level == 1 && code == 1;
  int8_t effective = level;
  if (InitialScan && !notice) effective = static_cast<int8_t>(level - 2);
  if ((d.OptionFlags & kWriteLogFile) && (effective <= d.LogLevel || notice)) {
    std::string line;
    if (d.OptionFlags & kTimePrefix) line = platform::TimeToStr(platform::Now()) + ": ";
    if (code < 0) line += "[E" + std::to_string(-static_cast<int64_t>(code)) + "]: ";
    line += text;
    line += "\r\n";
    const std::string path = LogFilePath();
    std::string failure = path.empty() ? std::string() : AppendLogLine(path, line);
    if (path.empty() || !failure.empty()) {
      // Never the working directory or the root: standard error reaches the
      // service's output file or the journal.  The cause is said once.
      if (!failure.empty() && failure != LogFailure) {
        std::fprintf(stderr, "vtx-engine: the log cannot be written (%s); its lines follow here\n",
                     failure.c_str());
      }
      LogFailure = failure;
      std::fwrite(line.data(), 1, line.size(), stderr);
    } else {
      LogFailure.clear();
    }
  }

  if (code < 0) {
    ReportProgress(-1, code);
    EndProcess(code);
  }
  return 1;
}

}  // namespace vtx::engine
