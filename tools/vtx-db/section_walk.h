// Walking one section's records the way vtx-db reads them: block by block
// along the chain vtx-db checked (newest first), each block read through the
// engine (ReadBlock / FreeBlock), records upwards inside it.  `records` and
// the views of stored devices, users and domains share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

// One record, or for a section without a fixed record size one 64-byte
// chunk, as the walk hands it out.  bytes is valid during the call only.
struct WalkedRecord {
  const BlockSummary* block = nullptr;
  uint64_t offset = 0;   // in the block
  uint64_t address = 0;  // the packed address a record there has
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

// Calls on_block (may be empty) for every block of the chain and on_record
// for each record in it; a tail shorter than a fixed record size is not a
// record.  The walk stays inside sec.chain, so a damaged chain is never
// followed further than vtx-db checked it.  0, or the engine's negative
// result with *error set when a block cannot be read.
int WalkSection(engine::ZDB_DataBaseEngine* db, const SectionSummary& sec,
                const std::function<void(const BlockSummary&)>& on_block,
                const std::function<void(const WalkedRecord&)>& on_record, std::string* error);

}  // namespace vtx::tools
