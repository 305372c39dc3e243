/*
 * Builds domain records in two stages: first a base, either a model's bytes or the fixed defaults,
 * then the values that belong to the new domain alone, which must come last because the base has
 * filled those fields too.
 */
#include "engine/model/domain_work_group.h"

#include <cstring>

#include "engine/model/ansi_text.h"
#include "engine/model/pack_time.h"
#include "platform/datetime/datetime.h"

namespace vtx::engine {

DomainWorkGroup::DomainWorkGroup() {
  SetDefaults();
}

DomainWorkGroup::DomainWorkGroup(std::string_view name, int16_t id,
                                 const DomainWorkGroupRecord* model) {
  if (model != nullptr) {
    Stored() = *model;
  } else {
    SetDefaults();
    // Must follow SetDefaults, which has just put 12 here; a model's own value is left alone.
    Word18 = 8;
  }
  SetPaddedText(Name, name);
  // A copied model brings its own address along; 0 marks the new record as never stored.
  RecordAddress = 0;
  DomainId = id;
  DirectoryComputers = 0;
  DirectoryUsers = 0;
  CreatedDate = static_cast<double>(PackTime(platform::Now()));
  LastSeenTime = 0;
  ActiveSeconds = 0;
  InactiveSeconds = 0;
  LastSyncTime = 0;
  // A copied model keeps its network-device fields (516..615).
  StatisticsBlock& s = Statistics;
  std::memset(s.HourMinUsers, 0, sizeof s.HourMinUsers);
  std::memset(s.HourMaxUsers, 0, sizeof s.HourMaxUsers);
  s.DayMinUsers = s.DayMaxUsers = 0;
  std::memset(s.HourMinComputers, 0, sizeof s.HourMinComputers);
  std::memset(s.HourMaxComputers, 0, sizeof s.HourMaxComputers);
  s.DayMinComputers = s.DayMaxComputers = 0;
}

void DomainWorkGroup::SetDefaults() {
  DomainId = kDefaultDomainId;
  SyncSpread = 30;
  // Bits 4, 5, 6 and 20: kDomainEventNewDevice, kDomainEventNewUser, an unnamed bit and
  // kDomainNewUserRegistered.
  DomainFlags = 0x00100070u;
  Word16 = 24;
  Word18 = 12;
  SyncInterval = 8;
  Word22 = 2;
  Word24 = 5;
  Word26 = 90;
  ScanOptions = 0xFFFFFFFFu;
  Dword32 = 0xFFFFFFFFu;
  Word52 = 18;
  Word54 = 18;
  Word56 = 18;
  Word58 = 50;
}

}  // namespace vtx::engine
