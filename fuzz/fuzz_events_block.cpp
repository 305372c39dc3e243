// Any bytes as the events block a cycle reads back from the database.
//
// Checks: the result is the number of events kept, -2, or the size
// correction; only the two monitor kinds are kept; a kept event's data is
// a counted array below 10000 values; what was kept encodes into a block
// that decodes to the same events.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/model/event_object.h"
#include "engine/monitors/events_block.h"

using namespace vtx::engine;

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "events block: %s\n", what);
  std::abort();
}

bool Same(const EventObject& a, const EventObject& b) {
  return a.EventCode == b.EventCode && a.SubjectId == b.SubjectId && a.EventKind == b.EventKind &&
         a.EventFlags == b.EventFlags && a.EventValue == b.EventValue &&
         a.EventData == b.EventData && a.EventText == b.EventText;
}

void Free(std::vector<EventObject*>& events) {
  for (EventObject* e : events) delete e;
  events.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<EventObject*> events;
  const uint32_t expected = size >= 16 ? static_cast<uint32_t>(size) : 0;
  for (bool check : {false, true}) {
    Free(events);
    const int rc = DecodeEventsBlock(data, size, check, expected, &events);
    if (rc >= 0 && static_cast<size_t>(rc) != events.size()) Broken("count differs from the list");
    if (rc < 0 && rc != -2 && !(check && rc <= -1000)) Broken("unknown result");
    if (!check && rc <= -1000) Broken("size correction without a size test");
  }
  for (const EventObject* e : events) {
    if (e->EventKind != kEventKindIpRange && e->EventKind != kEventKindUser)
      Broken("kept an event of another kind");
    if (!e->EventData.empty() && (e->EventData[0] == 0 || e->EventData[0] >= 10000 ||
                                  e->EventData.size() != e->EventData[0] + 1u))
      Broken("data is not a counted array below 10000 values");
  }
  const std::vector<uint8_t> again = EncodeEventsBlock(events, 0);
  std::vector<EventObject*> decoded;
  const int rc = DecodeEventsBlock(again.data(), again.size(), true,
                                   static_cast<uint32_t>(again.size()), &decoded);
  if (rc != static_cast<int>(events.size())) Broken("re-encoded block decodes differently");
  for (size_t i = 0; i < events.size(); ++i)
    if (!Same(*events[i], *decoded[i])) Broken("re-encoded event differs");
  Free(decoded);
  Free(events);
  return 0;
}
