#include "engine/model/record_name_index.h"

#include "engine/model/ansi_text.h"
#include "engine/model/dynamic_data.h"

namespace vtx::engine {

DynamicData* RecordNameIndex::Find(std::string_view name) {
  if (!built_) {
    Rebuild();
  } else if (*head_ != seen_) {
    CatchUp();
  }
  auto found = names_.find(AnsiLowerText(name));
  if (found == names_.end()) return nullptr;
  const std::vector<DynamicData*>& records = found->second;
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    if (!(*r)->IsDeleted()) return *r;
  }
  return nullptr;
}

void RecordNameIndex::CatchUp() {
  std::vector<DynamicData*> front;
  DynamicData* r = *head_;
  for (; r != nullptr && r != seen_; r = r->Next) front.push_back(r);
  if (r != seen_) {
    // The old head left the list: nothing tells what else changed.
    Rebuild();
    return;
  }
  // The one nearest the head goes last: it comes first in list order.
  for (auto f = front.rbegin(); f != front.rend(); ++f) {
    names_[AnsiLowerText(TextOf((*f)->Name))].push_back(*f);
  }
  seen_ = *head_;
}

void RecordNameIndex::Rebuild() {
  names_.clear();
  seen_ = nullptr;
  built_ = true;
  CatchUp();
}

}  // namespace vtx::engine
