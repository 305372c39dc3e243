/*
 * Builds domain records in memory, either from fixed defaults or from a model record whose
 * settings a new domain takes over. SetDefaults sets only the nonzero fields and relies on the
 * rest being zero already.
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
    // Copies the model's identity and statistics too, so the assignments below must come after it.
    // Flags, monitor lists and DnsSuffix stay as in the model.
    Stored() = *model;
  } else {
    SetDefaults();
    Word18 = 8;
  }
  SetPaddedText(Name, name);
  // 0 marks the record as never stored; the model's address would point to the model's own record.
  RecordAddress = 0;
  DomainId = id;
  Word284 = 0;
  Word286 = 0;
  CreatedDate = static_cast<double>(PackTime(platform::Now()));
  LastSeenTime = 0;
  ActiveSeconds = 0;
  InactiveSeconds = 0;
  LastSyncTime = 0;
  std::memset(Reserved316, 0, sizeof Reserved316);
  std::memset(Reserved416, 0, sizeof Reserved416);
  Word412 = 0;
  Word414 = 0;
  Word512 = 0;
  Word514 = 0;
}

void DomainWorkGroup::SetDefaults() {
  DomainId = kDefaultDomainId;
  SyncSpread = 30;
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
