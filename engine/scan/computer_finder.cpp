#include "engine/scan/computer_finder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engine/discovery/net_functions.h"
#include "engine/model/address_text.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data.h"
#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "engine/model/network_devices.h"
#include "engine/model/word_array.h"
#include "engine/scan/wmi_record.h"
#include "platform/datetime/datetime.h"

namespace vtx::engine {
namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kMonitorExtraSeconds = 10.0;

constexpr uint32_t kScanWmi = 0x1;
constexpr uint32_t kWindowsNodeFlags = 0x7;
constexpr uint32_t kWindowsServerTypes = 0x40B003;
constexpr uint32_t kNodeProbed = 0x4000;
constexpr uint32_t kNodeHasEvents = 0x8000;
constexpr uint8_t kLastWindowsType = 9;

bool WmiMonitorKind(uint8_t kind) {
  return kind >= 3 && kind <= 5;
}

// Records and libraries the connector refused to release: kept reachable
// and loaded for the life of the process, as the library may still use them.
struct RefusedRecord {
  ConnectorLibrary* library;
  connector::WMI_Interface* record;
  // The connection objects the record pointed to before they were cleared.
  std::array<void*, connector::kWmiInterfaces> interfaces;
};
struct Refused {
  std::mutex mu;
  std::vector<RefusedRecord> kept;
};
Refused& RefusedRecords() {
  static Refused* r = new Refused;
  return *r;
}

}  // namespace

std::shared_ptr<ComputerFinder> ComputerFinder::Create(NetworkDevices* node, EngineData* data,
                                                       uint32_t fixed_time,
                                                       std::string connector_dir) {
  std::shared_ptr<ComputerFinder> w(
      new ComputerFinder(node, data, fixed_time, std::move(connector_dir)));
  w->thread_.Suspend();
  std::weak_ptr<ComputerFinder> weak = w;
  platform::Thread* thread = &w->thread_;
  w->thread_.Start([weak, thread] {
    // Termination before the first Resume: the worker is being destroyed.
    if (!thread->CheckSuspended()) return;
    std::shared_ptr<ComputerFinder> self = weak.lock();
    if (!self) return;
    self->Execute();
    // The last holder destroys the worker: here, on its own thread, when the
    // scheduler has released it.
  });
  return w;
}

ComputerFinder::ComputerFinder(NetworkDevices* node, EngineData* data, uint32_t fixed_time,
                               std::string connector_dir)
    : Data(data), FixedTime(fixed_time), Node(node), connector_dir_(std::move(connector_dir)) {
  // A time of day: WorkerTimeSec div 60 minutes and mod 60 seconds.
  const int32_t secs = data->WorkerTimeSec;
  Deadline = platform::Now() + ((secs / 60) * 60 + secs % 60) / kSecondsPerDay;
  copy_.Name = std::string(TextOf(node->Name));
  copy_.NodeFlags = node->NodeFlags;
  copy_.Address = node->Address;
  copy_.ServerType = node->ServerType;
  copy_.PingStatus = node->PingStatus;
  copy_.Monitors = node->Monitors;
  copy_.EchoTimeout = data->EchoTimeout;
  if (node->Device != nullptr) {
    copy_.Stored = true;
    copy_.DeviceId = node->Device->DeviceId;
    copy_.DeviceFlags = node->Device->DeviceFlags;
    copy_.DeviceScanOptions = node->Device->ScanOptions;
    copy_.DeviceType = node->Device->DeviceType();
  }
  if (node->Domain != nullptr) {
    copy_.HasDomain = true;
    copy_.DomainScanOptions = node->Domain->ScanOptions;
  }
  Records.Data = data;
  Records.Node = node;
  Records.FixedTime = fixed_time;
  Records.WmiResultLayout = kResultLayoutNative;
}

ComputerFinder::~ComputerFinder() {
  // Never destroyed while Execute runs (its thread holds the worker), so no
  // connector call is in progress: an abandoned worker lets go of its
  // connection as one that finished does.
  if (Wmi != nullptr && Library->Loaded()) {
    std::array<void*, connector::kWmiInterfaces> interfaces;
    std::copy(std::begin(Wmi->Interfaces), std::end(Wmi->Interfaces), interfaces.begin());
    if (EndWmi(Library.get(), &Wmi) < 0) {
      // The library keeps the record: neither may go.
      Refused& r = RefusedRecords();
      std::lock_guard lock(r.mu);
      r.kept.push_back({Library.release(), Wmi, interfaces});
      Wmi = nullptr;
    }
  }
  ReleaseWmiRecord(Wmi);
  Wmi = nullptr;
  // thread_ is destroyed last of the members that matter: on the worker's
  // own thread it lets the thread end by itself.
}

void ComputerFinder::Resume() {
  thread_.Resume();
}

void ComputerFinder::Release() {
  FreeOnTerminate = true;
  thread_.Resume();
}

void ComputerFinder::Terminate() {
  thread_.Terminate();
}

int ComputerFinder::TakeOver() {
  std::lock_guard lock(shared_mu_);
  const int level = RunLevel;
  // 0 would leave the device with the worker.
  FinalRunLevel = level > 0 ? level : 1;
  Records.FinalRunLevel = FinalRunLevel;
  return level;
}

void ComputerFinder::SetUnbound(bool unbound) {
  if (FinalRunLevel == 0) Unbound = unbound;
}

template <class F>
bool ComputerFinder::Owned(F&& f) {
  std::lock_guard lock(shared_mu_);
  if (FinalRunLevel != 0) return false;
  f();
  return true;
}

bool ComputerFinder::RunOwned(const std::function<void()>& f) {
  return Owned(f);
}

void ComputerFinder::SetLevel(int level) {
  {
    // Under the lock, so that the level a takeover returns is the last one.
    std::lock_guard lock(shared_mu_);
    if (FinalRunLevel != 0) return;
    {
      std::lock_guard trail(levels_mu_);
      levels_.push_back(level);
    }
    RunLevel = level;
  }
  if (LevelReached) LevelReached(*this, level);
}

std::vector<int> ComputerFinder::Levels() const {
  std::lock_guard lock(levels_mu_);
  return levels_;
}

void ComputerFinder::Execute() {
  SetUnbound(true);
  if (Library->Loaded() && Wmi != nullptr) Library->CleanMemory(Wmi, true, true);
  ReleaseWmiRecord(Wmi);
  Wmi = nullptr;
  SetLevel(kLevelStarted);

  const bool is_volatile = (copy_.NodeFlags & kNodeRangeAddress) != 0;
  if (is_volatile) {
    Echo();
  } else if (copy_.PingStatus != kReachNoAnswer ||
             (copy_.Stored && (copy_.DeviceFlags & kDeviceInventoryWithoutEcho) != 0)) {
    Inventory();
  }

  SetUnbound(false);
  SetLevel(kLevelBuilding);
  if (!is_volatile) {
    SearchLoggedOnUser();
    Owned([&] {
      std::lock_guard lists(Data->ListsLock);
      Records.FinalRunLevel = 0;
      BuildRecords(Records);
    });
  }
  SetLevel(kLevelProbing);
  RunMonitors();

  // Also after a takeover: the scheduler sees the worker has left its step.
  {
    std::lock_guard lock(levels_mu_);
    levels_.push_back(kLevelComparing);
  }
  RunLevel = kLevelComparing;
  if (LevelReached) LevelReached(*this, kLevelComparing);
  if (!is_volatile) {
    Owned([&] {
      std::lock_guard lists(Data->ListsLock);
      DetectChanges(Records);
    });
  }
  thread_.Suspend();
  SetLevel(kLevelFinished);
  Finished->Signal();
  thread_.CheckSuspended();
}

void ComputerFinder::Echo() {
  int attempt = 0;
  int ms = -1;
  {
    NetFunctions net(nullptr, 0);
    ms = net.Ping(AddressText(copy_.Address), copy_.EchoTimeout, 1, &attempt);
  }
  copy_.PingStatus =
      ms < 0 ? kReachNoAnswer : static_cast<uint16_t>((ms & 0xFFF) + ((attempt & 7) << 12));
  Owned([&] { Node->PingStatus = copy_.PingStatus; });
}

void ComputerFinder::Inventory() {
  ScanOptions = copy_.Stored ? copy_.DeviceScanOptions : copy_.DomainScanOptions;
  SetLevel(kLevelInventory);
  const bool windows =
      (!copy_.Stored && (copy_.NodeFlags & kWindowsNodeFlags) != 0) ||
      (copy_.ServerType & kWindowsServerTypes) != 0 ||
      (copy_.Stored && ((copy_.DeviceFlags & kDeviceWmiCapable) != 0 ||
                        (copy_.DeviceType >= 1 && copy_.DeviceType <= kLastWindowsType)));
  if ((ScanOptions & kScanWmi) != 0 && windows && FinalRunLevel == 0) WmiStep();
  SetLevel(kLevelInventoryDone);
}

void ComputerFinder::WmiStep() {
  if (!Owned([&] { Node->NodeState |= kNodeWmiTried | kNodeWmiFailed; })) return;
  if (!Library->Loaded() && Library->LoadWmiSet(connector_dir_) <= 0) {
    Owned([&] {
      Records.ConnectorError = Library->LoadError();
      Records.ThreadLog += "Connector: " + Records.ConnectorError + ". ";
    });
    return;
  }
  if (FinalRunLevel != 0) return;
  SetLevel(kLevelConnectorLoaded);
  Wmi = NewWmiRecord(copy_.Name, copy_.Address);
  if (Wmi == nullptr || FinalRunLevel != 0) return;
  SetLevel(kLevelWmiPrepared);
  SetUnbound(false);
  const int rc = Library->BuildWMIBlock(Wmi);
  Owned([&] {
    Records.ThreadLog += "WMI return value: " + std::to_string(rc) + ". ";
    if (rc < 0) {
      Records.WmiError = rc;
    } else {
      Node->NodeState &= ~kNodeWmiFailed;
    }
    // What BuildRecords reads of the call, here already so that the
    // scheduler has it when it takes the device over before the records
    // are built.
    const connector::WMI_Result* result = Wmi->Result;
    Records.WmiWord0 = Wmi->Status;
    Records.WmiResult = reinterpret_cast<const uint8_t*>(result);
    Records.WmiResultDomain = result != nullptr ? result->Domain : nullptr;
    Records.WmiResultUser = result != nullptr ? result->User : nullptr;
    if (result != nullptr && result->Description != nullptr) {
      Records.WmiDescription.assign(result->Description,
                                    strnlen(result->Description, kResultTextLimit));
    }
  });
  SetLevel(kLevelWmiReturned);
}

void ComputerFinder::SearchLoggedOnUser() {
  // The WMI fields of Records are written by this thread only: reading
  // them here needs no lock.
  if (FindLoggedOnUser == nullptr || Wmi == nullptr || FinalRunLevel != 0) return;
  if ((copy_.PingStatus & kReachNoAnswer) != 0 || !UserSearchApplies(Records)) return;
  // The search blocks on the device's registry: it runs on scratch records
  // without the lock, and BuildRecords takes its texts and its user at the
  // point where it would have searched.
  WorkerRecords scratch;
  scratch.WmiResult = Records.WmiResult;
  scratch.WmiResultLayout = Records.WmiResultLayout;
  scratch.WmiResultUser = Records.WmiResultUser;
  std::string unavailable;
  FindLoggedOnUser(scratch, UserSearchSource{Library.get(), Wmi, copy_.Name, RegistryFolder},
                   &unavailable);
  Owned([&] {
    Records.RegistryUnavailable = std::move(unavailable);
    Records.FindLoggedOnUser = [log = std::move(scratch.ThreadLog),
                                user = std::move(scratch.LoggedOnUser)](WorkerRecords& w) {
      w.ThreadLog += log;
      if (!user.empty()) w.LoggedOnUser = user;
    };
  });
}

void ComputerFinder::RunMonitors() {
  if (copy_.Monitors.empty()) return;
  for (MonitorObject* m : copy_.Monitors) {
    if (FinalRunLevel != 0) return;
    Monitor(m);
  }
  Owned([&] {
    if (Node->NodeEvents) Node->NodeState |= kNodeHasEvents;
  });
  SetLevel(kLevelProbed);
}

void ComputerFinder::Monitor(MonitorObject* m) {
  bool probe = false;
  bool answered = false;
  Owned([&] {
    Records.ThreadLog += "Monitor: [" + std::to_string(m->MonitorId) + "]. ";
    auto raise = [&](uint32_t flags) {
      auto* e = new EventObject(m->MonitorId, copy_.DeviceId, m->MonitorKind, flags);
      if (flags == kEventNoAnswer && m->MonitorKind == kMonitorKindIpRange) {
        AppendWords(e->EventData, 1, copy_.Address);
      }
      if (!Node->NodeEvents) Node->NodeEvents = std::make_unique<std::vector<EventObject*>>();
      Node->NodeEvents->push_back(e);
    };
    if (copy_.PingStatus == kReachNoAnswer &&
        (m->MonitorFlags & kMonitorAppliesWithoutAnswer) == 0) {
      raise(kEventNoAnswer);
      if (Node->Device != nullptr) Node->Device->DeviceFlags |= kDeviceUnreachableEventRaised;
      return;
    }
    answered = true;
    Deadline = Deadline + kMonitorExtraSeconds / kSecondsPerDay;
    if (WmiMonitorKind(m->MonitorKind) && (Node->NodeState & kNodeWmiFailed) != 0) {
      raise(kEventMonitorUnevaluated);
    } else if (!(copy_.Stored && copy_.DeviceType > kLastWindowsType &&
                 WmiMonitorKind(m->MonitorKind))) {
      probe = true;
    }
  });
  if (!answered) return;
  SetUnbound(false);
  if (!probe) return;
  // The probes run without the lock: they take seconds, and stop at their
  // next port once the device has been taken over.
  if (ProbePorts != nullptr) ProbePorts(*this, *m);
  Owned([&] { Node->NodeState |= kNodeProbed; });
  SetUnbound(false);
}

}  // namespace vtx::engine
