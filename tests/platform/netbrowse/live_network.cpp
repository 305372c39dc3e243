#include "tests/platform/netbrowse/live_network.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace vtx::testing {

bool LiveNetworkHere(std::string* why) {
  const char* live = std::getenv("VTX_NETBROWSE_LIVE");
  const std::string name = live ? live : "";
  if (name.rfind("vtx-", 0) != 0 || name.find('/') != std::string::npos) {
    *why = "browses only inside the namespaces of the browse peer test (VTX_NETBROWSE_LIVE)";
    return false;
  }
  // The namespace `ip netns` keeps under that name must be this process's.
  struct stat self {
  }, made{};
  if (stat("/proc/self/ns/net", &self) != 0 || stat(("/run/netns/" + name).c_str(), &made) != 0 ||
      self.st_dev != made.st_dev || self.st_ino != made.st_ino) {
    *why = "not inside the test namespace " + name + ": not browsing";
    return false;
  }
  return true;
}

int LiveNetworkWaitSeconds() {
  const char* text = std::getenv("VTX_NETBROWSE_WAIT");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 120;
}

std::vector<std::string> LiveNetworkAddresses() {
  std::vector<std::string> addresses;
  const char* text = std::getenv("VTX_NETBROWSE_ADDRESSES");
  std::istringstream in(text ? text : "");
  std::string a;
  while (std::getline(in, a, ',')) addresses.push_back(a);
  return addresses;
}

}  // namespace vtx::testing

// Samba's, not ours: every new libsmbclient context leaks its log file name
// inside Samba's debug layer, and tdb's lock time-out signal handler leaves
// errno changed.  The leak's stack often ends in libtalloc (Samba is built
// without frame pointers), so talloc's allocations are passed over too: our
// code allocates nothing with talloc.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:debug_set_logfile\nleak:libtalloc.so\n";
}
extern "C" const char* __tsan_default_suppressions() {
  return "signal:libtdb.so.1\n";
}
