// The engine's own records in a database file: every fixed-size record of
// the section with a given title, copied out of the blocks by the walk that
// `records` uses.  Deleted records are kept; they carry their mark.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "tools/vtx-db/db_summary.h"
#include "tools/vtx-db/section_walk.h"

namespace vtx::tools {

template <class Record>
struct StoredRecord {
  uint64_t address = 0;  // where the walk found it
  Record record{};
};

// The index of the section titled `title`; -1 with *error set when there is
// none or its records are not of record_size bytes.
int FindRecordSection(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, const char* title,
                      uint64_t record_size, std::string* error);

// "section 2 \"Vtx 5: Dynamic Data\": chain broken: ..." when the section's
// chain broke (its records before the break were read), else empty.
std::string ChainProblem(const DbSummary& summary, int index);

// Hands every record of the section titled `title` to take(const
// StoredRecord<Record>&), newest block first, upwards inside a block, one
// at a time (a section can hold far more than is worth keeping).  *index
// receives the section's index.  0, or a negative result with *error set.
template <class Record, class Take>
int ForEachStored(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, const char* title,
                  int* index, Take take, std::string* error) {
  *index = FindRecordSection(db, summary, title, sizeof(Record), error);
  if (*index < 0) return -1;
  return WalkSection(
      db, summary.sections[*index], {},
      [&take](const WalkedRecord& w) {
        StoredRecord<Record> r;
        r.address = w.address;
        std::memcpy(&r.record, w.bytes, sizeof r.record);
        take(r);
      },
      error);
}

}  // namespace vtx::tools
