// Steps of the scan phase whose subsystems are not built yet.  Each keeps
// the result its caller expects when there is nothing to do, so that the
// scan phase around them is complete.
#include "engine/cycle/scanning_engine.h"

namespace vtx::engine {

int ScanningEngine::UpdateDomainStatistics(DomainWorkGroup* /*domain*/) {
  return 0;
}

bool ScanningEngine::DirectorySyncDue(platform::DateTime /*last*/, uint16_t /*hours*/,
                                      int8_t /*spread*/) {
  return false;
}

int ScanningEngine::SyncDirectory(DomainWorkGroup* /*domain*/) {
  return 1;
}

}  // namespace vtx::engine
