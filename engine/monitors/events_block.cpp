#include "engine/monitors/events_block.h"

#include <cstdint>
#include <cstring>

#include "engine/model/event_object.h"

namespace vtx::engine {
namespace {

constexpr size_t kHeader = 16;
constexpr size_t kRecordHead = 36;
constexpr uint32_t kMisreadLength = 38;

// Copies bytes because a text of any length can leave the words after it unaligned.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  std::memcpy(&b[at], &v, 4);
}

uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

std::vector<uint8_t> EncodeEventsBlock(const std::vector<EventObject*>& events, uint64_t address) {
  std::vector<uint8_t> block;
  block.reserve(1024);
  block.resize(kHeader);
  for (const EventObject* e : events) {
    const uint32_t n = static_cast<uint32_t>(e->EventData.empty() ? 0 : e->EventData.size() - 1);
    const uint32_t t = static_cast<uint32_t>(e->EventText.size());
    // Readers take a record length of 38 for 36, so the one record of that
    // length (no data, two text bytes) is padded to 40: the length tells
    // where the next record starts, t what of it is text.
    uint32_t length = static_cast<uint32_t>(kRecordHead + 4 * n + t);
    if (length == kMisreadLength) length += 2;
    const size_t at = block.size();
    block.resize(at + length, 0);
    Put32(block, at, length);
    Put32(block, at + 4, e->EventCode);
    Put32(block, at + 8, e->SubjectId);
    block[at + 12] = e->EventKind;
    Put32(block, at + 16, e->EventFlags);
    Put32(block, at + 20, 0);
    Put32(block, at + 24, e->EventValue);
    Put32(block, at + 28, n);
    Put32(block, at + 32, t);
    for (uint32_t i = 0; i < n; ++i) Put32(block, at + kRecordHead + 4 * i, e->EventData[i + 1]);
    if (t) std::memcpy(&block[at + kRecordHead + 4 * n], e->EventText.data(), t);
  }
  std::memcpy(block.data(), &address, 8);
  Put32(block, 8, 0);
  Put32(block, 12, static_cast<uint32_t>(block.size()));
  return block;
}

int DecodeEventsBlock(const uint8_t* block, uint64_t size, bool check_size, uint32_t expected_used,
                      std::vector<EventObject*>* out) {
  if (size < kHeader) return -2;
  const uint32_t used = Get32(block + 12);
  if (check_size && used != expected_used) {
    int64_t r = -(static_cast<int64_t>(used) + 1000);
    return r < INT32_MIN ? INT32_MIN : static_cast<int>(r);
  }
  // Never look past what was read, whatever the block claims.
  const uint64_t limit = used < size ? used : size;
  uint64_t pos = kHeader;
  uint64_t remaining = used;
  while (remaining > kHeader && pos + kRecordHead <= limit) {
    uint32_t length = Get32(block + pos);
    if (length == kMisreadLength) length = kRecordHead;
    if (length < kRecordHead || length > remaining - kHeader || pos + length > limit) break;
    const uint8_t* r = block + pos;
    uint32_t n = Get32(r + 28), t = Get32(r + 32);
    auto* e = new EventObject(Get32(r + 4), Get32(r + 8), r[12], Get32(r + 16));
    e->EventValue = Get32(r + 24);
    uint64_t body = length - kRecordHead;
    uint64_t data_bytes = 0;
    if (n > 0 && n < 10000 && 4ull * n <= body) {
      e->EventData.resize(n + 1);
      e->EventData[0] = n;
      for (uint32_t i = 0; i < n; ++i) e->EventData[i + 1] = Get32(r + kRecordHead + 4 * i);
      data_bytes = 4ull * n;
    } else {
      data_bytes = 4ull * n <= body ? 4ull * n : body;
    }
    uint64_t text = t <= body - data_bytes ? t : body - data_bytes;
    e->EventText.assign(reinterpret_cast<const char*>(r + kRecordHead + data_bytes), text);
    if (e->EventKind == 192 || e->EventKind == 193) {
      out->push_back(e);
    } else {
      delete e;
    }
    pos += length;
    remaining -= length;
  }
  return remaining == kHeader ? static_cast<int>(out->size()) : -2;
}

}  // namespace vtx::engine
