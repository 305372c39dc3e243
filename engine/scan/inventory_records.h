// The device worker's state records: what a worker carries from the WMI
// inventory to the comparison with the stored record, the building of the
// new basic and extended records (BuildRecords), their comparison with the
// stored ones (DetectChanges) and the WMI status class of ReachStatus.
//
// The WMI result block is read as raw bytes through a ResultLayout, so this
// file depends on no connector header: the worker that owns the connector
// record fills WmiWord0, WmiResult, WmiResultLayout and the two result texts
// from it before calling BuildRecords.
//
// Threads: BuildRecords and DetectChanges run on the worker's thread, or on
// the scheduler's for a taken-over worker, never on both at once.  They read
// the Domains and Users lists of Data and may change the node, the node's
// domain pointer, the stored record of the device (DetectChanges: UserId bit
// 31, ConfirmedTime, the extended record) and, through FindDomainByName, a
// domain's DnsSuffix; the caller provides whatever lock guards those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/model/device_state.h"
#include "engine/scan/connector_records.h"

namespace vtx::engine {

class EngineData;
class NetworkDevices;

// Where the fields BuildRecords reads lie in the WMI result block, and how
// many bytes of the block may be read.  A field that would end past Size
// reads as 0.
struct ResultLayout {
  size_t Size;
  uint16_t Value64Low;    // u32, low half of the extended 64-bit value
  uint16_t Value64High;   // u32, high half; both halves 0xFFFFFFFF: none
  uint16_t Plus36;        // u32
  uint16_t Version;       // u32, bits 16..31 major and minor version as 0xMMmm
  uint16_t Basic46;       // u16
  uint16_t Plus42;        // u16
  uint16_t Plus46;        // u16
  uint16_t ProductType;   // u16
  uint16_t ProductSuite;  // u16
  uint16_t Basic48;       // u32
  uint16_t UserSearch;    // u32, non-zero: the logged-on user may be searched for
};

// The block as a 32-bit connector build lays it out: 256 bytes, the last
// four of them the user text pointer.
inline constexpr size_t kResultBlockSize32 = 256;
inline constexpr ResultLayout kResultLayout32 = {
    kResultBlockSize32, 184, 188, 196, 204, 208, 212, 214, 220, 222, 224, 236};

// The result texts (domain, user) are read up to this many bytes.
inline constexpr size_t kResultTextLimit = 1024;

// NodeState bits of the WMI step.
inline constexpr uint32_t kNodeWmiTried = 0x1000;
inline constexpr uint32_t kNodeWmiFailed = 0x2000;

// Word 0 of the WMI record after the call: the connector's validity bits.
inline constexpr uint32_t kWmiBasic48Valid = connector::kValidBasic48;
inline constexpr uint32_t kWmiBasic46Valid = connector::kValidBasic46;

// Bit 31 of the stored UserId: the last comparison found another user.
inline constexpr uint32_t kUserChanged = 0x80000000u;

// What a worker carries through BuildRecords and DetectChanges.
struct WorkerRecords {
  // Inputs, set by the worker before BuildRecords.
  EngineData* Data = nullptr;      // not owned
  NetworkDevices* Node = nullptr;  // not owned
  uint32_t FixedTime = 0;
  int32_t FinalRunLevel = 0;           // as read from the worker's abort mark
  int32_t WmiError = 0;                // negative result of the WMI call, -1 after a time-out
  uint32_t WmiWord0 = 0;               // word 0 of the WMI record after the call
  const uint8_t* WmiResult = nullptr;  // the result block, none when the call left none
  ResultLayout WmiResultLayout = kResultLayout32;
  const char* WmiResultDomain = nullptr;  // the block's domain or workgroup text, or none
  const char* WmiResultUser = nullptr;    // the block's user text, or none
  // The block's description text (for the post-processing), or empty.
  std::string WmiDescription;
  // The logged-on user search; it may set LoggedOnUser.  Empty: finds nobody.
  std::function<void(WorkerRecords&)> FindLoggedOnUser;

  // Results.
  std::string WmiDomain;
  std::string LoggedOnUser;  // domain name, backslash, user name, lower case
  std::string ThreadLog;
  // Why the connector library could not be loaded, when it could not.
  std::string ConnectorError;
  // What was missing when the logged-on user search found no remote
  // registry backend for the device, when it did not.
  std::string RegistryUnavailable;
  std::unique_ptr<DynamicDataBasic> NewBasic;
  std::unique_ptr<DynamicDataPlus> NewPlus;
  uint32_t BasicChanges = 0;
  uint32_t PlusChanges = 0;
};

// The WMI status class of `result`, already shifted into bits 16..19 of
// ReachStatus: 0 for 0 or positive, a class of its own for the common COM
// and WMI failures, 15 for the time-out (-1), 1 for any other failure.
uint32_t StatusClassOf(int32_t result);

// Builds NewBasic and NewPlus from the node, the stored record and the WMI
// result.  1; -1 without Data or Node.
int BuildRecords(WorkerRecords& w);

// The part of the logged-on user search's precondition that the WMI call
// and the engine's options decide: a result block that asks for the search
// (its user-search word is not 0) and the option kOptionRegistryUsers.
bool UserSearchApplies(const WorkerRecords& w);

// Compares the new records with the stored record of the device, counts the
// differences and settles what the post-processing stores.  1; 0 when
// BuildRecords has not built the records; -1 without Data or Node.
int DetectChanges(WorkerRecords& w);

}  // namespace vtx::engine
