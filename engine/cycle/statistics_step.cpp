// The statistics of the scan phase: the minima and maxima per domain and
// engine-wide, and the statistics file.
#include "engine/cycle/scanning_engine.h"

namespace vtx::engine {

int ScanningEngine::UpdateDomainStatistics(DomainWorkGroup* /*domain*/) {
  return 0;
}

}  // namespace vtx::engine
