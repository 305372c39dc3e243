// vtx-db records: every record of one section, newest block first, with its
// packed address and a hex dump.  Blocks are read through the engine
// (ReadBlock / FreeBlock), so what is shown is what the engine hands out.
#pragma once

#include <ostream>
#include <string>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

// section: an index or a title.  Returns 0, or a negative result with
// *error set.
int PrintRecords(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                 const std::string& section, bool json, std::ostream& out, std::string* error);

}  // namespace vtx::tools
