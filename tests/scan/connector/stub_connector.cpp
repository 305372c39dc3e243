// The WMI side of stand-in connector libraries for the binding's failure
// paths; their directory side is the real one.  Which names a stand-in
// exports is up to its build (an entry point left out keeps its stand-in
// name and so is missing).  BuildWMIBlock leaves a connection object;
// VTX_STUB_REFUSING: CleanMemory refuses to release it.
#include "connector/exports.h"

namespace {
int connection_object;
}

int VtxBuildWmiBlock(WMI_Interface* rec) {
  rec->Interfaces[0] = &connection_object;
  return 0;
}
int VtxQueryWmi(WMI_Interface*) {
  return 0;
}
int VtxCleanMemory(WMI_Interface* rec, bool, bool) {
#ifdef VTX_STUB_REFUSING
  (void)rec;
  return -5;
#else
  rec->Interfaces[0] = nullptr;
  return 0;
#endif
}
int VtxExecMethodWmi(WMI_Interface*, char*, char*, char*, char**) {
  return 0;
}
int VtxLaunchWmiControl(WMI_Interface*) {
  return 0;
}
