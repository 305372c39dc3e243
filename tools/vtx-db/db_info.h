// vtx-db info: the decoded file header and every section's block chain.
#pragma once

#include <ostream>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

void PrintInfoText(const DbSummary& s, std::ostream& out);
void PrintInfoJson(const DbSummary& s, std::ostream& out);

}  // namespace vtx::tools
