#include "engine/monitors/range_nodes.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "engine/model/address_text.h"
#include "engine/monitors/monitor_rules.h"

namespace vtx::engine {

RangeMonitorNodes MakeRangeMonitorNodes(EngineData& data) {
  RangeMonitorNodes out;
  auto group = std::make_unique<NetworkDevices>();
  for (MonitorObject* m = data.Monitors; m != nullptr; m = m->Next) {
    if (!MonitorApplies(*m, false, kSubjectRangeAddress)) continue;
    const uint64_t first = m->RangeFirst;
    uint64_t last = m->RangeLast;
    if (last >= first + kMaxRangeAddresses) {
      last = first + kMaxRangeAddresses - 1;
      out.Cut.push_back(m);
    }
    for (uint64_t a = first; a <= last; ++a) {
      const uint64_t entry = a - first;
      if (entry < std::size(m->RangeExcluded) && (m->RangeExcluded[entry] & 1) != 0) continue;
      auto node = std::make_unique<NetworkDevices>();
      node->NodeFlags = kNodeRangeAddress;
      node->Address = static_cast<uint32_t>(a);
      const std::string name = AddressText(node->Address);
      std::copy_n(name.data(), std::min(name.size(), sizeof node->Name - 1), node->Name);
      node->Monitors.push_back(m);
      group->AddChildFront(node.release());
      ++out.Count;
    }
  }
  if (out.Count > 0) out.Group = std::move(group);
  return out;
}

}  // namespace vtx::engine
