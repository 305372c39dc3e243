// ComputerFinder: the worker thread that examines one device (echo, WMI
// inventory through the connector library, the new state records, the
// monitors' port probes, the comparison with the stored record).
//
// Life: Create makes the worker suspended at run level 0; Resume starts it;
// at run level 99 it suspends itself and signals Finished; Release (the
// normal end) resumes it so that Execute returns and the worker is destroyed
// on its own thread once nobody else holds it.  Every party that may still
// need the worker holds a shared_ptr: the scheduler, AbortedWorkers, and the
// worker's own thread while Execute runs.
//
// The hand-over.  The scheduler polls RunLevel and Unbound and takes a
// device over with TakeOver, which sets FinalRunLevel under Lock().  The
// worker writes what the scheduler reads (Records, WmiError, the node, the
// device's stored record, the domain pointer) only under the same lock and
// only while FinalRunLevel is 0; so once TakeOver has returned the worker
// writes nothing shared and never touches the node, the stored record or
// EngineData again: whatever it needs from them was copied at Create.  The
// scheduler reads the results after run level 99 or after TakeOver, holding
// Lock() whenever the worker may still run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/scan/connector_binding.h"
#include "engine/scan/connector_records.h"
#include "engine/scan/inventory_records.h"
#include "engine/scan/logged_on_user.h"
#include "engine/scan/worker_event.h"
#include "platform/thread/thread.h"

namespace vtx::engine {

class EngineData;
class MonitorObject;
class NetworkDevices;

// Run levels of a worker.
inline constexpr int kLevelStarted = 1;
inline constexpr int kLevelInventory = 30;
inline constexpr int kLevelConnectorLoaded = 31;
inline constexpr int kLevelWmiPrepared = 32;
inline constexpr int kLevelWmiReturned = 33;
inline constexpr int kLevelInventoryDone = 39;
inline constexpr int kLevelRecordsBuilt = 40;  // the scheduler's threshold
inline constexpr int kLevelBuilding = 90;
inline constexpr int kLevelProbing = 92;
inline constexpr int kLevelProbed = 95;
inline constexpr int kLevelComparing = 96;
inline constexpr int kLevelFinished = 99;

// The WMI result block as this build lays it out.
inline constexpr ResultLayout kResultLayoutNative = {sizeof(connector::WMI_Result),
                                                     offsetof(connector::WMI_Result, Value64Low),
                                                     offsetof(connector::WMI_Result, Value64High),
                                                     offsetof(connector::WMI_Result, Plus36),
                                                     offsetof(connector::WMI_Result, Version),
                                                     offsetof(connector::WMI_Result, Basic46),
                                                     offsetof(connector::WMI_Result, Plus42),
                                                     offsetof(connector::WMI_Result, Plus46),
                                                     offsetof(connector::WMI_Result, ProductType),
                                                     offsetof(connector::WMI_Result, ProductSuite),
                                                     offsetof(connector::WMI_Result, Basic48),
                                                     offsetof(connector::WMI_Result, UserSearch)};

class ComputerFinder final {
 public:
  // The worker for node, suspended at run level 0.  connector_dir is the
  // folder of the connector library (the scheduler passes
  // ReadConnectorDir()).  node and data must outlive the worker's ownership
  // of the device (until run level 99 or TakeOver).
  static std::shared_ptr<ComputerFinder> Create(NetworkDevices* node, EngineData* data,
                                                uint32_t fixed_time, std::string connector_dir);
  ~ComputerFinder();
  ComputerFinder(const ComputerFinder&) = delete;
  ComputerFinder& operator=(const ComputerFinder&) = delete;

  // Starts a worker that was created suspended.
  void Resume();
  // The normal end of a worker at run level 99: FreeOnTerminate, then
  // resumed, so that Execute returns and the thread ends.
  void Release();
  // Ends the thread of a worker nobody will resume (the end of a cycle): a
  // suspended worker returns from Execute at once, a running one as soon as
  // it reaches its own suspension; the last holder destroys it.
  void Terminate();
  // The scheduler takes the device over: FinalRunLevel := the worker's
  // RunLevel, or 1 for a worker that had not started.  From here on the
  // worker writes nothing shared and its RunLevel stays (but for 96 and its
  // own suspension).  Returns the RunLevel at the takeover, the last level
  // the worker set while it owned the device (99 when it finished just
  // before).
  int TakeOver();

  // Held by the worker while it writes shared data; the scheduler holds it
  // to read the results of a worker that may still run.
  std::mutex& Lock() { return shared_mu_; }
  // Signalled when the worker reaches run level 99 (also after a takeover).
  std::shared_ptr<WorkerEvent> Finished = std::make_shared<WorkerEvent>();

  // Connector library: its entry points live in the library object.
  std::unique_ptr<ConnectorLibrary> Library = std::make_unique<ConnectorLibrary>();
  bool PortOpen = false;
  uint32_t ScanOptions = 0;
  EngineData* Data;  // not owned
  uint32_t FixedTime;
  std::atomic<bool> Unbound{false};
  // WmiError, WmiDomain, ThreadLog, LoggedOnUser, NewBasic, NewPlus,
  // PlusChanges and BasicChanges live in Records (guarded by Lock()).
  std::atomic<int32_t> RunLevel{0};
  std::atomic<int32_t> FinalRunLevel{0};
  std::atomic<double> Deadline{0};
  double ProbeEnd = 0;
  double ProbeStart = 0;
  connector::WMI_Interface* Wmi = nullptr;  // owned
  NetworkDevices* Node;                     // not owned; not touched after TakeOver
  WorkerRecords Records;                    // guarded by Lock()
  std::atomic<bool> FreeOnTerminate{false};

  // The device as it was when the worker was created.
  struct NodeCopy {
    std::string Name;
    uint32_t NodeFlags = 0;
    uint32_t Address = 0;
    uint32_t ServerType = 0;
    uint16_t PingStatus = 0;
    bool Stored = false;
    uint32_t DeviceId = 0;
    uint32_t DeviceFlags = 0;
    uint32_t DeviceScanOptions = 0;
    uint8_t DeviceType = 0;
    bool HasDomain = false;
    uint32_t DomainScanOptions = 0;
    uint32_t EchoTimeout = 1000;
    std::vector<MonitorObject*> Monitors;
  };
  const NodeCopy& Copy() const { return copy_; }
  // The run levels the worker has set, in order (for the log and tests).
  std::vector<int> Levels() const;

  // The port probes of a monitor (PortProbeHook of port_probe.h); null
  // probes nothing.  Set before Resume.
  void (*ProbePorts)(ComputerFinder& w, MonitorObject& monitor) = nullptr;
  // The logged-on user search of older systems (FindLoggedOnUser of
  // logged_on_user.h) and the remote registry folder it reads; null finds
  // nobody.  It runs on the worker's thread without the lock, before the
  // records are built, which take over what it found.  Set before Resume.
  int (*FindLoggedOnUser)(WorkerRecords& w, const UserSearchSource& source,
                          std::string* unavailable) = nullptr;
  std::string RegistryFolder;
  // For the hooks, which run without the lock: runs f under Lock() when the
  // worker still owns the device; false (and f not run) after a takeover.
  bool RunOwned(const std::function<void()>& f);
  // For tests: runs on the worker's thread right after each run level the
  // worker sets (without any lock held), so that a test can hold the worker
  // at a level.  Set before Resume.
  std::function<void(ComputerFinder& w, int level)> LevelReached;

 private:
  ComputerFinder(NetworkDevices* node, EngineData* data, uint32_t fixed_time,
                 std::string connector_dir);
  void Execute();
  // Runs f under the lock when the worker still owns the device; false
  // (and nothing run) after a takeover.
  template <class F>
  bool Owned(F&& f);
  void SetLevel(int level);
  void SetUnbound(bool unbound);
  void Echo();
  void Inventory();
  void WmiStep();
  void SearchLoggedOnUser();
  void RunMonitors();
  void Monitor(MonitorObject* m);

  NodeCopy copy_;
  std::string connector_dir_;
  mutable std::mutex levels_mu_;
  std::vector<int> levels_;
  std::mutex shared_mu_;
  platform::Thread thread_;
};

}  // namespace vtx::engine
