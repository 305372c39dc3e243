// The directory synchronisation of the scan phase: when a domain is due,
// and the synchronisation through the connector's directory side.
#include "engine/cycle/scanning_engine.h"

namespace vtx::engine {

bool ScanningEngine::DirectorySyncDue(platform::DateTime /*last*/, uint16_t /*hours*/,
                                      int8_t /*spread*/) {
  return false;
}

int ScanningEngine::SyncDirectory(DomainWorkGroup* /*domain*/) {
  return 1;
}

}  // namespace vtx::engine
