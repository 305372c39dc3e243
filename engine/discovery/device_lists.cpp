#include "engine/discovery/net_functions.h"

#include "engine/model/network_devices.h"

namespace vtx::engine {

int NetFunctions::ReadDeviceLists(NetworkDevices*, const std::string&,
                                  const std::vector<std::string>*, DeviceListKind, uint32_t*) {
  return 0;
}
int NetFunctions::ReadDeviceListFile(NetworkDevices*, const std::string&, DeviceListKind,
                                     uint32_t*, std::unique_ptr<NetworkDevices>*) {
  return kListCannotOpen;
}

}  // namespace vtx::engine
