// vtx-db report: the database (and optionally its statistics file) as a
// static HTML report in a folder: index.html, which needs nothing outside
// itself (see docs/report.md).
#pragma once

#include <string>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

// stats_path: empty for none.  0 written; -1 with *error: nothing written
// (the devices or the statistics file unreadable, the folder refused), or
// the report written but a view failed (*error names the problems, which
// the report shows too).
int WriteReport(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                const std::string& stats_path, const std::string& out_dir, std::string* error);

}  // namespace vtx::tools
