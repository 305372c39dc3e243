// vtx-db stats: a statistics file (".zs3") as a table, as JSON or as CSV:
// its header, then one line per record, packed times as "yyyy-mm-dd hh:nn".
#pragma once

#include <ostream>
#include <string>

namespace vtx::tools {

enum class StatsFormat { kText, kJson, kCsv };

// 0, or -1 with *error set: the file cannot be read, its header does not
// hold together (nothing is shown), or a partial record follows the whole
// ones (those are shown first).
int PrintStats(const std::string& path, StatsFormat format, std::ostream& out, std::string* error);

}  // namespace vtx::tools
