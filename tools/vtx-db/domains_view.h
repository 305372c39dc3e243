// vtx-db domains: the stored DomainWorkGroup records one line each, the
// built-in "[default]" and "[local users]" included as they are stored.
#pragma once

#include <ostream>
#include <string>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

// 0, or a negative result with *error set: the domain section missing or
// unreadable, or its chain broken (what could be read is shown).
int PrintDomains(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, bool json,
                 std::ostream& out, std::string* error);

}  // namespace vtx::tools
