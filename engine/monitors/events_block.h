// The cycle's events block: all events of a cycle serialised into one
// record of the Events section, and read back by the next cycle.
//
// Block: u64 own address, u32 capacity (0 in the file), u32 used length
// (these 16 bytes included), then one record per event:
//   u32 length L = 36 + 4n + t, u32 EventCode, u32 SubjectId, u8 EventKind,
//   3 reserved bytes, u32 EventFlags, u32 reserved, u32 EventValue, u32 n,
//   u32 t, u32[n] data, char[t] text (no terminator).  A length of 38 is
//   read as 36 (a record of 36 bytes that once claimed 38), so a record
//   of no data and two text bytes is written with two bytes of padding.
#pragma once

#include <cstdint>
#include <vector>

namespace vtx::engine {

struct EventObject;

// Serialises events in order; the first 8 bytes hold address, the capacity
// word is 0 and the used-length word the block's length.
std::vector<uint8_t> EncodeEventsBlock(const std::vector<EventObject*>& events, uint64_t address);

// Decodes a block of `size` bytes into *out (owned by the caller), keeping
// only events of the two monitor kinds (192, 193).  With check_size, a used
// length other than expected_used gives -(used length + 1000).  The number
// of events kept, or -2 when the records do not end exactly at the used
// length.  Never reads beyond size.
int DecodeEventsBlock(const uint8_t* block, uint64_t size, bool check_size, uint32_t expected_used,
                      std::vector<EventObject*>* out);

}  // namespace vtx::engine
