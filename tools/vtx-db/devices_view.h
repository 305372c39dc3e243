// vtx-db devices / users: the stored DynamicData records (devices have a
// DeviceType other than 0, users 0) one line each, with their domain's name
// looked up among the stored domains.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

// Stored domain names by id (a deleted domain's marked "(deleted)", a live
// one's name winning); *index receives the domain section's index.  0, or a
// negative result with *error set.
int ReadDomainNames(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, int* index,
                    std::map<int16_t, std::string>* out, std::string* error);

// users: the user records (with CycleUses and the usage count), else the
// devices.  0, or a negative result with *error set: the engine's sections
// missing or unreadable, or a broken chain (what could be read is shown).
int PrintDevices(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, bool users, bool json,
                 std::ostream& out, std::string* error);

}  // namespace vtx::tools
