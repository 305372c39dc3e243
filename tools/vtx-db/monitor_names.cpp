/*
 * Turns the kind and flag numbers of events and monitors into words by looking them up in small
 * tables of masks and names. A table is read in two ways: Names collects the words for the bits
 * that are set, and Unnamed clears those same bits and keeps the rest. FlagsCell joins both
 * results, so a bit without a word still reaches the reader as a number.
 */
#include "tools/vtx-db/monitor_names.h"

#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "engine/model/stored_record.h"
#include "tools/vtx-db/record_text.h"

namespace vtx::tools {
namespace {

// One table row; names are listed in the order of the rows, not of the bits' values.
struct Bit {
  uint32_t mask;
  const char* name;
};

// Discovery's network error, the creation of a domain, device or user, a
// device not found in the cycle.
constexpr Bit kEngineEventBits[] = {{0x1, "discovery"},
                                    {0x200, "created"},
                                    {0x2000, "not-found"},
                                    {engine::kEventCarriedOver, "carried-over"}};
// The port probes' time budget ran out, the inventory the monitor needs
// failed, the device did not answer.
constexpr Bit kMonitorEventBits[] = {{0x1, "budget-exceeded"},
                                     {0x1000, "inventory-failed"},
                                     {0x2000, "no-answer"},
                                     {engine::kEventCarriedOver, "carried-over"}};
constexpr Bit kMonitorBits[] = {{engine::kMonitorInactive, "inactive"},
                                {engine::kMonitorAppliesWithoutAnswer, "applies-without-answer"},
                                {engine::kMonitorSuspended, "suspended"},
                                {engine::kDeletedFlag, "deleted"}};

template <size_t N>
std::vector<std::string> Names(const Bit (&bits)[N], uint32_t flags) {
  std::vector<std::string> names;
  for (const Bit& b : bits) {
    if (flags & b.mask) names.emplace_back(b.name);
  }
  return names;
}

// The counterpart of Names: with the monitor event table, 0x1010 loses 0x1000 and leaves 0x10.
template <size_t N>
uint32_t Unnamed(const Bit (&bits)[N], uint32_t flags) {
  for (const Bit& b : bits) flags &= ~b.mask;
  return flags;
}

}  // namespace

const char* EventKindName(uint8_t kind) {
  switch (kind) {
    case engine::kEventKindEngine:
      return "engine event";
    case engine::kEventKindIpRange:
      return "IP range monitor event";
    case engine::kEventKindUser:
      return "user monitor event";
    default:
      return nullptr;
  }
}

// The same bit can mean different things by kind: 0x2000 is "not-found" for an engine event and
// "no-answer" otherwise. A kind that EventKindName does not know uses the monitor table too.
std::vector<std::string> EventFlagNames(uint8_t kind, uint32_t flags) {
  return kind == engine::kEventKindEngine ? Names(kEngineEventBits, flags)
                                          : Names(kMonitorEventBits, flags);
}

uint32_t UnnamedEventFlags(uint8_t kind, uint32_t flags) {
  return kind == engine::kEventKindEngine ? Unnamed(kEngineEventBits, flags)
                                          : Unnamed(kMonitorEventBits, flags);
}

std::vector<std::string> MonitorFlagNames(uint32_t flags) {
  return Names(kMonitorBits, flags);
}

uint32_t UnnamedMonitorFlags(uint32_t flags) {
  return Unnamed(kMonitorBits, flags);
}

// names and unnamed must come from the same flags. For 0x2010 with the name "no-answer" and 0x10
// left over, the cell is "0x00002010 no-answer,0x00000010".
std::string FlagsCell(uint32_t flags, const std::vector<std::string>& names, uint32_t unnamed) {
  std::string cell = Hex32(flags);
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ",") + n;
  if (unnamed) list += (list.empty() ? "" : ",") + Hex32(unnamed);
  return list.empty() ? cell : cell + " " + list;
}

}  // namespace vtx::tools
