// The addresses of the IP range monitors as pseudo-devices of the device
// scan: one volatile node per address, each with its monitor as the only
// entry of its monitor list.
//
// Threads: the cycle's main thread, before the device scan starts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/model/engine_data.h"
#include "engine/model/monitor_object.h"
#include "engine/model/network_devices.h"

namespace vtx::engine {

// A range is scanned for at most this many addresses (a /16): with the
// echo's wait of a second, more would keep the cycle going for hours.  The
// addresses after them are left out and the cut is reported.
inline constexpr uint32_t kMaxRangeAddresses = 65536;

struct RangeMonitorNodes {
  // A group node (NodeFlags 0) whose children are the address nodes, the
  // last one made first; null when no address was taken.
  std::unique_ptr<NetworkDevices> Group;
  // The address nodes made.
  uint32_t Count = 0;
  // Monitors whose range was longer than kMaxRangeAddresses.
  std::vector<const MonitorObject*> Cut;
};

// The nodes of every active IP range monitor, monitors in list order and
// addresses from RangeFirst to RangeLast.  An address is left out when
// its RangeExcluded entry (counted from the monitor's own RangeFirst) has
// bit 0 set; the list has 256 entries, so later addresses of a longer
// range cannot be excluded.  A range whose end lies before its start has
// no address.
RangeMonitorNodes MakeRangeMonitorNodes(EngineData& data);

}  // namespace vtx::engine
