// The device scan benchmark's runs: a whole engine cycle in this process, the
// device scan alone over the devices discovery registered (or over address
// nodes the benchmark makes), and nmap over the same addresses.
#pragma once

#include <cstdint>
#include <string>

namespace vtx::testing {
class Netns;
}

namespace vtx::bench {

// The devices of a run: `devices` addresses from 127.0.0.1 on (127.X.Y.Z,
// Z from 1 to 254), each with an inventory file for the connector, in one
// pc list file.
struct ScanSetting {
  int devices = 254;
  // The "Worker_Cap" value; 0 leaves it unset (the default cap).  The
  // engine's MaxThreads (which can only lower the cap) follows it through
  // a commit file, and "NonSyncConn" is set to its highest, 8.
  uint32_t worker_cap = 0;
  // Scan only: the plain polling waits instead of waiting on the workers.
  bool blind_waits = false;
  // Whole cycles: how many run on the same folders; the last is measured
  // (the second one finds every device stored by the first).
  int cycles = 1;
};

struct ScanRun {
  bool ok = false;
  std::string note;
  double cycle_ms = 0;     // the whole cycle (RunCycle), or the scan-only run's setup and scan
  double lists_ms = 0;     // reading the pc list
  double register_ms = 0;  // registration (its echoes)
  double scan_ms = 0;      // ScanDevices
  double after_ms = 0;     // from the device scan's end to the cycle's
  int64_t heap_peak = 0;   // bytes: the peak of the heap above what was live at the start
  uint32_t to_scan = 0;    // DevicesToScan
  int32_t completed = 0;   // CompletedWorkerCount
  uint32_t echo_timeout_ms = 0;  // the engine's EchoTimeout
  // Scan only: the time between two workers' starts (a pass takes one node),
  // its median and 90th percentile, and the share of gaps of 9 ms or more
  // (passes that waited out the 10 ms).
  double gap_median_ms = 0, gap_p90_ms = 0, long_gap_share = 0;
};

// The i-th address (0-based) of a run, in dotted text.
std::string LoopbackAddress(int i);

// s.cycles ScanningEngine::RunCycle calls on a fresh state and database
// folder; the figures are the last one's.
ScanRun RunEngineCycle(const ScanSetting& s);
// Reads the pc list and registers its devices through a ScanningEngine as
// the cycle does, then times ScanDevices bound as the cycle binds it, but
// with s.blind_waits.
ScanRun RunScanOnly(const ScanSetting& s);
// ScanDevices over `count` volatile address nodes 198.18.2.1 .. (they
// echo in the worker, as the addresses of a range monitor do), on a thread
// inside ns.
ScanRun RunAddressScan(testing::Netns& ns, int count, uint32_t worker_cap);

struct NmapRun {
  bool available = false;
  bool ok = false;
  double ms = 0;
  int up = 0;
  std::string note;
};
// `nmap -n -sn range`, on the host (loopback ranges only) or inside ns.
NmapRun RunNmap(const std::string& range, testing::Netns* ns);

}  // namespace vtx::bench
