// DomainWorkGroup: the stored record of a domain or workgroup, and of the
// two built-in entries "[default]" (id -1) and "[local users]" (id -2).
// 768 bytes, written exactly as DomainWorkGroupRecord lies in memory.  See
// stored_record.h for the naming and for list ownership.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/model/statistics_block.h"
#include "engine/model/stored_record.h"

namespace vtx::engine {

inline constexpr int16_t kDefaultDomainId = -1;
inline constexpr int16_t kLocalUsersDomainId = -2;

// DomainFlags bits used across the engine.
inline constexpr uint32_t kDomainComputerList = 1u << 0;     // stands for a computer list
inline constexpr uint32_t kDomainDirectoryDomain = 1u << 1;  // its directory answered once
inline constexpr uint32_t kDomainEventNewDevice = 1u << 4;
inline constexpr uint32_t kDomainEventNewUser = 1u << 5;
inline constexpr uint32_t kDomainIgnored = 1u << 12;
inline constexpr uint32_t kDomainIgnoreUsers = 1u << 16;
inline constexpr uint32_t kDomainNewUserRegistered = 1u << 20;

#pragma pack(push, 1)
struct DomainWorkGroupRecord {
  uint64_t RecordAddress;       // 0: own packed address, 0 = never stored
  int16_t DomainId;             // 8: unique id from LastId; -1 / -2 built-in
  int8_t SyncSpread;            // 10: random spread of the directory sync in minutes
  uint8_t Reserved11[1];        // 11
  uint32_t DomainFlags;         // 12: see the kDomain* bits; bit 31 deleted
  int16_t Word16;               // 16: i16 at 172 of new users, computers, other devices
  int16_t Word18;               // 18: i16 at 172 of new servers and virtual servers
  uint16_t SyncInterval;        // 20: directory synchronisation interval in hours
  int16_t Word22;               // 22: PresenceAlert of new members
  int16_t Word24;               // 24
  int16_t Word26;               // 26
  uint32_t ScanOptions;         // 28: ScanOptions of new members
  uint32_t Dword32;             // 32: word at 164 of new members
  uint8_t Reserved36[4];        // 36
  uint32_t CycleDevices;        // 40: devices completed in this cycle
  uint32_t HistoryCount;        // 44
  uint8_t Reserved48[4];        // 48
  int16_t Word52;               // 52: DeviceFlags of new other devices
  int16_t Word54;               // 54: DeviceFlags of new users
  int16_t Word56;               // 56: DeviceFlags of new computers
  int16_t Word58;               // 58: DeviceFlags of new servers and virtual servers
  uint8_t Reserved60[28];       // 60
  uint16_t MonitorIds[16];      // 88: monitors inherited by the members
  uint16_t MonitorIds2[16];     // 120: second assignment list
  uint8_t Reserved152[4];       // 152
  char Name[64];                // 156: domain or workgroup name (may fill all 64 bytes)
  char DnsSuffix[64];           // 220: from the first "." of the full DNS name on
  uint16_t DirectoryComputers;  // 284: computers the directory held at the last sync
  uint16_t DirectoryUsers;      // 286: users the directory held at the last sync
  double CreatedDate;           // 288: packed time, stored as a double
  double LastSeenTime;          // 296: packed time, stored as a double
  uint32_t ActiveSeconds;       // 304
  uint32_t InactiveSeconds;     // 308
  uint32_t LastSyncTime;        // 312: packed time of the last directory sync
  StatisticsBlock Statistics;   // 316: the domain's minima and maxima
  uint8_t Reserved616[144];     // 616
  uint32_t StoredNext;          // 760: the link as stored; meaningless
  uint8_t Reserved764[4];       // 764

  bool IsDeleted() const { return (DomainFlags & kDeletedFlag) != 0; }
};
#pragma pack(pop)

static_assert(sizeof(DomainWorkGroupRecord) == 768);
static_assert(offsetof(DomainWorkGroupRecord, RecordAddress) == 0);
static_assert(offsetof(DomainWorkGroupRecord, DomainId) == 8);
static_assert(offsetof(DomainWorkGroupRecord, SyncSpread) == 10);
static_assert(offsetof(DomainWorkGroupRecord, Reserved11) == 11);
static_assert(offsetof(DomainWorkGroupRecord, DomainFlags) == 12);
static_assert(offsetof(DomainWorkGroupRecord, Word16) == 16);
static_assert(offsetof(DomainWorkGroupRecord, Word18) == 18);
static_assert(offsetof(DomainWorkGroupRecord, SyncInterval) == 20);
static_assert(offsetof(DomainWorkGroupRecord, Word22) == 22);
static_assert(offsetof(DomainWorkGroupRecord, Word24) == 24);
static_assert(offsetof(DomainWorkGroupRecord, Word26) == 26);
static_assert(offsetof(DomainWorkGroupRecord, ScanOptions) == 28);
static_assert(offsetof(DomainWorkGroupRecord, Dword32) == 32);
static_assert(offsetof(DomainWorkGroupRecord, Reserved36) == 36);
static_assert(offsetof(DomainWorkGroupRecord, CycleDevices) == 40);
static_assert(offsetof(DomainWorkGroupRecord, HistoryCount) == 44);
static_assert(offsetof(DomainWorkGroupRecord, Reserved48) == 48);
static_assert(offsetof(DomainWorkGroupRecord, Word52) == 52);
static_assert(offsetof(DomainWorkGroupRecord, Word54) == 54);
static_assert(offsetof(DomainWorkGroupRecord, Word56) == 56);
static_assert(offsetof(DomainWorkGroupRecord, Word58) == 58);
static_assert(offsetof(DomainWorkGroupRecord, Reserved60) == 60);
static_assert(offsetof(DomainWorkGroupRecord, MonitorIds) == 88);
static_assert(offsetof(DomainWorkGroupRecord, MonitorIds2) == 120);
static_assert(offsetof(DomainWorkGroupRecord, Reserved152) == 152);
static_assert(offsetof(DomainWorkGroupRecord, Name) == 156);
static_assert(offsetof(DomainWorkGroupRecord, DnsSuffix) == 220);
static_assert(offsetof(DomainWorkGroupRecord, DirectoryComputers) == 284);
static_assert(offsetof(DomainWorkGroupRecord, DirectoryUsers) == 286);
static_assert(offsetof(DomainWorkGroupRecord, CreatedDate) == 288);
static_assert(offsetof(DomainWorkGroupRecord, LastSeenTime) == 296);
static_assert(offsetof(DomainWorkGroupRecord, ActiveSeconds) == 304);
static_assert(offsetof(DomainWorkGroupRecord, InactiveSeconds) == 308);
static_assert(offsetof(DomainWorkGroupRecord, LastSyncTime) == 312);
static_assert(offsetof(DomainWorkGroupRecord, Statistics) == kStatisticsBlockOffset);
static_assert(offsetof(DomainWorkGroupRecord, Reserved616) == 616);
static_assert(offsetof(DomainWorkGroupRecord, StoredNext) == 760);
static_assert(offsetof(DomainWorkGroupRecord, Reserved764) == 764);

// A domain or workgroup in memory, linked into EngineData's Domains.
class DomainWorkGroup final : public LinkedRecord<DomainWorkGroup, DomainWorkGroupRecord> {
 public:
  // All zero, then the defaults: DomainId -1, SyncSpread 30, DomainFlags
  // 0x00100070, the i16s at 16..26 = 24, 12, 8, 2, 5, 90, ScanOptions and
  // the word at 32 = 0xFFFFFFFF, the i16s at 52..58 = 18, 18, 18, 50.
  DomainWorkGroup();

  // A named domain.  With a `model`, all its stored bytes are copied;
  // without, the defaults above with 8 instead of 12 at 18.  Then Name =
  // `name` (at most 64 bytes, zero-padded), RecordAddress 0, DomainId =
  // `id`, CreatedDate = packed now, and the cycle statistics (the i16s at
  // DirectoryComputers, DirectoryUsers, LastSeenTime, ActiveSeconds, InactiveSeconds, LastSyncTime
  // and the user and computer fields of Statistics, 316..515) zero.
  DomainWorkGroup(std::string_view name, int16_t id, const DomainWorkGroupRecord* model);

  // A record with the stored part copied from `stored` and no Next.
  explicit DomainWorkGroup(const DomainWorkGroupRecord& stored) : LinkedRecord(stored) {}

 private:
  void SetDefaults();
};

}  // namespace vtx::engine
