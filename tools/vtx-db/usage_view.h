// vtx-db usage: the devices a user was seen on, newest first, from the
// user's usage blocks (the newest in the user's record, older ones in the
// Meta section), and the device states linked to the user through the
// Tracking section (UserChain), which give the times.
#pragma once

#include <ostream>
#include <string>

#include "tools/vtx-db/db_summary.h"
#include "tools/vtx-db/subject_lookup.h"

namespace vtx::tools {

// user: a name (any letter case) or a DeviceId.  0, or -1 with *error set
// as for PrintHistory.
int PrintUsage(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, const std::string& user,
               bool json, std::ostream& out, std::string* error);

// The same for a user already found, with the names read alongside it
// (ReadStoredNames), so that a caller going through every user reads the
// records once.
int PrintUsageOf(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                 const StoredRecord<engine::DynamicDataRecord>& subject, const StoredNames& names,
                 bool json, std::ostream& out, std::string* error);

}  // namespace vtx::tools
