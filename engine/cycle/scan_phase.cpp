// The scan phase: discovery into a fresh device tree, registration, the
// device scan, the presence bookkeeping of devices, users and domains, the
// cycle's events, the statistics and the directory synchronisation.
#include <exception>
#include <string>
#include <vector>

#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/cycle/time_functions.h"
#include "engine/discovery/net_functions.h"
#include "engine/discovery/registration.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"

namespace vtx::engine {
namespace {

constexpr uint32_t kScanBrowse = 1u << 0;
constexpr uint32_t kScanNetLists = 1u << 6;
constexpr uint32_t kScanPcLists = 1u << 7;
constexpr uint32_t kDomainDirectory = 1u << 3;  // ScanOptions: a directory domain

// The ignore list: the entry names of the third port list, in list order,
// in lower case (discovery compares lower-case names with it).
std::vector<std::string> IgnoreNames(const EngineData& d) {
  std::vector<std::string> names;
  // The count is capped at kPortMappingEntries, so a larger stored EntryCount cannot run the loop
  // past that limit. A zero or negative count adds no names.
  for (const PortMappings* p = d.PortLists[2]; p != nullptr; p = p->Next) {
    const int count = p->EntryCount < kPortMappingEntries ? p->EntryCount : kPortMappingEntries;
    for (int i = 0; i < count; ++i) {
      names.push_back(AnsiLowerText(TextOf(p->EntryNames[i])));
    }
  }
  return names;
}

// The event is allocated with new and no owner is recorded here; the callers hand it to the cycle
// by pushing it into Data->Events.
EventObject* PresenceEvent(const DynamicData& dev, uint32_t flags) {
  return new EventObject(0, dev.DeviceId, kEventKindEngine, flags);
}

}  // namespace

// Each Registration made here gets the address of the same DevicesToScan member and a logger that
// captures this, so none may outlive the engine object.
Registration ScanningEngine::MakeRegistration() {
  return Registration(
      *Data, *Net, FixedTime, &DevicesToScan,
      [this](int8_t level, int32_t code, std::string_view text) { Log(level, code, text); },
      Discovery.EchoParallel);
}

// Registration runs between OpenPing and ClosePing. Only the browse step passes true for
// stop_sockets; the list steps that follow pass false.
void ScanningEngine::RegisterDiscovered(NetworkDevices* root, bool stop_sockets) {
  Registration reg = MakeRegistration();
  Net->OpenPing();
  reg.RegisterNodes(root);
  Net->ClosePing(stop_sockets);
}

void ScanningEngine::ReadListsStep(NetworkDevices* root, const std::vector<std::string>& ignore,
                                   DeviceListKind kind) {
  EngineData& d = *Data;
  const bool net = kind == DeviceListKind::Net;
  const std::string what = net ? "Device list" : "Computer list";
  const bool enabled = (d.ScanFlags & (net ? kScanNetLists : kScanPcLists)) != 0;
  uint32_t count = 0;
  int rc = 0;
  // With the list switched off, rc and count stay 0, so the else branch logs 0 devices and still
  // registers the tree. Only a negative code from an enabled read skips registration.
  if (enabled) rc = Net->ReadDeviceLists(root, d.DatabaseDir, &ignore, kind, &count);
  if (enabled && rc < 0) {
    Log(1, 1, "Discovery, " + what + ": Return code #" + std::to_string(rc));
    Log(1, 0, "Discovery, " + what + ": Log: [" + Net->NetLog + "]");
  } else {
    Log(4, 0,
        "Discovery, " + what + ": " + std::to_string(count) + " devices [" + Net->NetLog + "]");
    RegisterDiscovered(root, false);
  }
  // NetLog is shared by the discovery steps, so it is emptied here to keep this step's text out of
  // the next step's log line.
  Net->NetLog.clear();
}

int ScanningEngine::RunScanPhase(int64_t outage) {
  EngineData& d = *Data;
  Net->NetLog.clear();
  ScanGap = d.LastScanStart == 0
                ? 0
                : static_cast<int32_t>(TimeDifference(StartTime, d.LastScanStart, 1) - outage);

  auto root = std::make_unique<NetworkDevices>();
  ReportProgress(2, 1);
  std::vector<std::string> ignore = IgnoreNames(d);
  ReportProgress(2, 2);

  if (d.ScanFlags & kScanBrowse) {
    if (!Browser) Log(1, 0, "Discovery, Windows network: no browsing backend: " + BrowserError);
    uint32_t n = 0;
    int rc = Net->EnumerateNetwork(root.get(), &ignore, &n);
    if (rc >= 0 && n != 0) {
      Log(4, 0,
          "Discovery, Windows network: " + std::to_string(n) + " devices. [" + Net->NetLog + "]");
    } else {
      Log(1, 0,
          "Discovery, Windows network: #" + std::to_string(rc) + ". Log: [" + Net->NetLog + "]");
    }
    if (n > 0) RegisterDiscovered(root.get(), true);
    Net->NetLog.clear();
  }

  ReportProgress(2, 100);
  ReadListsStep(root.get(), ignore, DeviceListKind::Net);
  ReportProgress(2, 200);
  // Both list families are read from now on; the bits are part of the
  // stored header.
  d.ScanFlags |= kScanNetLists | kScanPcLists;
  ReadListsStep(root.get(), ignore, DeviceListKind::Pc);

  ReportProgress(2, 300);
  ignore.clear();
  AddRangeMonitorNodes(root.get());
  ReportProgress(2, 400);

  Log(4, 0, "Device scan: Start. Devices in this scan: " + std::to_string(DevicesToScan));
  NetworkDevices* first = NextNode(root.get(), kNodeScanKinds, false);
  try {
    ScanDevices(first);
  } catch (const std::exception&) {
    Log(0, -2667, "Fatal crash during scan. Scanlist: " + RunningList);
  } catch (...) {
    Log(0, -2667, "Fatal crash during scan. Scanlist: " + RunningList);
  }
  Log(4, 0, "Device scan: Complete");

  ReportProgress(2, 500);
  UpdateDevicePresence();
  ReportProgress(2, 600);
  UpdateUserPresence();

  ReportProgress(2, 700);
  Log(4, 0, "Processing events");
  StoreCycleEvents(root.get());
  QueueEventAlerts();

  ReportProgress(2, 800);
  int32_t p = 701;
  for (DomainWorkGroup* dom = d.Domains; dom != nullptr; dom = dom->Next) {
    int r = UpdateDomainStatistics(dom);
    if (r > 0) {
      dom->LastSeenTime = static_cast<double>(FixedTime);
      dom->ActiveSeconds += static_cast<uint32_t>(ScanGap);
      ReportProgress(2, p++);
      const bool due =
          DirectorySyncDue(UnpackTime(dom->LastSyncTime), dom->SyncInterval, dom->SyncSpread) ||
          (dom->DomainFlags & kDomainNewUserRegistered);
      if (!(dom->DomainFlags & kDomainComputerList) && (dom->ScanOptions & kDomainDirectory) &&
          dom->DomainId >= 0 && due) {
        const std::string name(TextOf(dom->Name));
        Log(4, 0, name + ": Directory sync");
        SyncDirectory(dom);
        Log(4, 0, name + ": Directory sync completed");
      }
    } else {
      dom->InactiveSeconds += static_cast<uint32_t>(ScanGap);
    }
  }
  ReportProgress(2, 850);
  UpdateDomainStatistics(nullptr);
  ReportProgress(2, 900);

  d.LastScanStart = StartTime;
  d.LastScanFixedTime = FixedTime;
  d.TotalScanGap += static_cast<uint32_t>(ScanGap);
  d.CycleCount += 1;
  root.reset();
  Net->IgnoreList = nullptr;  // it pointed at this phase's list
  ReportProgress(2, 999);
  return 1;
}

void ScanningEngine::UpdateDevicePresence() {
  EngineData& d = *Data;
  const uint32_t gap = static_cast<uint32_t>(ScanGap);
  for (DynamicData* dev = d.Devices; dev != nullptr; dev = dev->Next) {
    dev->Basic.MonitorEventCount = 0;
    dev->Reserved177[0] = 0;
    // A device counts as online only when its ConfirmedTime equals this cycle's FixedTime exactly;
    // an older stamp means nothing confirmed it in this cycle.
    if (dev->Basic.ConfirmedTime == FixedTime) {
      dev->OnlineSeconds += gap;
      dev->LastOnlineTime = FixedTime;
      // A PresenceAlert of 2 raises an event while the device is online, and 1 raises one with
      // flag 0x2000 while it is offline. No earlier state is compared, so the event comes in each
      // cycle in which the condition holds, not just on a change.
      if (dev->PresenceAlert() == 2) d.Events.push_back(PresenceEvent(*dev, 0));
    } else {
      // A device created in this cycle is not charged with the gap, which lies before its record
      // existed.
      if (dev->CreatedDate != FixedTime) dev->OfflineSeconds += gap;
      dev->Basic.ServerType = 0;
      dev->Basic.UserId = 0;
      dev->SetReachStatus(dev->ReachStatus() | kReachNoAnswer);
      dev->SetUsageCount(0);
      if (dev->PresenceAlert() == 1) d.Events.push_back(PresenceEvent(*dev, 0x2000));
    }
    // Any bit in the upper half of the status raises a further event that carries the whole
    // status, besides a presence event from above. For example, 0x00030001 shifts to 3 and raises
    // one, while 0x0000FFFF shifts to 0 and does not.
    if (dev->ReachStatus() >> 16) {
      EventObject* e = PresenceEvent(*dev, 0);
      e->EventValue = dev->ReachStatus();
      d.Events.push_back(e);
    }
  }
}

void ScanningEngine::UpdateUserPresence() {
  const uint32_t gap = static_cast<uint32_t>(ScanGap);
  for (DynamicData* u = Data->Users; u != nullptr; u = u->Next) {
    u->Basic.MonitorEventCount = 0;
    u->Reserved177[0] = 0;
    // Users have no confirmation stamp to compare; a nonzero CycleUses marks them as present. The
    // no-answer bit follows that result in both directions.
    if (u->CycleUses != 0) {
      if (u->CreatedDate != FixedTime) u->OnlineSeconds += gap;
      u->LastOnlineTime = FixedTime;
      u->SetReachStatus(u->ReachStatus() & ~kReachNoAnswer);
    } else {
      u->OfflineSeconds += gap;
      u->SetReachStatus(u->ReachStatus() | kReachNoAnswer);
    }
  }
}

}  // namespace vtx::engine
