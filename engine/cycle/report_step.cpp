// The web report, once the cycle is complete and the database closed.
#include <sys/stat.h>

#include <string>

#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/database/mount.h"
#include "engine/maintenance/statistics_file.h"
#include "engine/maintenance/web_report.h"
#include "engine/model/engine_data.h"

namespace vtx::engine {

void ScanningEngine::WriteReport() {
  const std::string folder = ReadReportFolder();
  if (folder.empty()) return;
  const EngineData& d = *Data;
  WebReportRequest request;
  request.folder = folder;
  request.program_dir = OwnProgramFolder();
  request.database = DatabaseFileName(d);
  if (d.OptionFlags & kOptionStatisticsFile) {
    const std::string stats = StatisticsFolder(d) + d.DatabaseName + ".zs3";
    struct stat st;
    if (::lstat(stats.c_str(), &st) == 0 && S_ISREG(st.st_mode)) request.statistics = stats;
  }
  // The cycle is over (step 0): a stamp that goes on advancing tells the
  // controller that the engine is still at work, not hung.
  request.tick = [] { ReportProgress(0, 0); };
  std::string line;
  if (WriteWebReport(request, &line) < 0) {
    Log(2, 2, line);
  } else {
    Log(3, 0, line);
  }
}

}  // namespace vtx::engine
