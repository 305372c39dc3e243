// vtx-db info-blocks: the information blocks the cycles wrote, newest first,
// found by following the chain back from the engine header's InfoAddress.
// Each step is checked (size, readable, no address seen twice, a bounded
// number of blocks), so that a damaged chain is reported, not followed.
#pragma once

#include <ostream>
#include <string>

#include "engine/database/zdb_database.h"

namespace vtx::tools {

// Blocks before the newest that are followed at most.
inline constexpr int kMaxInfoBlocks = 100000;

// 0 when the chain ended at address 0; -1 with *error set when it broke
// (the blocks before the break are shown), or the engine's result when the
// header cannot be read.
int PrintInfoBlocks(engine::ZDB_DataBaseEngine* db, bool json, std::ostream& out,
                    std::string* error);

}  // namespace vtx::tools
