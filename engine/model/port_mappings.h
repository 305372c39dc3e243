// PortMappings: a stored list of up to 28 named values.  1024 bytes,
// written exactly as PortMappingsRecord lies in memory.  EngineData keeps
// three lists of them.  See stored_record.h for naming and list ownership.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/model/stored_record.h"

namespace vtx::engine {

inline constexpr int kPortMappingEntries = 28;

#pragma pack(push, 1)
struct PortMappingsRecord {
  uint64_t RecordAddress;                     // 0: own packed address, 0 = never stored
  uint8_t EntryCount;                         // 8: entries in use (0..28)
  uint8_t MappingKind;                        // 9: which of the three PortLists
  uint8_t Reserved10[2];                      // 10
  uint32_t EntryValues[kPortMappingEntries];  // 12
  char EntryNames[kPortMappingEntries][32];   // 124
  uint32_t StoredNext;                        // 1020: the link as stored; meaningless
};
#pragma pack(pop)

static_assert(sizeof(PortMappingsRecord) == 1024);
static_assert(offsetof(PortMappingsRecord, RecordAddress) == 0);
static_assert(offsetof(PortMappingsRecord, EntryCount) == 8);
static_assert(offsetof(PortMappingsRecord, MappingKind) == 9);
static_assert(offsetof(PortMappingsRecord, Reserved10) == 10);
static_assert(offsetof(PortMappingsRecord, EntryValues) == 12);
static_assert(offsetof(PortMappingsRecord, EntryNames) == 124);
static_assert(offsetof(PortMappingsRecord, StoredNext) == 1020);

class PortMappings final : public LinkedRecord<PortMappings, PortMappingsRecord> {
 public:
  // All bytes zero.
  PortMappings() = default;
  // A record with the stored part copied from `stored` and no Next.
  explicit PortMappings(const PortMappingsRecord& stored) : LinkedRecord(stored) {}
};

}  // namespace vtx::engine
