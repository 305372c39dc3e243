#include "engine/scan/device_scan.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "common/keepalive.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"
#include "engine/model/wide_text.h"
#include "engine/scan/computer_finder.h"
#include "engine/scan/inventory_records.h"
#include "engine/scan/logged_on_user.h"
#include "engine/scan/port_probe.h"
#include "engine/scan/post_process.h"
#include "platform/datetime/datetime.h"
#include "platform/registry/registry_value.h"

namespace vtx::engine {
namespace {

// The WMI status class of a worker's time-out.
const uint32_t kTimeoutStatusClass = StatusClassOf(-1);

std::string Now() {
  return platform::DateTimeToStr(platform::Now());
}

// The worker as the post-processing sees it, at the run level it reached.
FinishedWorker Finished(ComputerFinder& w, int32_t run_level) {
  // The result borrows pointers into the worker's Records, so it must not outlive the worker or a
  // change to the description text.
  FinishedWorker f{&w.Records, run_level, nullptr};
  if (!w.Records.WmiDescription.empty()) f.WmiDescription = w.Records.WmiDescription.c_str();
  return f;
}

class Scheduler final {
 public:
  Scheduler(DeviceScanContext& ctx, NetworkDevices* first)
      : ctx_(ctx), d_(*ctx.Data), node_(first) {
    // MaxThreads 0 would never take a node and the scan would never end:
    // it means "no limit of its own", and the cap decides.
    const uint32_t max = d_.MaxThreads != 0 ? d_.MaxThreads : ctx.WorkerCap;
    // The smaller of the two wins: MaxThreads 40 with a cap of 16 gives 16, and so does MaxThreads
    // 0.
    limit_ = max < ctx.WorkerCap ? max : ctx.WorkerCap;
  }

  void Run() {
    while (node_ != nullptr || !list_.empty()) Pass();
  }

 private:
  void Log(int8_t level, int32_t code, std::string_view text) const {
    if (ctx_.Log) ctx_.Log(level, code, text);
  }
  void ReportTaken() const {
    // Guards the division below. The value runs from 100 upwards: 5 of 20 devices taken reports
    // 125, all 20 report 200. Skipped devices count as taken.
    if (ctx_.DevicesToScan == 0) return;
    ctx_.Progress(
        3, static_cast<int32_t>(static_cast<uint32_t>(taken_) * 100u / ctx_.DevicesToScan + 100u));
  }
  // Waits at most ms after `from` for a worker to finish, unless one has
  // finished since the last walk over the list began (which may not have
  // seen it).  Measured from `from`, the time a pass spends on its own work
  // counts toward the wait that follows it.
  void Wait(int ms, std::chrono::steady_clock::time_point from) {
    if (ctx_.BlindWaits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        from + std::chrono::milliseconds(ms) - std::chrono::steady_clock::now());
    // With nothing left of the interval there is no wait at all: a 20 ms wait after 15 ms of work
    // blocks for at most 5 ms.
    if (left.count() > 0) finished_->WaitAfter(walked_, left.count());
  }

  void Pass();
  void TakeNode();
  bool Skipped(NetworkDevices& n, std::string* reason);
  void Evaluate(ComputerFinder& w);
  void Complete(ComputerFinder& w);
  void TimedOut(ComputerFinder& w, int level);
  void Finish(std::shared_ptr<ComputerFinder>& entry);
  void PostProcess(ComputerFinder& w, int32_t run_level);

  DeviceScanContext& ctx_;
  EngineData& d_;
  NetworkDevices* node_;
  uint32_t limit_ = kDefaultWorkerCap;
  std::vector<std::shared_ptr<ComputerFinder>> list_;
  uint32_t taken_ = 0;
  uint32_t last_reported_ = 0;
  int countdown_ = 1;
  uint32_t unbound_ = 0;
  // Every worker signals this one event when it reaches its last level.
  std::shared_ptr<WorkerEvent> finished_ = std::make_shared<WorkerEvent>();
  // The count of finished signals when the last walk began.
  uint64_t walked_ = 0;
  bool connector_error_logged_ = false;
  bool registry_unavailable_logged_ = false;
};

void Scheduler::Pass() {
  auto start = std::chrono::steady_clock::now();
  // Decided once and used again at the end of the pass: node_ must advance exactly when TakeNode
  // has handled it, even though the walk in between can change the list size and unbound_. The
  // unbound_ tested here is the count from the previous walk.
  const bool capacity =
      node_ != nullptr && list_.size() < limit_ && unbound_ < static_cast<uint32_t>(d_.NonSyncConn);
  if (capacity) {
    TakeNode();
  } else {
    // Progress is looked at once every kTickPasses idle passes, and reported only if more devices
    // have been taken since the last report here.
    if (countdown_ < 1) {
      if (taken_ != last_reported_) {
        last_reported_ = taken_;
        ReportTaken();
        Log(9, 0, "Tick: " + Now());
      }
      countdown_ = kTickPasses;
    }
    countdown_ -= 1;
    Wait(kIdleWaitMs, start);
    // Restarted so that the idle wait is not charged against the wait at the end of the pass.
    start = std::chrono::steady_clock::now();
  }

  unbound_ = 0;
  ctx_.RunningList->clear();
  // Read before any worker is examined: one that finishes during the walk, after its turn, raises
  // the count above walked_ and cuts the next wait short.
  walked_ = finished_->Count();
  for (size_t i = 0; i < list_.size(); ++i) {
    std::shared_ptr<ComputerFinder>& entry = list_[i];
    if (!entry || entry->Node == nullptr) {
      Log(1, 0, "Critical! Worker thread missing");
      continue;
    }
    const std::string& name = entry->Copy().Name;
    Log(9, 0, std::to_string(i) + " of " + std::to_string(list_.size()) + ": " + name);
    *ctx_.RunningList += "[" + name + "]";
    // Counted before Evaluate, so a worker that ends in this walk still weighs on the next
    // capacity test.
    if (entry->Unbound) unbound_ += 1;
    Evaluate(*entry);
    // FinalRunLevel stays 0 until TakeOver, which stores at least 1 even for a worker that never
    // started; non-zero therefore means the device is now the scheduler's.
    if (entry->FinalRunLevel != 0) Finish(entry);
  }
  Log(9, 0, *ctx_.RunningList);

  if (capacity) {
    Log(9, 0, "Next device");
    node_ = NextNode(node_, kNodeScanKinds, true);
    Log(9, 0, "...");
  }
  // Erasing only now keeps the indexes of the walk valid.
  std::erase(list_, nullptr);
  Wait(kPassWaitMs, start);
}

void Scheduler::TakeNode() {
  NetworkDevices& n = *node_;
  taken_ += 1;
  const std::string name(TextOf(n.Name));
  std::string reason;
  bool skip;
  {
    std::lock_guard lists(d_.ListsLock);
    skip = Skipped(n, &reason);
  }
  if (skip) {
    Log(4, 10, name + ": Will not be scanned [" + reason + "]");
    return;
  }
  std::shared_ptr<ComputerFinder> w =
      ComputerFinder::Create(&n, &d_, ctx_.FixedTime, ctx_.ConnectorDir);
  w->Finished = finished_;
  w->ProbePorts = PortProbeHook;
  w->FindLoggedOnUser = engine::FindLoggedOnUser;
  w->RegistryFolder = ctx_.RegistryFolder;
  if (ctx_.OnWorkerCreated) ctx_.OnWorkerCreated(*w);
  list_.push_back(w);
  w->Resume();
  Log(4, 0, name + ": Scan started at " + Now());
}

// Expects an empty reason and returns true when it filled it. With kOptionEngineDomainOnly set
// only the domain comparison counts and the ignore flags are not consulted; without it, only those
// flags count.
bool Scheduler::Skipped(NetworkDevices& n, std::string* reason) {
  const bool local_only = (d_.OptionFlags & kOptionEngineDomainOnly) != 0;
  // A node without a domain, or a host domain that cannot be found, counts as not foreign, so the
  // device is scanned.
  auto other_domain = [&] {
    if (!local_only || n.Domain == nullptr) return false;
    DomainWorkGroup* host = d_.FindDomainByName(TextOf(d_.EngineHostDomain));
    return host != nullptr && host->DomainId != n.Domain->DomainId;
  };
  const bool domain_ignored = n.Domain != nullptr && (n.Domain->DomainFlags & kDomainIgnored) != 0;
  if (DynamicData* dev = n.Device; dev != nullptr) {
    // A stored device without a description takes over the node's comment, even if it is then
    // skipped.
    if (!TextOf(n.Comment).empty() && dev->Description[0] == u'\0') {
      SetWideText(dev->Description, TextOf(n.Comment));
    }
    if (local_only) {
      if (other_domain()) *reason = "Device not in local domain";
    } else if ((dev->DeviceFlags & kDeviceIgnored) != 0 || domain_ignored) {
      *reason = "Domain or device is ignored";
    }
  } else if (local_only) {
    // An address from a range that has no stored device is scanned even when its domain is a
    // foreign one.
    if (other_domain() && n.NodeFlags != kNodeRangeAddress) {
      *reason = "Device ignored, because host domain is ignored";
    }
  } else if (domain_ignored) {
    *reason = "Ignore domain";
  }
  return !reason->empty();
}

void Scheduler::Evaluate(ComputerFinder& w) {
  int level = w.RunLevel;
  if (level != kLevelFinished) {
    if (!(platform::Now() > w.Deadline)) return;
    // The worker may have finished since the read: the takeover says.
    level = w.TakeOver();
    if (level != kLevelFinished) {
      TimedOut(w, level);
      return;
    }
  } else {
    // The worker is already done; the call is made for its effect on FinalRunLevel, which tells
    // Pass to finish the entry.
    w.TakeOver();
  }
  Complete(w);
}

void Scheduler::Complete(ComputerFinder& w) {
  const std::string& name = w.Copy().Name;
  if (w.Copy().NodeFlags == kNodeRangeAddress) {
    Log(5, 0, name + ": Volatile scan complete");
    return;
  }
  Log(9, 0, "Tick: " + Now());
  Log(5, 0, name + ": Scan complete (" + std::to_string(kLevelFinished) + ")");
  if ((w.Node->NodeState & kNodeWmiFailed) != 0) Log(5, 0, name + ": -> WMI scan failure");
  FinishedWorker f = Finished(w, kLevelFinished);
  std::lock_guard lists(d_.ListsLock);
  // Runs only for level 99, ahead of the PostProcessWorker call that Finish makes for the same
  // records; the lock is released between the two.
  ctx_.Post->CompleteDevice(f);
}

void Scheduler::TimedOut(ComputerFinder& w, int level) {
  const std::string& name = w.Copy().Name;
  WorkerRecords& r = w.Records;
  ctx_.Post->ClearCurrentUser();
  // The takeover has already happened, so the worker no longer writes its records and cannot
  // overwrite these values.
  r.WmiError = -1;
  r.ThreadLog += "Postprocess. ";
  Log(2, 10, name + ": Timeout. Runlevel: " + std::to_string(level));
  Log(5, 0, name + ": Non threaded worker postprocess");
  std::lock_guard lists(d_.ListsLock);
  // From level 40 on the scheduler builds the records itself: a worker stopped at 92 still yields
  // its data, one stopped at 33 only gets the time-out mark.
  if (level >= kLevelRecordsBuilt) {
    Log(5, 0, name + ": Processing data");
    try {
      BuildRecords(r);
      DetectChanges(r);
    } catch (...) {
      Log(9, 0, name + ": Could not detect changes. Crash");
      // Drops a partly built record, so the marking below passes over it and the scan continues
      // with the next worker.
      r.NewBasic.reset();
    }
  }
  if (DynamicData* stored = w.Node->Device; stored != nullptr) {
    // The class is OR-ed in, which keeps the status bits already set.
    stored->SetReachStatus(stored->ReachStatus() | kTimeoutStatusClass);
  }
  if (r.NewBasic) r.NewBasic->ReachStatus |= kTimeoutStatusClass;
}

void Scheduler::Finish(std::shared_ptr<ComputerFinder>& entry) {
  ComputerFinder& w = *entry;
  const std::string& name = w.Copy().Name;
  const int32_t final_level = w.FinalRunLevel;
  if (name.empty()) {
    Log(3, 0, "Abnormal condition: Device name not set. Ignoring worker thread");
  } else if (w.Copy().NodeFlags == kNodeRangeAddress) {
    Log(9, 0, "Volatile device. Nothing to postprocess");
  } else {
    PostProcess(w, final_level);
  }
  if (final_level == kLevelFinished && w.RunLevel >= kLevelRecordsBuilt && !name.empty()) {
    Log(9, 0, name + ": Delete normally");
    w.Release();
    d_.CompletedWorkerCount += 1;
    Log(9, 0, "Deleted");
  } else {
    w.FreeOnTerminate = true;
    Log(9, 0, "Worker thread aborted");
    *ctx_.AbortedWorkerCount += 1;
    ctx_.AbortedWorkers->push_back(entry);
  }
  // Without the connector every device's WMI step fails the same way:
  // the reason is worth one line of its own, once a scan.
  if (!w.Records.ConnectorError.empty() && !connector_error_logged_) {
    connector_error_logged_ = true;
    Log(2, 2, "Connector: " + w.Records.ConnectorError + ". WMI inventory is skipped");
  }
  if (!w.Records.RegistryUnavailable.empty() && !registry_unavailable_logged_) {
    registry_unavailable_logged_ = true;
    Log(2, 0,
        "Remote registry: no remote registry backend is available on this platform (" +
            w.Records.RegistryUnavailable +
            "). Users logged on at older systems are not looked up in their registries");
  }
  entry.reset();
  ReportTaken();
  Log(9, 0, "Tick: " + Now());
}

void Scheduler::PostProcess(ComputerFinder& w, int32_t run_level) {
  FinishedWorker f = Finished(w, run_level);
  std::lock_guard lists(d_.ListsLock);
  ctx_.Post->PostProcessWorker(f);
}

}  // namespace

uint32_t ReadWorkerCap() {
  const auto cap = static_cast<uint32_t>(
      platform::ReadIntegerValue(common::kServiceKey, "Worker_Cap").value_or(0));
  // A missing value and 0 both give the default. A negative one becomes a huge unsigned number, -1
  // for instance 4294967295, and is cut to kMaxWorkerCap.
  if (cap == 0) return kDefaultWorkerCap;
  return cap < kMaxWorkerCap ? cap : kMaxWorkerCap;
}

int ScanDevices(DeviceScanContext& ctx, NetworkDevices* first) {
  ctx.Progress(3, 1);
  // The use counters start from zero before the first worker of this cycle exists.
  for (DynamicData* u = ctx.Data->Users; u != nullptr; u = u->Next) u->CycleUses = 0;
  // Blocks until the last worker has been released or handed to AbortedWorkers, so 999 is reported
  // after all post-processing done here.
  Scheduler(ctx, first).Run();
  ctx.Progress(3, 999);
  return 1;
}

}  // namespace vtx::engine
