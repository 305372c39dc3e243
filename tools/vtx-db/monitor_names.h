// Names vtx-db gives to the kinds and flag bits of monitors and events.
// Bits without a name stay numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtx::tools {

// "engine event" (191), "IP range monitor event" (192), "user monitor
// event" (193); null for any other kind, which is shown as its number.
const char* EventKindName(uint8_t kind);

// The named bits of an event's flags; what they mean depends on the kind:
// engine events are raised by discovery, registration and the presence
// bookkeeping, the others by monitors.
std::vector<std::string> EventFlagNames(uint8_t kind, uint32_t flags);
// The event's bits that have no name.
uint32_t UnnamedEventFlags(uint8_t kind, uint32_t flags);

std::vector<std::string> MonitorFlagNames(uint32_t flags);
uint32_t UnnamedMonitorFlags(uint32_t flags);

// "0x80002000 no-answer,carried-over", "0x00000010 0x00000010" for a bit
// without a name, "0x00000000" for none.
std::string FlagsCell(uint32_t flags, const std::vector<std::string>& names, uint32_t unnamed);

}  // namespace vtx::tools
