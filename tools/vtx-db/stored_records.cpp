/*
 * Finds the section that holds a given kind of record and words the errors about it, so that the
 * views can rely on its index and record size.
 */
#include "tools/vtx-db/stored_records.h"

namespace vtx::tools {

int FindRecordSection(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, const char* title,
                      uint64_t record_size, std::string* error) {
  int index = db->FindSection(title);
  if (index < 0 || index >= static_cast<int>(summary.sections.size())) {
    *error =
        "'" + summary.file + "' has no section \"" + title + "\": not a database the engine wrote";
    return -1;
  }
  const SectionSummary& sec = summary.sections[index];
  // Callers copy records into structs of a fixed size, so a different size must stop them before
  // the walk.
  if (sec.record_size != record_size) {
    *error = "section " + std::to_string(index) + " \"" + title + "\" holds records of " +
             std::to_string(sec.record_size) + " bytes, not " + std::to_string(record_size);
    return -1;
  }
  return index;
}

// index must be one that FindRecordSection returned, as it is not checked here. An empty result
// means the chain was read to its end.
std::string ChainProblem(const DbSummary& summary, int index) {
  const SectionSummary& sec = summary.sections[index];
  if (sec.chain_problem.empty()) return {};
  return "section " + std::to_string(index) + " \"" + sec.title +
         "\": chain broken: " + sec.chain_problem;
}

}  // namespace vtx::tools
