// NetFunctions: the engine's gateway to the network.  It owns the sockets
// start-up and the echo facility, sends echo requests, browses the Windows
// network into the device tree of the cycle, reads the server information of
// a computer, reports failures of the networking calls and reads the device
// list files.  Everything it has to say is appended to NetLog, which the
// scan phase quotes in its log lines.
//
// The members live in several files, one concept each:
//   net_functions.cpp  sockets start-up, server information
//   ping.cpp           OpenPing, ClosePing, Ping, PrepareEchoes
//   browse.cpp         EnumerateNetwork, ReportNetError
//   device_lists.cpp   ReadDeviceLists, ReadDeviceListFile
//
// Threads: one object is used from one thread only.  The engine's own
// object (ScanningEngine::Net) lives on the main thread; a device worker
// that needs an echo makes a short-lived object of its own.  What objects
// share (the echo facility, the sockets count, the browsing backend's
// process-wide state) is safe to share.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vtx::platform {
class NetBrowser;
class EchoFacility;
struct NetResource;
}  // namespace vtx::platform

namespace vtx::engine {

class EngineData;
class NetworkDevices;

// Device list families.
enum class DeviceListKind { Net, Pc };

// Results of ReadDeviceListFile (and of ReadDeviceLists for its last file).
inline constexpr int kListCannotOpen = -1;  // also: a file of 4 GiB or more
inline constexpr int kListNoHeader = -2;
inline constexpr int kListEmpty = -3;

// The results of OpenPing.
inline constexpr int kPingCannotLoad = -1;
inline constexpr int kPingBindingFailed = -2;

// The Windows error code of an extended network error.
inline constexpr uint32_t kExtendedNetError = 1208;

class NetFunctions final {
 public:
  NetFunctions(EngineData* data, int log_level);
  ~NetFunctions();
  NetFunctions(const NetFunctions&) = delete;
  NetFunctions& operator=(const NetFunctions&) = delete;

  // --- sockets (net_functions.cpp)
  // 1 started now; 0 already started by this object; -1 .. -6 failure.
  int StartSockets();
  // 1 stopped; 0 not started by this object.
  int StopSockets();

  // --- server information (net_functions.cpp)
  // Fills node from the server information of the computer named by its
  // Name (empty: the local computer).  1 success; -1 sockets not started;
  // -2 no data; -3 the call failed.  Remote computers are asked through
  // Browser; without one, only the local computer answers.
  int GetServerInfo(NetworkDevices& node);

  // --- echo (ping.cpp)
  // 3 loaded and the sockets started by this call; 1 loaded, the sockets
  // already running; 0 already loaded; a negative StartSockets result;
  // kPingCannotLoad; kPingBindingFailed.
  int OpenPing();
  // 0 not loaded; 1 unloaded; with stop_sockets 2 * StopSockets() + 1.
  int ClosePing(bool stop_sockets);
  // Round-trip time in milliseconds (0 .. 4095) of the first answered
  // attempt, its 1-based number in *answered_attempt; -1 when no attempt
  // was answered or the name did not resolve; a negative OpenPing result
  // when the echo could not be prepared.
  int Ping(const std::string& host, uint32_t timeout_ms, int attempts,
           int* answered_attempt = nullptr);

  // One echo of a registration step, sent ahead of the step.
  struct EchoRequest {
    std::string host;
    int attempts = 1;
  };
  // Sends the echoes of all requests at once (each with its own attempts,
  // time-out and pauses, as Ping would send them) and keeps the outcomes.
  // The next Ping calls that ask for the same host, time-out and attempts
  // in the same order take their outcome from here: their results, NetLog
  // texts and ResolvedAddress are those the calls would have produced one
  // after the other.  A Ping that does not match the next kept outcome
  // drops them all and asks the network.  Returns the number of outcomes
  // kept, or a negative OpenPing result (then nothing is kept).
  int PrepareEchoes(const std::vector<EchoRequest>& requests, uint32_t timeout_ms);
  // Forgets the outcomes PrepareEchoes kept.
  void DropPreparedEchoes();

  // --- browsing (browse.cpp)
  // Browses the whole network into the tree below root, passing over the
  // names in ignore_list (lower case), and adds one to *device_count for
  // every entry placed in the tree that is not a domain.  1 when nothing
  // failed; otherwise the last failing call's ReportNetError result or a
  // nested browse's result; -2 when a buffer could not be allocated.
  // Without a Browser the result is ReportNetError of the "no network"
  // code for "OpenEnum".
  int EnumerateNetwork(NetworkDevices* root, const std::vector<std::string>* ignore_list,
                       uint32_t* device_count);
  // Appends the failure of a networking call to NetLog: 2 for an ordinary
  // code; for kExtendedNetError 1208, or the failure code of the
  // extended-error look-up when that fails.
  int ReportNetError(uint32_t code, const std::string& operation);

  // --- device list files (device_lists.cpp)
  // Reads every list of the family in folder into the tree below root.
  // 0 when there is none; otherwise the result of the last file (a list
  // node's positive value, or kList*); kListCannotOpen also when a file of
  // 4 GiB or more was met (the search stops there).  *device_count grows by
  // one for every device node created.
  int ReadDeviceLists(NetworkDevices* root, const std::string& folder,
                      const std::vector<std::string>* ignore_list, DeviceListKind kind,
                      uint32_t* device_count);
  // Reads one file: its list node (not yet linked to root) through
  // *list_node and a positive result, or kList* and no node.
  int ReadDeviceListFile(NetworkDevices* root, const std::string& path, DeviceListKind kind,
                         uint32_t* device_count, std::unique_ptr<NetworkDevices>* list_node);

  EngineData* Data;
  std::string NetLog;
  std::string ContextName;                               // the domain being browsed
  const std::vector<std::string>* IgnoreList = nullptr;  // not owned; lower case
  bool SocketsStarted = false;
  bool EchoLoaded = false;
  uint8_t EchoTtl = 127;
  uint16_t EchoDataSize = 0;
  // Address of the last echo target in network byte order; all bits set
  // when the name could not be resolved.
  uint32_t ResolvedAddress = 0xFFFFFFFFu;
  int LogLevel;

  // The browsing backend (not owned; may be null: no network to browse).
  platform::NetBrowser* Browser = nullptr;
  // Called with step 2, progress 2 at every enumeration a browse opens, so
  // that the keep-alive status shows a long browse advancing.  The scan
  // phase points it at the keep-alive writer; empty: no reports.
  std::function<void(int32_t step, int32_t progress)> Progress;

 private:
  // The echo facility this object holds while EchoLoaded.
  std::shared_ptr<platform::EchoFacility> echo_;
  // The root of the tree searches of the running browse.
  NetworkDevices* browse_root_ = nullptr;
  // The containers the running browse has opened (provider, display type
  // and remote name), so that a network that lists a container below
  // itself cannot make the browse go round; and how deep it is.
  std::set<std::string> browsed_;
  int browse_depth_ = 0;
  int BrowseContainer(NetworkDevices* parent, const platform::NetResource* container,
                      uint32_t* device_count);

  // What one attempt of a prepared echo met.
  struct PreparedAttempt {
    bool replied = false;  // a reply record came back
    uint32_t status = 0;   // its status (0: answered)
    uint32_t rtt_ms = 0;   // its round-trip time
  };
  struct PreparedEcho {
    std::string host;
    uint32_t timeout_ms = 0;
    int attempts = 0;
    uint32_t resolved = 0xFFFFFFFFu;  // as ResolvedAddress
    std::vector<PreparedAttempt> tries;
  };
  std::deque<PreparedEcho> prepared_;
};

}  // namespace vtx::engine
