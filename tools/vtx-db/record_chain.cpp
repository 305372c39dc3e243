/*
 * Follows linked records one address at a time, with the caller taking the next link out of the
 * bytes it just received. Next passes an address through Check, which compares it with the
 * section's summary, then through the set of addresses already seen, and reads from the database
 * only after both. That set lives as long as the object, so each chain needs a RecordChain of its
 * own.
 */
#include "tools/vtx-db/record_chain.h"

#include "engine/database/zdb_format.h"
#include "tools/vtx-db/engine_view.h"

namespace vtx::tools {

namespace zdb = engine::zdb;

std::string SectionName(const DbSummary& summary, int index) {
  return "section " + std::to_string(index) + " \"" + summary.sections[index].title + "\"";
}

// The summary is kept by reference and must outlive this object.
RecordChain::RecordChain(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                         const char* title)
    : db_(db), summary_(summary), title_(title), index_(db->FindSection(title)) {
  // A section the summary does not list has no checked blocks to compare with, so it is treated as
  // missing.
  if (index_ >= static_cast<int>(summary.sections.size())) index_ = -1;
}

std::string RecordChain::Check(uint64_t address) const {
  if (index_ < 0) return "the file has no section \"" + title_ + "\" to hold it";
  const SectionSummary& sec = summary_.sections[index_];
  const zdb::RecordAddress a = zdb::UnpackAddress(address);
  // The top bit is tested apart from the section number. The message prints both together, so an
  // address with that bit set shows a section of 64 or more.
  if ((address >> 63) != 0 || a.section != static_cast<uint32_t>(index_)) {
    return "points outside " + SectionName(summary_, index_) + " (into section " +
           std::to_string(address >> 57) + ")";
  }
  if (sec.record_size != kChainRecordSize) {
    return "points at a record of the wrong size: " + SectionName(summary_, index_) +
           " holds records of " + std::to_string(sec.record_size) + " bytes, not " +
           std::to_string(kChainRecordSize);
  }
  for (const BlockSummary& b : sec.chain) {
    if (b.sequence != a.sequence) continue;
    // An offset past the used count is ruled out before the subtraction. With 192 bytes used, a
    // record at 128 just fits, while one at 160 has only 32 bytes left and is refused.
    if (a.offset < zdb::kBlockHeaderSize || a.offset > b.used ||
        b.used - a.offset < kChainRecordSize) {
      return "points outside " + SectionName(summary_, index_) + ": offset " +
             std::to_string(a.offset) + " of block " + std::to_string(b.sequence) +
             " is not a record below its used count " + std::to_string(b.used);
    }
    return {};
  }
  // If the chain broke, the block may exist beyond the break, hence the different wording.
  return "points outside " + SectionName(summary_, index_) + ": it has no block " +
         std::to_string(a.sequence) + (sec.chain_problem.empty() ? "" : " that could be read");
}

int RecordChain::Next(uint64_t address, void* out, std::string* error) {
  if (address == 0) return 0;
  std::string problem = Check(address);
  if (problem.empty() && !visited_.insert(address).second) {
    problem = "the chain loops: that record was read before";
  }
  if (problem.empty()) {
    int rc = db_->ReadRecord(address, out, kChainRecordSize);
    if (rc < 0) problem = "cannot be read: " + DescribeResult(rc, *db_);
  }
  if (problem.empty()) return 1;
  *error = "address " + Hex16(address) + ": " + problem;
  return -1;
}

}  // namespace vtx::tools
