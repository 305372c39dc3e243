// The engine log: one line per message, appended with write-through so that
// every line is on disk before Log returns and survives any crash.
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
    if (path.empty()) {
      // No folder is configured: never the working directory or the root;
      // standard error reaches the service's output or the journal.
      std::fwrite(line.data(), 1, line.size(), stderr);
    } else {
      std::unique_ptr<platform::File> file;
      platform::FileSystem& fs = platform::DefaultFileSystem();
      if (fs.Open(path, platform::Disposition::kOpenAlways,
                  platform::kFileWrite | platform::kFileWriteThrough, &file) == 0) {
        // One write of the whole line: a reader never sees half a prefix.
        if (file->SeekToEnd() >= 0) file->Write(line.data(), line.size());
        file->Close();
      }
    }
  }

  if (code < 0) {
    ReportProgress(-1, code);
    EndProcess(code);
  }
  return 1;
}

}  // namespace vtx::engine
