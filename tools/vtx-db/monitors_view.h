// vtx-db monitors: the stored monitor records one line each, with their
// kind, flags, port probe budget, state, IPv4 range (the addresses left
// out of it) and ports.
#pragma once

#include <ostream>
#include <string>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

// 0, or -1 with *error set: the Monitors section missing or unreadable, a
// broken chain, a block that ends in part of a record or a record that
// does not hold its own address (what could be read is shown).
int PrintMonitors(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, bool json,
                  std::ostream& out, std::string* error);

}  // namespace vtx::tools
