#include "engine/discovery/net_functions.h"

#include <atomic>
#include <vector>

#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"
#include "platform/netbrowse/host_info.h"
#include "platform/netbrowse/net_browser.h"

namespace vtx::engine {
namespace {
// Sockets need no start-up on POSIX; the count mirrors the reference
// counting of the Windows start-up so that callers pair the calls as there.
std::atomic<int> g_socket_users{0};
}  // namespace

NetFunctions::NetFunctions(EngineData* data, int log_level) : Data(data), LogLevel(log_level) {}

NetFunctions::~NetFunctions() {
  StopSockets();
}

int NetFunctions::StartSockets() {
  if (SocketsStarted) return 0;
  ++g_socket_users;
  SocketsStarted = true;
  return 1;
}

int NetFunctions::StopSockets() {
  if (!SocketsStarted) return 0;
  --g_socket_users;
  SocketsStarted = false;
  return 1;
}

int NetFunctions::GetServerInfo(NetworkDevices& node) {
  if (!SocketsStarted) return -1;
  node.NodeState |= 4;
  const std::string name(TextOf(node.Name));
  platform::ServerInfo101 info;
  bool has_data = false;
  uint32_t rc = platform::kErrorBadNetPath;
  // The local computer answers from the machine itself, also under its own
  // name: asking it over the network would need a server running here.
  bool local = name.empty();
  if (!local) {
    platform::ServerInfo101 self;
    local = platform::GetLocalServerInfo(&self) == 0 && AnsiSameText(self.name, name);
  }
  if (local) {
    has_data = platform::GetLocalServerInfo(&info) == 0;
    rc = has_data ? platform::kNetSuccess : platform::kErrorBadNetPath;
  } else if (Browser != nullptr) {
    rc = Browser->GetServerInfo(name, &info, &has_data);
  }
  if (rc != platform::kNetSuccess && rc != platform::kErrorMoreData) {
    node.NodeState |= 8;
    NetLog += name + ": Could not get server information\r\n";
    return -3;
  }
  if (!has_data) {
    node.NodeState |= 8;
    NetLog += "Server info: Access violation\r\n";
    return -2;
  }
  if (name.empty()) SetText(node.Name, info.name);
  node.ServerType = info.type;
  node.ServerVersion =
      static_cast<uint16_t>(((info.version_major & 0xF) << 8) + (info.version_minor & 0xFF));
  if (TextOf(node.Comment).empty()) SetText(node.Comment, info.comment.substr(0, 127));
  if (local) {
    // From the interfaces: a look-up of our own name would ask a name server.
    node.Address = platform::LocalIPv4Address();
    return 1;
  }
  std::vector<uint32_t> addresses;
  if (platform::ResolveIPv4(name, &addresses) == 0 && !addresses.empty())
    node.Address = addresses.front();
  else
    NetLog += name + ": Could not resolve IP address - PC if offline\r\n";
  return 1;
}

}  // namespace vtx::engine
