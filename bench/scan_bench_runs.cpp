/*
 * Measures the engine in three ways and returns the figures in a ScanRun. RunEngineCycle runs
 * whole cycles and learns the steps' times from the log through LogWatcher. RunScanOnly and
 * RunAddressScan drive the parts themselves: StartCycle mounts the database and sets the times, a
 * node tree is read or built, and ScanAsTheCycle scans it. The fixture must outlive the engine, so
 * it is declared first. A run that gives up early returns a note and does not set ok.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/heap_counter.h"
#include "bench/scan_bench.h"
#include "bench/scan_bench_fixture.h"
#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/discovery/net_functions.h"
#include "engine/discovery/registration.h"
#include "engine/model/address_text.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"
#include "engine/model/pack_time.h"
#include "engine/scan/computer_finder.h"
#include "engine/scan/connector_binding.h"
#include "engine/scan/device_scan.h"
#include "engine/scan/post_process.h"
#include "platform/datetime/datetime.h"
#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace vtx::bench {
namespace {

using Clock = std::chrono::steady_clock;
using engine::NetworkDevices;
using engine::ScanningEngine;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ScanDevices as the cycle's scan step binds it (its log, keep-alive status,
// database and counters), with the waits of the setting; the start time of
// every worker into *starts.
void ScanAsTheCycle(ScanningEngine& e, NetworkDevices* first, bool blind_waits,
                    std::vector<Clock::time_point>* starts) {
  // reg, post and log live in this frame and ctx points to them, so they serve only until
  // ScanDevices returns.
  engine::Registration reg = e.MakeRegistration();
  auto log = [&e](int8_t level, int32_t code, std::string_view text) { e.Log(level, code, text); };
  engine::PostProcessContext pc;
  pc.Data = e.Data.get();
  pc.Database = e.Database.get();
  pc.Registrar = &reg;
  pc.TrackingSection = e.Sections.Tracking;
  pc.MetaSection = e.Sections.Meta;
  pc.FixedTime = e.FixedTime;
  pc.Log = log;
  engine::PostProcessor post(pc);
  engine::DeviceScanContext ctx;
  ctx.Data = e.Data.get();
  ctx.Post = &post;
  ctx.FixedTime = e.FixedTime;
  // Copied here, so the caller must have the count in place before the call.
  ctx.DevicesToScan = e.DevicesToScan;
  ctx.ConnectorDir = engine::ReadConnectorDir();
  ctx.WorkerCap = engine::ReadWorkerCap();
  ctx.Log = log;
  ctx.Progress = [](int32_t step, int32_t p) { engine::ReportProgress(step, p); };
  ctx.RunningList = &e.RunningList;
  ctx.AbortedWorkers = &e.AbortedWorkers;
  ctx.AbortedWorkerCount = &e.AbortedWorkerCount;
  ctx.BlindWaits = blind_waits;
  // Room for a start per device keeps reallocation out of the measured gaps.
  starts->reserve(e.DevicesToScan);
  ctx.OnWorkerCreated = [starts](engine::ComputerFinder&) { starts->push_back(Clock::now()); };
  engine::ScanDevices(ctx, first);
}

// What the cycle does before its scan phase, as far as the scan needs it.
bool StartCycle(ScanningEngine& e, std::string* why) {
  engine::EngineData& d = *e.Data;
  if (engine::MountDatabase(d, *e.Database, &e.Sections) < 1) {
    *why = "the database could not be mounted";
    return false;
  }
  e.ApplyCommits();
  // One clock reading feeds both StartTime and the packed time, and the copy in the shared data
  // keeps the two in step.
  e.StartTime = platform::Now();
  e.FixedTime = engine::PackTime(e.StartTime);
  d.CycleFixedTime = e.FixedTime;
  return true;
}

void Register(ScanningEngine& e, NetworkDevices* root) {
  engine::Registration reg = e.MakeRegistration();
  e.Net->OpenPing();
  reg.RegisterNodes(root);
  e.Net->ClosePing(false);
}

// Fewer than two starts make no gap and leave the figures as they were. Eleven starts make ten
// gaps: the median is the sixth smallest (index 5) and the 90% figure the largest (index 9).
void GapFigures(const std::vector<Clock::time_point>& starts, ScanRun* run) {
  if (starts.size() < 2) return;
  std::vector<double> gaps;
  for (size_t i = 1; i < starts.size(); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
  }
  std::sort(gaps.begin(), gaps.end());
  run->gap_median_ms = gaps[gaps.size() / 2];
  run->gap_p90_ms = gaps[gaps.size() * 9 / 10];
  // On sorted gaps, all from the first of at least 9 ms count: 1, 2, 9.5 and 10.2 give 2 of 4, a
  // share of 0.5.
  const auto long_gaps = gaps.end() - std::lower_bound(gaps.begin(), gaps.end(), 9.0);
  run->long_gap_share = static_cast<double>(long_gaps) / static_cast<double>(gaps.size());
}

bool Ready(const ScanFixture& fx, ScanRun* run) {
  if (!fx.ok()) run->note = fx.why();
  return fx.ok();
}

// The heap's peak from here on, above what is live here.
class HeapMark {
 public:
  HeapMark() {
    ResetHeapPeak();
    base_ = HeapLiveBytes();
  }
  int64_t Peak() const { return HeapPeakBytes() - base_; }

 private:
  int64_t base_ = 0;
};

}  // namespace

ScanRun RunEngineCycle(const ScanSetting& s) {
  ScanRun run;
  ScanFixture fx(s);
  if (!Ready(fx, &run)) return run;
  // Unmeasured cycles on the same fixture: with cycles = 2 one runs here, and the measured one
  // finds its devices stored.
  for (int i = 1; i < s.cycles; ++i) ScanningEngine().RunCycle();
  // A later cycle logs two levels less than the first: level 5 brings back
  // the lines (and their cost) the first one writes, the step markers too.
  if (s.cycles > 1) {
    // The new commit file starts from default settings, so the cap must be given again or
    // MaxThreads would fall back.
    fx.CommitEngineSettings(s.worker_cap != 0 ? s.worker_cap : engine::EngineData().MaxThreads, 5);
  }
  // Taken after the fixture and the earlier cycles, so what they still hold is not counted; the
  // watcher's own memory is.
  const HeapMark heap;
  // The log of this cycle only: the watcher starts at its end.
  LogWatcher watch(fx.LogPath(), {"Scan: Start", "Discovery, Computer list:", "Device scan: Start",
                                  "Device scan: Complete"});
  const Clock::time_point start = Clock::now();
  {
    // The block ends before the clock is read, so tearing down the engine counts in cycle_ms and
    // falls into after_ms. The counters must be copied out before that.
    auto e = std::make_unique<ScanningEngine>();
    e->RunCycle();
    run.to_scan = e->DevicesToScan;
    run.completed = static_cast<int32_t>(e->Data->CompletedWorkerCount);
  }
  run.cycle_ms = MsSince(start);
  run.heap_peak = heap.Peak();
  watch.Stop();
  // The search minds case, so "Device scan: Start" does not pass for "Scan: Start". Marks at 5,
  // 20, 60 and 2600 ms in a cycle of 2650 give lists 15, registration 40, scan 2540 and after 50.
  const double scan_start = watch.At(0), listed = watch.At(1), registered = watch.At(2),
               scanned = watch.At(3);
  if (scan_start < 0 || listed < 0 || registered < 0 || scanned < 0) {
    run.note = "marker lines missing from the engine log";
    return run;
  }
  run.lists_ms = listed - scan_start;
  run.register_ms = registered - listed;
  run.scan_ms = scanned - registered;
  run.after_ms = run.cycle_ms - scanned;
  run.ok = true;
  return run;
}

ScanRun RunScanOnly(const ScanSetting& s) {
  ScanRun run;
  ScanFixture fx(s);
  if (!Ready(fx, &run)) return run;
  const HeapMark heap;
  const Clock::time_point start = Clock::now();
  {
    ScanningEngine e;
    if (!StartCycle(e, &run.note)) return run;
    auto root = std::make_unique<NetworkDevices>();
    const std::vector<std::string> ignore;
    uint32_t count = 0;
    Clock::time_point step = Clock::now();
    if (e.Net->ReadDeviceLists(root.get(), e.Data->DatabaseDir, &ignore, engine::DeviceListKind::Pc,
                               &count) < 0) {
      run.note = "the pc list was refused";
      return run;
    }
    run.lists_ms = MsSince(step);
    step = Clock::now();
    Register(e, root.get());
    run.register_ms = MsSince(step);
    step = Clock::now();
    std::vector<Clock::time_point> starts;
    // The scan starts at the first node of a scannable kind below root; root stays alive until the
    // block ends.
    ScanAsTheCycle(e, engine::NextNode(root.get(), engine::kNodeScanKinds, false), s.blind_waits,
                   &starts);
    run.scan_ms = MsSince(step);
    GapFigures(starts, &run);
    run.to_scan = e.DevicesToScan;
    run.completed = static_cast<int32_t>(e.Data->CompletedWorkerCount);
  }
  // Read after the block, so it includes the mount and the teardown, which no step figure covers.
  run.cycle_ms = MsSince(start);
  run.heap_peak = heap.Peak();
  run.ok = true;
  return run;
}

ScanRun RunAddressScan(testing::Netns& ns, int count, uint32_t worker_cap) {
  ScanRun run;
  ScanSetting s;
  // No devices in the pc list: the nodes are built by hand below.
  s.devices = 0;
  s.worker_cap = worker_cap;
  ScanFixture fx(s);
  if (!Ready(fx, &run)) return run;
  ScanningEngine e;
  if (!StartCycle(e, &run.note)) return run;
  // The nodes a range monitor gives: the worker echoes the address itself.
  auto root = std::make_unique<NetworkDevices>();
  // Counting down while adding at the front leaves the children in rising order, .1 first.
  for (int i = count; i >= 1; --i) {
    auto n = std::make_unique<NetworkDevices>();
    n->NodeFlags = engine::kNodeRangeAddress;
    // i fills only the last byte, so count must stay below 256: 256 would give 198.18.3.0.
    n->Address = (198u << 24) | (18u << 16) | (2u << 8) | static_cast<uint32_t>(i);
    engine::SetText(n->Name, engine::AddressText(n->Address));
    root->AddChildFront(n.release());
  }
  // Registration is not run here, so the count the scan reads is set by hand.
  e.DevicesToScan = static_cast<uint32_t>(count);
  // Only the scan runs inside the namespace; the database was mounted before.
  const bool joined = ns.RunInside([&] {
    const Clock::time_point start = Clock::now();
    std::vector<Clock::time_point> starts;
    ScanAsTheCycle(e, engine::NextNode(root.get(), engine::kNodeScanKinds, false), false, &starts);
    run.scan_ms = MsSince(start);
    GapFigures(starts, &run);
  });
  if (!joined) {
    run.note = "could not join the namespace";
    return run;
  }
  // Only the scan is timed here, so it stands for the cycle as well.
  run.cycle_ms = run.scan_ms;
  run.echo_timeout_ms = e.Data->EchoTimeout;
  run.to_scan = e.DevicesToScan;
  run.completed = static_cast<int32_t>(e.Data->CompletedWorkerCount);
  run.ok = true;
  return run;
}

}  // namespace vtx::bench
