#include "engine/discovery/net_functions.h"

namespace vtx::engine {

int NetFunctions::EnumerateNetwork(NetworkDevices*, const std::vector<std::string>*, uint32_t*) {
  return 1;
}
int NetFunctions::ReportNetError(uint32_t, const std::string&) { return 2; }
int NetFunctions::BrowseContainer(NetworkDevices*, const platform::NetResource*, uint32_t*) {
  return 1;
}

}  // namespace vtx::engine
