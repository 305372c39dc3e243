// The events of a cycle: the pseudo-devices of the IP range monitors before
// the device scan, then the events stored once, as one block of the Events
// section, at the end of the scan phase, and read back by the next cycle.
#include <memory>
#include <string>

#include "engine/cycle/scanning_engine.h"
#include "engine/database/zdb_database.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"
#include "engine/monitors/device_events.h"
#include "engine/monitors/events_block.h"
#include "engine/monitors/range_nodes.h"

namespace vtx::engine {

void ScanningEngine::AddRangeMonitorNodes(NetworkDevices* root) {
  RangeMonitorNodes nodes = MakeRangeMonitorNodes(*Data);
  for (const MonitorObject* m : nodes.Cut) {
    Log(2, 0,
        "IP range monitor " + std::to_string(m->MonitorId) + ": range of " +
            std::to_string(uint64_t{m->RangeLast} - m->RangeFirst + 1) +
            " addresses, only the first " + std::to_string(kMaxRangeAddresses) + " are scanned");
  }
  if (!nodes.Group || root == nullptr) return;
  root->AddChildFront(nodes.Group.release());
  DevicesToScan += nodes.Count;
}

void ScanningEngine::StoreCycleEvents(NetworkDevices* root) {
  EngineData& d = *Data;
  RaiseDeviceMonitorEvents(d);
  // Events found on the nodes of the device tree join the cycle's list.
  for (NetworkDevices* node = root ? NextNode(root, 0x10E, false) : nullptr; node;
       node = NextNode(node, 0x10E, true)) {
    if (!node->NodeEvents) continue;
    Log(9, 0, std::string(TextOf(node->Name)) + ". Events");
    for (EventObject* e : *node->NodeEvents) d.Events.push_back(e);
    node->NodeEvents->clear();
  }
  if (d.Events.empty()) return;

  std::vector<uint8_t> block = EncodeEventsBlock(d.Events, d.EventsAddress);
  d.EventsBlockSize = static_cast<uint32_t>(block.size());
  d.EventsFixedTime = FixedTime;
  int64_t r = -113;
  if (d.EventsAddress != 0) {
    r = Database->UpdateRecord(d.EventsAddress, block.size(), block.data());
    if (r < 0 && r != -113) {
      LogDatabaseCause();
      Log(0, -2045, "STOP: Database write failure (" + std::to_string(r) + ")");
    }
  }
  if (d.EventsAddress == 0 || r == -113) {
    r = Database->AppendRecord(Sections.Event, block.size(), block.data());
    if (r < 0) {
      LogDatabaseCause();
      Log(0, -2040, "STOP: Database write failure (" + std::to_string(r) + ")");
    }
    d.EventsAddress = static_cast<uint64_t>(r);
  }
  Log(4, 1, std::to_string(d.Events.size()) + " event(s) detected");
}

int ScanningEngine::LoadLastEvents(uint32_t size) {
  EngineData& d = *Data;
  // A block beyond any real cycle's events would only come from a damaged
  // header: refuse it before allocating.
  constexpr uint32_t kMaxEventsBlock = 64u << 20;
  int r = 0;
  // A stored size that does not match the block is corrected once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (size > kMaxEventsBlock) return -44;
    std::vector<uint8_t> block(size);
    r = Database->ReadRecord(d.EventsAddress, block.data(), size);
    if (r < 0) return r;
    for (EventObject* e : LastEvents) delete e;
    LastEvents.clear();
    r = DecodeEventsBlock(block.data(), size, size == d.EventsBlockSize, d.EventsBlockSize,
                          &LastEvents);
    if (r <= -1001 && r >= -32000 && attempt == 0) {
      size = static_cast<uint32_t>(-r - 1000);
      continue;
    }
    break;
  }
  if (r < 0) {
    for (EventObject* e : LastEvents) delete e;
    LastEvents.clear();
    return r;
  }
  // An event is carried over once: those already carried are dropped.
  std::vector<EventObject*> kept;
  for (EventObject* e : LastEvents) {
    if (e->EventFlags & 0x80000000u) {
      delete e;
    } else {
      e->EventFlags |= 0x80000000u;
      kept.push_back(e);
    }
  }
  LastEvents.swap(kept);
  Log(5, 0, std::to_string(LastEvents.size()) + " events from last scan loaded");
  return static_cast<int>(LastEvents.size());
}

}  // namespace vtx::engine
