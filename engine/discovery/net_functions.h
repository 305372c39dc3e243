// NetFunctions: the engine's gateway to the network.  This first part holds
// the sockets start-up and the server information of a computer; network
// browsing, echo and the device list files join it later.
//
// Threads: used from the engine's main thread.
#pragma once

#include <cstdint>
#include <string>

namespace vtx::engine {

class EngineData;
class NetworkDevices;

class NetFunctions final {
 public:
  NetFunctions(EngineData* data, int log_level);
  ~NetFunctions();
  NetFunctions(const NetFunctions&) = delete;
  NetFunctions& operator=(const NetFunctions&) = delete;

  // 1 started now; 0 already started by this object; -1 .. -6 failure.
  int StartSockets();
  // 1 stopped; 0 not started by this object.
  int StopSockets();
  // Fills node from the server information of the computer named by its
  // Name (empty: the local computer).  1 success; -1 sockets not started;
  // -2 no data; -3 the call failed.
  int GetServerInfo(NetworkDevices& node);

  EngineData* Data;
  std::string NetLog;
  bool SocketsStarted = false;
  int LogLevel;
};

}  // namespace vtx::engine
