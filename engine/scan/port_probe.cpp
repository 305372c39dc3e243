/*
 * Tries to connect to a monitor's ports on the worker's device and gathers the failures in a
 * single event. ProbePorts first copies what it needs of the monitor, then connects port by port
 * within a time budget, and AddProbeEvent hangs the event on the node. Access to shared state goes
 * through RunOwned; once that refuses, the probe ends with -1.
 */
#include "engine/scan/port_probe.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

#include "engine/model/address_text.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "engine/model/network_devices.h"
#include "engine/model/word_array.h"
#include "engine/scan/computer_finder.h"
#include "platform/datetime/datetime.h"
#include "platform/tcp/tcp_connect.h"

namespace vtx::engine {
namespace {

constexpr uint8_t kMonitorKindPorts = 2;
constexpr uint16_t kProbeBudgetMask = 0x3FFF;
constexpr size_t kPortSlots = 128;

// What the probes need of the monitor, taken before the first port.
struct MonitorCopy {
  uint16_t MonitorId;
  uint32_t MonitorFlags;
  uint8_t MonitorKind;
  uint32_t BudgetSeconds;
  std::array<uint16_t, kPortSlots> Ports;
  std::array<uint8_t, kPortSlots> PortEnabled;
};

MonitorCopy CopyMonitor(const MonitorObject& m) {
  MonitorCopy c{m.MonitorId,
                m.MonitorFlags,
                m.MonitorKind,
                static_cast<uint32_t>(m.ProbeBudget & kProbeBudgetMask),
                {},
                {}};
  std::copy_n(m.Ports, kPortSlots, c.Ports.begin());
  std::copy_n(m.PortEnabled, kPortSlots, c.PortEnabled.begin());
  return c;
}

bool ProbesPorts(uint8_t kind) {
  return kind == kMonitorKindPorts || kind == kMonitorKindIpRange;
}

}  // namespace

// No event is a success (0). The node's list takes ownership inside the step; if the step is
// refused, the unique_ptr still frees the event. MonitorEventCount is among the fields
// DetectChanges compares.
int AddProbeEvent(ComputerFinder& w, std::unique_ptr<EventObject> event, uint32_t monitor_flags) {
  if (!event) return 0;
  event->EventFlags |= monitor_flags & kMonitorEventFlagCopied;
  bool attached = w.RunOwned([&] {
    if (!w.Node->NodeEvents) w.Node->NodeEvents = std::make_unique<std::vector<EventObject*>>();
    if (w.Records.NewBasic) ++w.Records.NewBasic->MonitorEventCount;
    w.Node->NodeEvents->push_back(event.release());
  });
  return attached ? 1 : -1;
}

int ProbePorts(ComputerFinder& w, const MonitorObject& monitor, const ProbeSettings& settings) {
  // The monitor belongs to the engine's data: read only while the device is
  // still the worker's.
  MonitorCopy m{};
  if (!w.RunOwned([&] { m = CopyMonitor(monitor); })) return -1;
  if ((m.MonitorFlags & kMonitorInactive) != 0) return 1;
  using Clock = std::chrono::steady_clock;
  // The budget runs on the steady clock, which changes of the system time do not move.
  const auto start = Clock::now();
  w.ProbeStart = platform::Now();
  const ComputerFinder::NodeCopy& node = w.Copy();
  const uint32_t subject = node.Stored ? node.DeviceId : 0;
  std::unique_ptr<EventObject> event;
  bool over_budget = false;
  if (ProbesPorts(m.MonitorKind)) {
    if (!w.RunOwned([&] { w.Unbound = true; })) return -1;
    const std::string address = AddressText(node.Address);
    for (size_t i = 0; i < kPortSlots; ++i) {
      // Leaving here also discards the failures gathered so far.
      if (w.FinalRunLevel != 0) return -1;
      // The first slot not enabled ends the list, even if later ones are enabled.
      if (m.PortEnabled[i] == 0) break;
      auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
      // Whole seconds are compared: with a budget of 5, 5.9 s still counts as 5 and the next port
      // is tried. The test runs between ports, so a connect under way can overrun it.
      if (elapsed.count() > static_cast<int64_t>(m.BudgetSeconds)) {
        over_budget = true;
        break;
      }
      const uint16_t port = m.Ports[i];
      if (!w.RunOwned([&] { w.Records.ThreadLog += "Port: " + std::to_string(port) + ". "; })) {
        return -1;
      }
      w.PortOpen =
          platform::TcpConnect(address, port, settings.ConnectTimeoutMs) == platform::kTcpConnected;
      if (!w.PortOpen) {
        // Created at the first failure; later ports are appended to the same event.
        if (!event) event = std::make_unique<EventObject>(m.MonitorId, subject, m.MonitorKind);
        AppendWords(event->EventData, 1, port);
      }
    }
    // The address follows the failed ports, and only if there were some.
    if (event && m.MonitorKind == kMonitorKindIpRange) {
      AppendWords(event->EventData, 1, node.Address);
    }
  }
  if (over_budget) {
    // Running out of time is reported even when each port tried was open.
    if (!event) event = std::make_unique<EventObject>(m.MonitorId, subject, m.MonitorKind);
    event->EventFlags |= kProbeBudgetExceeded;
  }
  if (AddProbeEvent(w, std::move(event), m.MonitorFlags) < 0) return -1;
  w.ProbeEnd = platform::Now();
  return 1;
}

void PortProbeHook(ComputerFinder& w, MonitorObject& monitor) {
  (void)ProbePorts(w, monitor, ReadProbeSettings());
}

}  // namespace vtx::engine
