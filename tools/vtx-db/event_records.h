// The events block of the last cycle as vtx-db reads it: the 16-byte head
// (own address, a capacity word the file leaves 0, the used length) and the
// event records after it, each checked against the block and its own
// length before a byte of it is taken.  A record that does not hold
// together ends the walk with a message naming its offset; the events
// before it are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtx::tools {

inline constexpr uint64_t kEventsHeadSize = 16;
inline constexpr uint64_t kEventRecordHead = 36;

struct EventRecord {
  uint64_t offset = 0;  // in the block
  uint32_t length = 0;  // as stored
  uint32_t code = 0, subject = 0, flags = 0, value = 0;
  uint8_t kind = 0;
  std::vector<uint32_t> data;
  std::string text;  // the stored bytes (Windows-1252)
};

struct EventsBlock {
  uint64_t own_address = 0;
  uint32_t used = 0;
  std::vector<EventRecord> events;
};

// Decodes the size bytes read of a block; an empty string, or what is
// wrong (what came before it is in *out).
std::string DecodeEvents(const uint8_t* bytes, uint64_t size, EventsBlock* out);

}  // namespace vtx::tools
