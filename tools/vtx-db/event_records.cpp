/*
 * Decodes a block of event records from raw bytes into an EventsBlock. DecodeEvents checks the
 * head, then steps from record to record by their stored lengths, testing each length and count
 * before relying on it. The first inconsistency ends the walk and is returned as text, while the
 * events already decoded stay in *out.
 */
#include "tools/vtx-db/event_records.h"

#include <cstring>

namespace vtx::tools {
namespace {

// Copying with memcpy allows p to be at any alignment, which a cast to uint32_t* would not.
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string At(uint64_t offset) {
  return "event at offset " + std::to_string(offset) + ": ";
}

}  // namespace

std::string DecodeEvents(const uint8_t* bytes, uint64_t size, EventsBlock* out) {
  *out = EventsBlock{};
  if (size < kEventsHeadSize) {
    return "the block has " + std::to_string(size) + " bytes, fewer than its 16-byte head";
  }
  std::memcpy(&out->own_address, bytes, 8);
  out->used = Get32(bytes + 12);
  if (out->used < kEventsHeadSize) {
    return "its used length " + std::to_string(out->used) + " is shorter than its 16-byte head";
  }
  // Never past what was read, whatever the block says of itself.
  const uint64_t end = out->used < size ? out->used : size;
  uint64_t pos = kEventsHeadSize;
  // A used length of exactly 16 skips the loop and gives a valid block without events.
  while (pos < end) {
    const uint64_t left = end - pos;
    if (left < kEventRecordHead) {
      return At(pos) + "only " + std::to_string(left) + " bytes are left, fewer than an event's " +
             std::to_string(kEventRecordHead);
    }
    const uint8_t* r = bytes + pos;
    EventRecord e;
    e.offset = pos;
    e.length = Get32(r);
    // The engine reads a length of 38 as 36; so does this view.
    const uint64_t length = e.length == 38 ? kEventRecordHead : e.length;
    if (length < kEventRecordHead) {
      return At(pos) + "its length " + std::to_string(e.length) + " is shorter than an event's " +
             std::to_string(kEventRecordHead) + " bytes";
    }
    if (length > left) {
      return At(pos) + "its length " + std::to_string(e.length) + " runs past the block (" +
             std::to_string(left) + " bytes left)";
    }
    // Held in 64 bits so that 4 * n cannot wrap: a count of 0x40000000 would give 0 in 32 bits and
    // pass the next check.
    const uint64_t n = Get32(r + 28), t = Get32(r + 32);
    const uint64_t body = length - kEventRecordHead;
    if (4 * n > body) {
      return At(pos) + "its " + std::to_string(n) + " data values need " + std::to_string(4 * n) +
             " bytes, the record holds " + std::to_string(body) + " after its head";
    }
    // The check before this one guarantees 4 * n <= body, so the subtraction cannot go below zero.
    if (t > body - 4 * n) {
      return At(pos) + "its text of " + std::to_string(t) + " bytes runs past the record (" +
             std::to_string(body - 4 * n) + " bytes left after the data)";
    }
    // The engine pads the one record whose length would be read as 36.
    const bool padded = n == 0 && t == 2 && body == 4;
    // Data and text must fill the body exactly, with one exception: no data and 2 text bytes would
    // make a length of 38, so such a record is stored with length 40 and a body of 4.
    if (4 * n + t != body && !padded) {
      return At(pos) + "its length " + std::to_string(e.length) + " is not 36 + 4 x " +
             std::to_string(n) + " data values + " + std::to_string(t) + " text bytes";
    }
    e.code = Get32(r + 4);
    e.subject = Get32(r + 8);
    e.kind = r[12];
    e.flags = Get32(r + 16);
    e.value = Get32(r + 24);
    // n is at most body / 4 by now, so a corrupt count cannot cause a huge allocation.
    e.data.resize(n);
    for (uint64_t i = 0; i < n; ++i) e.data[i] = Get32(r + kEventRecordHead + 4 * i);
    e.text.assign(reinterpret_cast<const char*>(r + kEventRecordHead + 4 * n), t);
    out->events.push_back(std::move(e));
    // Steps by the corrected length, so a stored 38 advances 36 bytes. It is never below 36, which
    // guarantees that the loop ends.
    pos += length;
  }
  // Reported last so that the events within the bytes read are kept. With used 200 and size 120
  // the walk stops at 120; a record cut off there returns its own message earlier.
  if (out->used > size) {
    return "its used length " + std::to_string(out->used) + " runs past the " +
           std::to_string(size) + " bytes of the block";
  }
  return {};
}

}  // namespace vtx::tools
