// RecordNameIndex: answers FindRecordByName(list, name) for a record list
// without walking it, for the steps that look a device up once per device
// of the cycle (registration of the nodes, and of every new device the scan
// finds), which would otherwise make a cycle quadratic in its devices.
//
// Every answer is the record the walk from the list's head would return:
// the first record, in list order, that is not deleted and whose name
// equals the one asked for ignoring letter case.  Each name keeps its
// records in list order, and the deleted flag is read at the look-up, so a
// record deleted or undeleted since it was indexed counts as it does now.
//
// The index watches the list's head: records linked in front of it since
// the last look-up (LinkFront, the way lists grow) are indexed then.  The
// other change it notices is the loss of the record that was the head;
// then it indexes the list anew.  Other changes (records taken out of the
// middle, renamed records) it does not see: the lists it serves change in
// no other way while it lives.
//
// Ownership: the index owns nothing.  Threads: one thread, the one that
// changes the list.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vtx::engine {

class DynamicData;

class RecordNameIndex final {
 public:
  // Indexes *head's list at the first look-up.
  explicit RecordNameIndex(DynamicData* const* head) : head_(head) {}
  RecordNameIndex(const RecordNameIndex&) = delete;
  RecordNameIndex& operator=(const RecordNameIndex&) = delete;

  // As FindRecordByName(*head, name).
  DynamicData* Find(std::string_view name);

 private:
  // Indexes the records in front of the last head seen.
  void CatchUp();
  void Rebuild();

  DynamicData* const* head_;
  bool built_ = false;
  DynamicData* seen_ = nullptr;  // the head at the last look-up
  // Lower-case name -> its records, the last one first in list order.
  std::unordered_map<std::string, std::vector<DynamicData*>> names_;
};

}  // namespace vtx::engine
