// Following a chain of 64-byte records from link to link (a device's
// earlier states, a user's linked states, a user's usage blocks).  Every
// address is checked against the section the chain belongs to before a byte
// is read, so a damaged chain ends in a message that names the address
// instead of being followed into another section, past a block's used part
// or round and round.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

inline constexpr uint64_t kChainRecordSize = 64;

class RecordChain {
 public:
  // title: the section the chain's records must lie in.
  RecordChain(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, const char* title);

  // Reads the 64 bytes at address into out: 1, 0 for address 0 (the end of
  // the chain), or -1 with *error set to "address 0x...: why".
  int Next(uint64_t address, void* out, std::string* error);

 private:
  std::string Check(uint64_t address) const;

  engine::ZDB_DataBaseEngine* db_;
  const DbSummary& summary_;
  std::string title_;
  int index_;  // -1: the file has no such section
  std::set<uint64_t> visited_;
};

// "section 0 \"Vtx 5: Tracking information\"".
std::string SectionName(const DbSummary& summary, int index);

}  // namespace vtx::tools
