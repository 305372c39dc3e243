// The discovery settings of the \Service key that the design does not have:
// which backend browses the network, and whether registration sends its
// echoes all at once.  Read when the cycle object is built; a value that is
// missing or of the wrong type leaves the default.
#pragma once

#include <cstdint>
#include <string>

namespace vtx::engine {

// "Network_Browser": "libsmbclient" (the default) or "fixture".
inline constexpr const char* kBrowserSmbClient = "libsmbclient";
inline constexpr const char* kBrowserFixture = "fixture";

struct DiscoverySettings {
  std::string Browser = kBrowserSmbClient;
  // "Network_Fixture": the JSON file of the fixture network.
  std::string FixtureFile;
  // "Echo_Parallel": 1 (the default) sends the echoes of a registration
  // step concurrently; 0 one after the other.
  bool EchoParallel = true;
};

// The environment variable VTX_NETWORK_BROWSER, when set, names the backend
// instead of the key (and VTX_NETWORK_FIXTURE its fixture file).
DiscoverySettings ReadDiscoverySettings();

}  // namespace vtx::engine
