// Releasing what a WMI record's result block and row lists hold.  Header
// only: the engine and the connector library both release these, through
// the same C allocator.
#pragma once

#include <cstdlib>

#include "engine/scan/connector_records.h"

namespace vtx::connector {

inline void FreeWmiRows(WMI_Row* row) {
  while (row != nullptr) {
    WMI_Row* next = row->Next;
    std::free(row->Text);
    std::free(row);
    row = next;
  }
}

inline void FreeWmiResult(WMI_Result* result) {
  if (result == nullptr) return;
  for (WMI_Row* list : result->Lists) FreeWmiRows(list);
  for (char* text : result->Texts) std::free(text);
  std::free(result->Description);
  std::free(result->ComputerName);
  std::free(result->Domain);
  std::free(result->User);
  std::free(result);
}

}  // namespace vtx::connector
