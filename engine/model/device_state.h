// The two 64-byte state records of a device.  Both are part of the stored
// DynamicData record and are also the formats of the history records: the
// basic record of the Tracking section, the extended record of the Meta
// section.  Layouts are part of the database file format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtx::engine {

// Bit 15 of ReachStatus: the device did not answer the echo.
inline constexpr uint32_t kReachNoAnswer = 0x8000u;

#pragma pack(push, 1)
// Basic state: reachability, type, domain, user.
struct DynamicDataBasic {
  uint64_t PreviousBasic;     // 0: packed address of the previous history record
  uint64_t UserChain;         // 8: user history link
  uint32_t StateTime;         // 16: FixedTime of the cycle that built the state
  uint32_t ConfirmedTime;     // 20: FixedTime of the last answer (history: of the replacement)
  uint8_t DeviceType;         // 24: type code, see DeviceTypeName; 0 = user
  uint8_t MonitorEventCount;  // 25: events raised by the port probes this cycle
  int16_t DomainId;           // 26: the domain's id, -1 for none
  uint32_t ServerType;        // 28: server type bits
  uint32_t OwnerId;           // 32: DeviceId of the stored record (0 for a new device)
  uint32_t UserId;            // 36: DeviceId of the logged-on user; bit 31 = user changed
  uint32_t ReachStatus;       // 40: bits 0..15 echo result, 16..19 WMI status class
  int16_t PresenceAlert;      // 44: 1 = event when not found, 2 = event when found
  uint16_t UsageCount;        // 46: users: usage count; devices: a WMI value
  uint32_t Dword48;           // 48: WMI value or kept; bits 14 and 15 cleared
  uint8_t Reserved52[12];     // 52
};

// Extended state of a device (a user keeps its newest usage block here).
struct DynamicDataPlus {
  uint64_t PreviousPlus;   // 0: packed address of the previous extended history record
  uint64_t Qword8;         // 8: extended 64-bit value from WMI
  uint32_t StateTime;      // 16
  uint32_t Address;        // 20: IPv4, first octet in the most significant byte
  uint8_t Reserved24[12];  // 24
  uint32_t Dword36;        // 36: from WMI
  uint16_t OsVersion;      // 40
  uint16_t Word42;         // 42: from WMI
  uint16_t ProductSuite;   // 44
  uint16_t Word46;         // 46: from WMI
  uint8_t WmiFilled;       // 48: 1 when filled from WMI
  uint8_t Byte49;          // 49: never written by the engine; compared
  uint8_t Byte50;          // 50: never written by the engine; compared
  uint8_t Reserved51[13];  // 51
};
#pragma pack(pop)

static_assert(sizeof(DynamicDataBasic) == 64);
static_assert(offsetof(DynamicDataBasic, PreviousBasic) == 0);
static_assert(offsetof(DynamicDataBasic, UserChain) == 8);
static_assert(offsetof(DynamicDataBasic, StateTime) == 16);
static_assert(offsetof(DynamicDataBasic, ConfirmedTime) == 20);
static_assert(offsetof(DynamicDataBasic, DeviceType) == 24);
static_assert(offsetof(DynamicDataBasic, MonitorEventCount) == 25);
static_assert(offsetof(DynamicDataBasic, DomainId) == 26);
static_assert(offsetof(DynamicDataBasic, ServerType) == 28);
static_assert(offsetof(DynamicDataBasic, OwnerId) == 32);
static_assert(offsetof(DynamicDataBasic, UserId) == 36);
static_assert(offsetof(DynamicDataBasic, ReachStatus) == 40);
static_assert(offsetof(DynamicDataBasic, PresenceAlert) == 44);
static_assert(offsetof(DynamicDataBasic, UsageCount) == 46);
static_assert(offsetof(DynamicDataBasic, Dword48) == 48);
static_assert(offsetof(DynamicDataBasic, Reserved52) == 52);

static_assert(sizeof(DynamicDataPlus) == 64);
static_assert(offsetof(DynamicDataPlus, PreviousPlus) == 0);
static_assert(offsetof(DynamicDataPlus, Qword8) == 8);
static_assert(offsetof(DynamicDataPlus, StateTime) == 16);
static_assert(offsetof(DynamicDataPlus, Address) == 20);
static_assert(offsetof(DynamicDataPlus, Reserved24) == 24);
static_assert(offsetof(DynamicDataPlus, Dword36) == 36);
static_assert(offsetof(DynamicDataPlus, OsVersion) == 40);
static_assert(offsetof(DynamicDataPlus, Word42) == 42);
static_assert(offsetof(DynamicDataPlus, ProductSuite) == 44);
static_assert(offsetof(DynamicDataPlus, Word46) == 46);
static_assert(offsetof(DynamicDataPlus, WmiFilled) == 48);
static_assert(offsetof(DynamicDataPlus, Byte49) == 49);
static_assert(offsetof(DynamicDataPlus, Byte50) == 50);
static_assert(offsetof(DynamicDataPlus, Reserved51) == 51);

}  // namespace vtx::engine
