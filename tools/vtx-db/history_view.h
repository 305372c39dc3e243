// vtx-db history: a device's current state and its earlier states, newest
// first, along the two chains its stored record starts: the basic states
// through the Tracking section (PreviousBasic), the extended states through
// the Meta section (PreviousPlus).  Each earlier state is shown with its
// times and the fields in which it differs from the next newer one.
#pragma once

#include <ostream>
#include <string>

#include "tools/vtx-db/db_summary.h"
#include "tools/vtx-db/subject_lookup.h"

namespace vtx::tools {

// device: a name (any letter case) or a DeviceId.  0, or -1 with *error
// set: an unknown device, unreadable sections, or a chain that loops or
// leaves its section (what was read before is shown).
int PrintHistory(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                 const std::string& device, bool json, std::ostream& out, std::string* error);

// The same for a device already found, with the names read alongside it
// (ReadStoredNames), so that a caller going through every device reads the
// records once.
int PrintHistoryOf(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                   const StoredRecord<engine::DynamicDataRecord>& subject, const StoredNames& names,
                   bool json, std::ostream& out, std::string* error);

}  // namespace vtx::tools
