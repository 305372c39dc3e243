// MonitorObject: the stored record of an administrator-defined monitor.
// 1536 bytes, written exactly as MonitorObjectRecord lies in memory.  See
// stored_record.h for naming and list ownership.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/model/stored_record.h"

namespace vtx::engine {

// MonitorFlags bits.
inline constexpr uint32_t kMonitorInactive = 1u << 0;
inline constexpr uint32_t kMonitorAppliesWithoutAnswer = 1u << 2;
inline constexpr uint32_t kMonitorSuspended = 1u << 30;

// MonitorKind values with a name of their own.
inline constexpr uint8_t kMonitorKindIpRange = 192;
inline constexpr uint8_t kMonitorKindUser = 193;

#pragma pack(push, 1)
struct MonitorObjectRecord {
  uint64_t RecordAddress;      // 0: own packed address; 0..15 kept when a commit replaces it
  uint8_t Reserved8[8];        // 8
  uint16_t MonitorId;          // 16
  uint8_t Reserved18[2];       // 18
  uint32_t MonitorFlags;       // 20: see the kMonitor* bits; bit 31 deleted
  uint8_t Reserved24[7];       // 24
  uint8_t MonitorKind;         // 31: 192 IP range, 193 user, others unnamed
  uint8_t Reserved32[2];       // 32
  uint16_t ProbeBudget;        // 34: low 14 bits: port probe budget in seconds
  uint8_t Reserved36[468];     // 36
  uint32_t StoredNext;         // 504: the link as stored; meaningless
  uint8_t Reserved508[4];      // 508
  uint32_t RangeFirst;         // 512: IPv4, first octet in the most significant byte
  uint32_t RangeLast;          // 516: inclusive
  uint8_t RangeExcluded[256];  // 520: bit 0 of entry i: RangeFirst + i excluded
  uint16_t Ports[128];         // 776
  uint8_t PortEnabled[128];    // 1032: non-zero = slot in use; the first zero ends the list
  uint8_t Reserved1160[152];   // 1160
  int16_t MonitorState;        // 1312
  uint8_t Reserved1314[222];   // 1314

  bool IsDeleted() const { return (MonitorFlags & kDeletedFlag) != 0; }
};
#pragma pack(pop)

static_assert(sizeof(MonitorObjectRecord) == 1536);
static_assert(offsetof(MonitorObjectRecord, RecordAddress) == 0);
static_assert(offsetof(MonitorObjectRecord, Reserved8) == 8);
static_assert(offsetof(MonitorObjectRecord, MonitorId) == 16);
static_assert(offsetof(MonitorObjectRecord, Reserved18) == 18);
static_assert(offsetof(MonitorObjectRecord, MonitorFlags) == 20);
static_assert(offsetof(MonitorObjectRecord, Reserved24) == 24);
static_assert(offsetof(MonitorObjectRecord, MonitorKind) == 31);
static_assert(offsetof(MonitorObjectRecord, Reserved32) == 32);
static_assert(offsetof(MonitorObjectRecord, ProbeBudget) == 34);
static_assert(offsetof(MonitorObjectRecord, Reserved36) == 36);
static_assert(offsetof(MonitorObjectRecord, StoredNext) == 504);
static_assert(offsetof(MonitorObjectRecord, Reserved508) == 508);
static_assert(offsetof(MonitorObjectRecord, RangeFirst) == 512);
static_assert(offsetof(MonitorObjectRecord, RangeLast) == 516);
static_assert(offsetof(MonitorObjectRecord, RangeExcluded) == 520);
static_assert(offsetof(MonitorObjectRecord, Ports) == 776);
static_assert(offsetof(MonitorObjectRecord, PortEnabled) == 1032);
static_assert(offsetof(MonitorObjectRecord, Reserved1160) == 1160);
static_assert(offsetof(MonitorObjectRecord, MonitorState) == 1312);
static_assert(offsetof(MonitorObjectRecord, Reserved1314) == 1314);

class MonitorObject final : public LinkedRecord<MonitorObject, MonitorObjectRecord> {
 public:
  // All bytes zero.
  MonitorObject() = default;
  // A record with the stored part copied from `stored` and no Next.
  explicit MonitorObject(const MonitorObjectRecord& stored) : LinkedRecord(stored) {}
};

}  // namespace vtx::engine
