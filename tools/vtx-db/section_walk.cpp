/*
 * Reads a section's checked blocks one after another and passes their records to the caller's
 * functions.
 */
#include "tools/vtx-db/section_walk.h"

#include <algorithm>

#include "engine/database/zdb_format.h"

namespace vtx::tools {

namespace zdb = engine::zdb;

int WalkSection(engine::ZDB_DataBaseEngine* db, const SectionSummary& sec,
                const std::function<void(const BlockSummary&)>& on_block,
                const std::function<void(const WalkedRecord&)>& on_record, std::string* error) {
  const uint32_t index = static_cast<uint32_t>(sec.index);
  const bool delimited = sec.record_size != 0;
  const uint64_t step = delimited ? sec.record_size : zdb::kRecordAlignment;
  for (const BlockSummary& b : sec.chain) {
    uint32_t sequence = b.sequence;
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    // The engine gets a copy of the sequence number by pointer, so the summary's own value cannot
    // change.
    int rc = db->ReadBlock(index, &sequence, &buffer, &size);
    if (rc < 0) {
      *error = "cannot read block " + std::to_string(b.sequence) + " of section " +
               std::to_string(index) + ": " + DescribeResult(rc, *db);
      // Records of earlier blocks have already been handed out by now.
      return rc;
    }
    if (on_block) on_block(b);
    if (rc != 1) continue;
    for (uint64_t offset = zdb::kBlockHeaderSize; offset < size; offset += step) {
      // With 40 bytes left, a section of 100-byte records stops here, while a section without a
      // record size hands out a last chunk of 40.
      if (delimited && size - offset < step) break;
      WalkedRecord r;
      r.block = &b;
      r.offset = offset;
      r.address = zdb::PackAddress(index, b.sequence, offset);
      r.bytes = buffer + offset;
      r.size = static_cast<size_t>(std::min(step, size - offset));
      on_record(r);
    }
    // The buffer goes back once its records are done; a callback that needs the bytes later must
    // copy them.
    db->FreeBlock(buffer);
  }
  return 0;
}

}  // namespace vtx::tools
