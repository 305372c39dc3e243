// The port probes of a monitor: one TCP connection attempt after another to
// the monitor's ports on the worker's device; the ports that do not accept
// go into one event on the node.
//
// The probes run on the worker's thread without its lock.  They copy what
// they need of the monitor first and take the node's address and record id
// from the worker's copy, so that a probe the scheduler has abandoned never
// reads the monitor or the node again; everything the scheduler reads (the
// log, the node's events, NewBasic, Unbound) is written through
// ComputerFinder::RunOwned.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/scan/probe_settings.h"

namespace vtx::engine {

class ComputerFinder;
class MonitorObject;
struct EventObject;

// EventFlags of a probe event.
inline constexpr uint32_t kProbeBudgetExceeded = 0x1;
// The MonitorFlags bit that is copied into the monitor's events.
inline constexpr uint32_t kMonitorEventFlagCopied = 0x10;

// Probes the monitor's ports for worker w.  1 when done (also for an
// inactive monitor or a kind that probes no ports), -1 when the device was
// taken over during the probes: whatever was gathered is dropped.  Each
// attempt waits at most settings.ConnectTimeoutMs.
int ProbePorts(ComputerFinder& w, const MonitorObject& monitor, const ProbeSettings& settings);

// Attaches event to w's node: counts it in NewBasic when there is one,
// ORs bit 4 of monitor_flags into its EventFlags.  1 when attached, 0 for
// no event, -1 after a takeover (the event is destroyed).
int AddProbeEvent(ComputerFinder& w, std::unique_ptr<EventObject> event, uint32_t monitor_flags);

// The worker's ProbePorts hook: ProbePorts with the settings of the service
// key, read for each monitor.
void PortProbeHook(ComputerFinder& w, MonitorObject& monitor);

}  // namespace vtx::engine
