// The statistics of the scan phase: the minima and maxima per domain and
// engine-wide, and the statistics file.
#include <string>

#include "engine/cycle/scanning_engine.h"
#include "engine/maintenance/statistics.h"
#include "engine/maintenance/statistics_file.h"
#include "engine/maintenance/statistics_format.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"

namespace vtx::engine {

int ScanningEngine::UpdateDomainStatistics(DomainWorkGroup* domain) {
  EngineData& d = *Data;
  if (domain != nullptr) {
    Log(9, 0, "Update Stat: " + std::string(TextOf(domain->Name)));
    const StatisticsCounts counts = CountDomainDevices(d, domain->DomainId);
    UpdateStatisticsBlock(domain->Statistics, StartHour, counts);
    return counts.Total();
  }

  Log(9, 0, "Update Stat, global");
  StatisticsCounts counts;
  counts.users = UsersSeen;
  counts.computers = uint32_t{ComputersSeen} + ServersSeen;
  counts.net_devices = OtherDevicesSeen;
  if (counts.computers == 0 && counts.net_devices == 0) {
    Log(1, 2, "Error: 0 devices reported as being online");
  }
  if (d.OptionFlags & kOptionStatisticsFile) {
    const EngineStatisticsRecord record{FixedTime, counts.computers + counts.net_devices,
                                        counts.users};
    const std::vector<std::string> names = EngineStatisticsNames();
    AppendStatistics(
        d, d.DatabaseName + ".zs3", kEngineStatisticsColumns, names, &record,
        kEngineStatisticsWidth,
        [this](int8_t level, int32_t code, std::string_view text) { Log(level, code, text); });
  }
  UpdateStatisticsBlock(d.Statistics, StartHour, counts);
  return counts.Total();
}

}  // namespace vtx::engine
