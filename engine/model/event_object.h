// EventObject: one event of a scan cycle (not a stored record; the events
// block has its own serialised form).  Owned by the list that holds it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/model/word_array.h"

namespace vtx::engine {

// EventKind values.
inline constexpr uint8_t kEventKindEngine = 191;
inline constexpr uint8_t kEventKindIpRange = 192;
inline constexpr uint8_t kEventKindUser = 193;

// EventFlags of monitor events: the monitor could not be evaluated because
// the device's WMI inventory failed, and the subject did not answer.
inline constexpr uint32_t kEventMonitorUnevaluated = 0x1000;
inline constexpr uint32_t kEventNoAnswer = 0x2000;
// EventFlags bit 31: the event was carried over from the previous cycle.
inline constexpr uint32_t kEventCarriedOver = 0x80000000u;

struct EventObject {
  EventObject(uint32_t code, uint32_t subject, uint8_t kind, uint32_t flags)
      : EventCode(code), SubjectId(subject), EventKind(kind), EventFlags(flags) {}
  EventObject(uint32_t code, uint32_t subject, uint8_t kind)
      : EventObject(code, subject, kind, 0) {}

  uint32_t EventCode = 0;   // monitor id for monitor events, 0 for engine events
  uint32_t SubjectId = 0;   // DeviceId, or DomainId with bit 31 for domain events
  uint8_t EventKind = 0;    // kEventKind*
  uint32_t EventFlags = 0;  // event class bits; bit 31 carried over
  uint32_t Reserved = 0;
  uint32_t EventValue = 0;  // extra value (the device's ReachStatus for presence events)
  WordArray EventData;      // counted word array (see AppendWords); empty = absent
  std::string EventText;    // may be empty
};

}  // namespace vtx::engine
