// Steps of the scan phase whose subsystems are not built yet.  Each keeps
// the result its caller expects when there is nothing to do, so that the
// scan phase around them is complete.
//
// The device scan stands in with what registration already knows: every
// device node of the walk gets a stored record (as the scan's
// post-processing will create it) and counts as found when its echo
// answered.  Its type comes from the node: computers are servers when their
// server information says so (the NT server bit), listed devices are
// network devices.  So discovery shows in the database and the presence
// counters move from cycle to cycle.  The worker threads replace this.
#include <arpa/inet.h>

#include "engine/cycle/scanning_engine.h"
#include "engine/discovery/registration.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"

namespace vtx::engine {
namespace {
constexpr uint32_t kServerTypeServerNt = 0x8000;
}  // namespace

int ScanningEngine::ScanDevices(NetworkDevices* first) {
  Registration reg = MakeRegistration();
  for (NetworkDevices* n = first; n != nullptr; n = NextNode(n, 0x10E, true)) {
    if (n->NodeFlags == kNodeRangeAddress || TrimText(TextOf(n->Name)).empty()) continue;
    DynamicData* dev = n->Device;
    if (dev == nullptr) {
      DynamicDataBasic basic{};
      basic.DeviceType = n->NodeFlags == kNodeListedDevice       ? 10
                         : (n->ServerType & kServerTypeServerNt) ? 3
                                                                 : 1;
      if (reg.RegisterDevice(*n, &basic, n->Domain) < 0) continue;
      dev = n->Device;
    }
    if (!(n->PingStatus & kReachNoAnswer)) {
      dev->Basic.ConfirmedTime = FixedTime;
      dev->SetReachStatus((dev->ReachStatus() & 0xFFFF0000u) | n->PingStatus);
      if (n->Address != 0) dev->Plus.Address = n->Address;
      dev->Basic.ServerType = n->ServerType;
    }
  }
  return 1;
}

void ScanningEngine::AddRangeMonitorNodes(NetworkDevices* /*root*/) {}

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
