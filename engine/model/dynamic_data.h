// DynamicData: the stored record of a device (DeviceType not 0) or of a
// user (DeviceType 0).  1024 bytes, written to the database exactly as
// DynamicDataRecord lies in memory.  See stored_record.h for the naming of
// the stored struct and the in-memory class and for list ownership.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/model/device_state.h"
#include "engine/model/stored_record.h"

namespace vtx::engine {

// DeviceFlags bits used across the engine.
inline constexpr uint32_t kDeviceIgnored = 1u << 0;
inline constexpr uint32_t kDeviceDescriptionFromWmi = 1u << 1;
inline constexpr uint32_t kDeviceInventoryWithoutEcho = 1u << 2;
inline constexpr uint32_t kUserInDirectoryDomain = 1u << 3;  // a user of a directory domain
inline constexpr uint32_t kDeviceNoDomainMonitors = 1u << 17;
inline constexpr uint32_t kDeviceUnreachableEventRaised = 1u << 19;
inline constexpr uint32_t kDeviceExtendedValueNotCompared = 1u << 20;
inline constexpr uint32_t kDeviceWmiCapable = 1u << 29;

#pragma pack(push, 1)
struct DynamicDataRecord {
  uint64_t RecordAddress;  // 0: own packed address, 0 = never stored
  DynamicDataBasic Basic;  // 8
  DynamicDataPlus Plus;    // 72
  uint32_t DeviceId;       // 136: unique id taken from LastId
  uint32_t DeviceFlags;    // 140: see the kDevice* bits; bit 31 deleted
  uint32_t CycleUses;      // 144: users: devices that reported the user this cycle
  uint8_t Reserved148[8];  // 148
  uint8_t FixedType;       // 156: device type set by the administrator
  uint8_t Reserved157[1];  // 157
  uint8_t FixedTypeSet;    // 158: bit 0 = FixedType in force
  uint8_t Reserved159[1];  // 159
  uint32_t ScanOptions;  // 160: bit 0 WMI inventory, bit 3 directory updates (users), bit 7 monitor
                         // checks
  uint32_t Dword164;     // 164: taken from the domain at registration
  uint8_t Reserved168[4];      // 168
  int16_t Word172;             // 172: taken from the domain at registration
  uint8_t Reserved174[2];      // 174
  uint8_t Byte176;             // 176: taken from the domain at registration
  uint8_t Reserved177[3];      // 177
  char Name[128];              // 180: device or user name
  char16_t Description[160];   // 308: UTF-16
  uint16_t MonitorIds[64];     // 628: assigned monitors, the first 0 ends the list
  uint16_t MonitorIds2[32];    // 756: second assignment list
  uint32_t HistoryCount;       // 820
  uint8_t Reserved824[24];     // 824
  uint32_t OnlineSeconds;      // 848
  uint32_t OfflineSeconds;     // 852
  uint32_t CreatedDate;        // 856: packed time
  uint32_t LastOnlineTime;     // 860: FixedTime of the last cycle found or used
  uint32_t DirectorySyncTime;  // 864: FixedTime of the sync that last wrote Description
  uint8_t Reserved868[148];    // 868
  uint32_t StoredNext;         // 1016: the link as stored; meaningless
  uint8_t Reserved1020[4];     // 1020

  // The fields of the basic state that the whole engine uses.
  uint8_t DeviceType() const { return Basic.DeviceType; }
  void SetDeviceType(uint8_t v) { Basic.DeviceType = v; }
  int16_t DomainId() const { return Basic.DomainId; }
  void SetDomainId(int16_t v) { Basic.DomainId = v; }
  uint32_t ReachStatus() const { return Basic.ReachStatus; }
  void SetReachStatus(uint32_t v) { Basic.ReachStatus = v; }
  int16_t PresenceAlert() const { return Basic.PresenceAlert; }
  void SetPresenceAlert(int16_t v) { Basic.PresenceAlert = v; }
  uint16_t UsageCount() const { return Basic.UsageCount; }
  void SetUsageCount(uint16_t v) { Basic.UsageCount = v; }

  bool IsUser() const { return Basic.DeviceType == 0; }
  bool IsDeleted() const { return (DeviceFlags & kDeletedFlag) != 0; }
};
#pragma pack(pop)

static_assert(sizeof(DynamicDataRecord) == 1024);
static_assert(offsetof(DynamicDataRecord, RecordAddress) == 0);
static_assert(offsetof(DynamicDataRecord, Basic) == 8);
static_assert(offsetof(DynamicDataRecord, Basic) + offsetof(DynamicDataBasic, DeviceType) == 32);
static_assert(offsetof(DynamicDataRecord, Basic) + offsetof(DynamicDataBasic, DomainId) == 34);
static_assert(offsetof(DynamicDataRecord, Basic) + offsetof(DynamicDataBasic, ReachStatus) == 48);
static_assert(offsetof(DynamicDataRecord, Basic) + offsetof(DynamicDataBasic, PresenceAlert) == 52);
static_assert(offsetof(DynamicDataRecord, Basic) + offsetof(DynamicDataBasic, UsageCount) == 54);
static_assert(offsetof(DynamicDataRecord, Plus) == 72);
static_assert(offsetof(DynamicDataRecord, DeviceId) == 136);
static_assert(offsetof(DynamicDataRecord, DeviceFlags) == 140);
static_assert(offsetof(DynamicDataRecord, CycleUses) == 144);
static_assert(offsetof(DynamicDataRecord, Reserved148) == 148);
static_assert(offsetof(DynamicDataRecord, FixedType) == 156);
static_assert(offsetof(DynamicDataRecord, Reserved157) == 157);
static_assert(offsetof(DynamicDataRecord, FixedTypeSet) == 158);
static_assert(offsetof(DynamicDataRecord, Reserved159) == 159);
static_assert(offsetof(DynamicDataRecord, ScanOptions) == 160);
static_assert(offsetof(DynamicDataRecord, Dword164) == 164);
static_assert(offsetof(DynamicDataRecord, Reserved168) == 168);
static_assert(offsetof(DynamicDataRecord, Word172) == 172);
static_assert(offsetof(DynamicDataRecord, Reserved174) == 174);
static_assert(offsetof(DynamicDataRecord, Byte176) == 176);
static_assert(offsetof(DynamicDataRecord, Reserved177) == 177);
static_assert(offsetof(DynamicDataRecord, Name) == 180);
static_assert(offsetof(DynamicDataRecord, Description) == 308);
static_assert(offsetof(DynamicDataRecord, MonitorIds) == 628);
static_assert(offsetof(DynamicDataRecord, MonitorIds2) == 756);
static_assert(offsetof(DynamicDataRecord, HistoryCount) == 820);
static_assert(offsetof(DynamicDataRecord, Reserved824) == 824);
static_assert(offsetof(DynamicDataRecord, OnlineSeconds) == 848);
static_assert(offsetof(DynamicDataRecord, OfflineSeconds) == 852);
static_assert(offsetof(DynamicDataRecord, CreatedDate) == 856);
static_assert(offsetof(DynamicDataRecord, LastOnlineTime) == 860);
static_assert(offsetof(DynamicDataRecord, DirectorySyncTime) == 864);
static_assert(offsetof(DynamicDataRecord, Reserved868) == 868);
static_assert(offsetof(DynamicDataRecord, StoredNext) == 1016);
static_assert(offsetof(DynamicDataRecord, Reserved1020) == 1020);

// A device or user in memory, linked into EngineData's Devices or Users.
class DynamicData final : public LinkedRecord<DynamicData, DynamicDataRecord> {
 public:
  // A new record of `type`: all zero except DeviceType, ScanOptions and the
  // word at 164 (0xFFFFFFFF), the i16 at 172 (24; 8 for servers and virtual
  // servers), the byte at 176 (30), DeviceFlags (2 for a user, 50 for
  // servers and virtual servers, 18 otherwise) and CreatedDate (now).
  explicit DynamicData(uint8_t type);
  // A record with the stored part copied from `stored` and no Next.
  explicit DynamicData(const DynamicDataRecord& stored) : LinkedRecord(stored) {}
};

// Text of a DeviceType value ("Unknown" for values without a name).
const char* DeviceTypeName(uint8_t type);

}  // namespace vtx::engine
