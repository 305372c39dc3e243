// EngineDataStore: the 1024-byte engine header, stored byte for byte in the
// user header area of the database.  Every byte is a named field or an
// explicit reserved array; reserved bytes hold what was loaded and are
// written back unchanged.  Integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/model/statistics_block.h"

namespace vtx::engine {

// Bytes 8..71 of the header form the settings block that a commit replaces
// whole.
inline constexpr size_t kSettingsBlockOffset = 8;
inline constexpr size_t kSettingsBlockSize = 64;

// OptionFlags bits.
inline constexpr uint32_t kOptionEngineDomainOnly = 1u << 0;
inline constexpr uint32_t kOptionRegistryUsers = 1u << 3;
inline constexpr uint32_t kOptionEventNewDomain = 1u << 4;
inline constexpr uint32_t kOptionStatisticsFile = 1u << 10;  // append to the ".zs3" file
inline constexpr uint32_t kOptionConverted32 = 1u << 12;
inline constexpr uint32_t kOptionIgnoreUsersWithoutDomain = 1u << 16;

#pragma pack(push, 1)
struct EngineDataStore {
  uint32_t StoreVersion;          // 0: set to 1 before every header write
  uint32_t DataRevision;          // 4: below 0x00030002 the cycle converts the data
  uint32_t OptionFlags;           // 8: kOption* bits; byte 9 log and statistics options
  uint32_t ScanFlags;             // 12: scan option bits
  uint32_t EchoTimeout;           // 16: milliseconds
  uint32_t MaxThreads;            // 20: worker threads
  uint32_t Dword24;               // 24: default 100
  uint32_t ScanInterval;          // 28: minutes between cycles
  uint8_t Reserved32[8];          // 32
  uint8_t Byte40;                 // 40: default 30
  int8_t ComputerEchoRetries;     // 41: echo attempts of computers, less one
  int8_t DeviceEchoRetries;       // 42: echo attempts of other devices, less one
  int8_t LogLevel;                // 43: detail level of the engine log
  uint32_t DowntimeSeconds;       // 44: accumulated seconds of engine outage
  uint32_t Dword48;               // 48: default 0xFFFFFFFF
  uint8_t Reserved52[12];         // 52
  uint32_t UpgradeReason;         // 64: 1, 2 or 3; bit 31 once the notice was logged
  uint32_t UpgradeTime;           // 68: packed time of the upgrade
  uint8_t Reserved72[4];          // 72
  uint32_t EngineHostAddress;     // 76: IPv4 of the engine's machine
  uint8_t Reserved80[12];         // 80
  uint32_t LastId;                // 92: last domain, device or user id given out
  uint32_t EventsBlockSize;       // 96: used length of the stored events block
  uint32_t InfoBlockWords;        // 100: 32-bit words of the last information block
  uint32_t HistoryRecordCount;    // 104: history records written
  uint8_t Reserved108[8];         // 108
  uint32_t CompletedWorkerCount;  // 116: workers released after a normal end
  uint32_t CycleCount;            // 120: cycles that completed the scan phase
  uint16_t EngineHostVersion;     // 124: OS version word of the engine's machine
  char EngineHostName[32];        // 126
  char EngineHostDomain[64];      // 158: lower case
  uint8_t Reserved222[2];         // 222
  uint64_t EventsAddress;         // 224: packed address of the events block
  uint64_t InfoAddress;           // 232: packed address of the newest information block
  double FirstScanTime;           // 240
  double LastScanStart;           // 248
  double CompletionTime;          // 256
  uint32_t LastScanFixedTime;     // 264
  uint32_t EventsFixedTime;       // 268
  int16_t HighestMonitorId;       // 272
  uint8_t Reserved274[2];         // 274
  uint32_t TotalScanGap;          // 276: sum of the gaps between cycles
  uint8_t Reserved280[36];        // 280
  StatisticsBlock Statistics;     // 316: engine-wide; the day fields reset by the backup
  uint16_t MinEngineTime[24];     // 616: per start hour: shortest cycle in seconds
  uint16_t MaxEngineTime[24];     // 664: per start hour: longest cycle in seconds
  uint64_t TotalEngineSeconds;    // 712: sum of all cycle durations
  uint8_t Reserved720[24];        // 720: cleared by the conversion to revision 3.2
  uint8_t Reserved744[280];       // 744
};
#pragma pack(pop)

static_assert(sizeof(EngineDataStore) == 1024);
static_assert(offsetof(EngineDataStore, StoreVersion) == 0);
static_assert(offsetof(EngineDataStore, DataRevision) == 4);
static_assert(offsetof(EngineDataStore, OptionFlags) == 8);
static_assert(offsetof(EngineDataStore, ScanFlags) == 12);
static_assert(offsetof(EngineDataStore, EchoTimeout) == 16);
static_assert(offsetof(EngineDataStore, MaxThreads) == 20);
static_assert(offsetof(EngineDataStore, Dword24) == 24);
static_assert(offsetof(EngineDataStore, ScanInterval) == 28);
static_assert(offsetof(EngineDataStore, Reserved32) == 32);
static_assert(offsetof(EngineDataStore, Byte40) == 40);
static_assert(offsetof(EngineDataStore, ComputerEchoRetries) == 41);
static_assert(offsetof(EngineDataStore, DeviceEchoRetries) == 42);
static_assert(offsetof(EngineDataStore, LogLevel) == 43);
static_assert(offsetof(EngineDataStore, DowntimeSeconds) == 44);
static_assert(offsetof(EngineDataStore, Dword48) == 48);
static_assert(offsetof(EngineDataStore, Reserved52) == 52);
static_assert(offsetof(EngineDataStore, UpgradeReason) == 64);
static_assert(offsetof(EngineDataStore, UpgradeTime) == 68);
static_assert(offsetof(EngineDataStore, Reserved72) == 72);
static_assert(offsetof(EngineDataStore, EngineHostAddress) == 76);
static_assert(offsetof(EngineDataStore, Reserved80) == 80);
static_assert(offsetof(EngineDataStore, LastId) == 92);
static_assert(offsetof(EngineDataStore, EventsBlockSize) == 96);
static_assert(offsetof(EngineDataStore, InfoBlockWords) == 100);
static_assert(offsetof(EngineDataStore, HistoryRecordCount) == 104);
static_assert(offsetof(EngineDataStore, Reserved108) == 108);
static_assert(offsetof(EngineDataStore, CompletedWorkerCount) == 116);
static_assert(offsetof(EngineDataStore, CycleCount) == 120);
static_assert(offsetof(EngineDataStore, EngineHostVersion) == 124);
static_assert(offsetof(EngineDataStore, EngineHostName) == 126);
static_assert(offsetof(EngineDataStore, EngineHostDomain) == 158);
static_assert(offsetof(EngineDataStore, Reserved222) == 222);
static_assert(offsetof(EngineDataStore, EventsAddress) == 224);
static_assert(offsetof(EngineDataStore, InfoAddress) == 232);
static_assert(offsetof(EngineDataStore, FirstScanTime) == 240);
static_assert(offsetof(EngineDataStore, LastScanStart) == 248);
static_assert(offsetof(EngineDataStore, CompletionTime) == 256);
static_assert(offsetof(EngineDataStore, LastScanFixedTime) == 264);
static_assert(offsetof(EngineDataStore, EventsFixedTime) == 268);
static_assert(offsetof(EngineDataStore, HighestMonitorId) == 272);
static_assert(offsetof(EngineDataStore, Reserved274) == 274);
static_assert(offsetof(EngineDataStore, TotalScanGap) == 276);
static_assert(offsetof(EngineDataStore, Reserved280) == 280);
static_assert(offsetof(EngineDataStore, Statistics) == kStatisticsBlockOffset);
static_assert(offsetof(EngineDataStore, MinEngineTime) == 616);
static_assert(offsetof(EngineDataStore, MaxEngineTime) == 664);
static_assert(offsetof(EngineDataStore, TotalEngineSeconds) == 712);
static_assert(offsetof(EngineDataStore, Reserved720) == 720);
static_assert(offsetof(EngineDataStore, Reserved744) == 744);

}  // namespace vtx::engine
