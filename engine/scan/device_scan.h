// The device scan: for every device node of the discovery tree it either
// logs why the device is not scanned or starts a ComputerFinder worker for
// it, keeps at most a few workers running, gives each a deadline, takes
// over a worker that passes it, hands every ended worker to the
// post-processing and then releases it (or, when it did not end normally,
// keeps it in the aborted list: such a worker goes on until its current
// step returns and then writes nothing anyone reads).
//
// The scheduler runs on the cycle's thread and polls in passes.  Where the
// passes wait (10 ms between passes, 250 ms in one that took no node) it
// waits on the workers' common Finished event instead of blindly, so a
// worker that reaches its last run level ends the wait at once; and the
// 10 ms run from the start of the pass, so that its own work (the log, the
// post-processing, the keep-alive) is not added to them.
//
// Threads: one call at a time, on the cycle's thread.  Workers read the
// EngineData lists under ListsLock; every change this scan makes to the
// lists, to a stored record or to a domain happens under ListsLock too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::engine {

class ComputerFinder;
class EngineData;
class NetworkDevices;
class PostProcessor;

// The cap on running workers: two unless the "Worker_Cap" setting lifts it.
inline constexpr uint32_t kDefaultWorkerCap = 2;
inline constexpr uint32_t kMaxWorkerCap = 256;

// Waits of a pass, in milliseconds (upper bounds: a finished worker ends
// them early; the pass wait counts from the start of the pass).
inline constexpr int kPassWaitMs = 10;
inline constexpr int kIdleWaitMs = 250;
// Idle passes between two tick lines.
inline constexpr int kTickPasses = 120;

struct DeviceScanContext {
  using LogFunction = std::function<void(int8_t level, int32_t code, std::string_view text)>;
  using ProgressFunction = std::function<void(int32_t step, int32_t progress)>;
  using WorkerHook = std::function<void(ComputerFinder&)>;

  EngineData* Data = nullptr;     // not owned
  PostProcessor* Post = nullptr;  // not owned
  uint32_t FixedTime = 0;
  uint32_t DevicesToScan = 0;
  std::string ConnectorDir;
  // The remote registry folder of the logged-on user search
  // (platform::RemoteRegistryFixtureFolder()).
  std::string RegistryFolder;
  // Running workers at most (MaxThreads can only lower it).
  uint32_t WorkerCap = kDefaultWorkerCap;
  LogFunction Log;
  ProgressFunction Progress;
  // The names of the workers of the last pass, "[name]" each.
  std::string* RunningList = nullptr;
  // Workers that did not end normally, and their count.
  std::vector<std::shared_ptr<ComputerFinder>>* AbortedWorkers = nullptr;
  int32_t* AbortedWorkerCount = nullptr;
  // Called for each new worker before it is resumed, after the scheduler
  // has set its hooks (tests change them).
  WorkerHook OnWorkerCreated;
  // Sleeps the full waits whatever the workers do: the plain polling, kept
  // for comparisons in the benchmarks.
  bool BlindWaits = false;
};

// The "Worker_Cap" value of the \Service key: the number of running workers
// allowed instead of two, at most kMaxWorkerCap; missing, 0 or not a
// number: kDefaultWorkerCap.
uint32_t ReadWorkerCap();

// Scans the device nodes from `first` on (in tree order, the scan kinds
// only).  Always 1; fatal post-processing errors end the process through
// the log.
int ScanDevices(DeviceScanContext& ctx, NetworkDevices* first);

}  // namespace vtx::engine
