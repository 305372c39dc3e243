// vtx-db events: the events the last cycle stored, read from the block the
// engine header's EventsAddress names (EventsBlockSize bytes), each with its
// kind, flags, subject (a device, user or domain, by name), monitor, value,
// data (refused ports and the probed address where the kind has them) and
// text.
#pragma once

#include <ostream>
#include <string>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

// 0, or -1 with *error set: the header or a section unreadable, an address
// outside the Events section, a size that is not the block's, or an event
// record that does not hold together (the events before it are shown).
int PrintEvents(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, bool json,
                std::ostream& out, std::string* error);

}  // namespace vtx::tools
