/*
 * Builds, fills and frees the C-allocated record that a worker passes to the connector.
 * NewWmiRecord zeroes it, so ReleaseWmiRecord can free the query buffer even when SetWmiQuery was
 * never called; EndWmi closes the sequence.
 */
#include "engine/scan/wmi_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/scan/connector_release.h"

namespace vtx::engine {

using connector::WMI_Interface;

namespace {

// Copies text into buf of size bytes, cut and terminated.
void CopyCut(char* buf, size_t size, std::string_view text) {
  // Needs a size of at least 1, since size - 1 would wrap at 0. With size 8, a text of ten
  // characters keeps seven.
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
}

}  // namespace

WMI_Interface* NewWmiRecord(std::string_view name, uint32_t address) {
  auto* rec = static_cast<WMI_Interface*>(std::calloc(1, sizeof(WMI_Interface)));
  if (!rec) return nullptr;
  rec->Caller = static_cast<char*>(std::calloc(1, connector::kWmiCallerSize));
  if (!rec->Caller) {
    std::free(rec);
    return nullptr;
  }
  CopyCut(rec->Caller, connector::kWmiCallerSize, kCallerToken);
  std::string path = "\\\\";
  path.append(name);
  path += "\\root\\cimv2";
  CopyCut(rec->Namespace, sizeof rec->Namespace, path);
  rec->Status = 0;
  rec->Address = address;
  return rec;
}

int SetWmiQuery(WMI_Interface* rec, std::string_view text) {
  // The buffer is kept between queries, so a later text overwrites the earlier one.
  if (!rec->Query) rec->Query = static_cast<char*>(std::calloc(1, connector::kWmiQuerySize));
  if (!rec->Query) return -1;
  CopyCut(rec->Query, connector::kWmiQuerySize, text);
  return 1;
}

void ReleaseWmiRecord(WMI_Interface* rec) {
  if (!rec) return;
  std::free(rec->Caller);
  std::free(rec->Query);
  for (void* p : rec->LibraryData) std::free(p);
  connector::FreeWmiResult(rec->Result);
  connector::FreeWmiRows(rec->Rows);
  std::free(rec);
}

int EndWmi(ConnectorLibrary* library, WMI_Interface** rec) {
  if (!*rec || !library->Loaded()) return 0;
  // Has to come before Unload, because the interface objects can only be released by the library's
  // own code.
  int rc = library->CleanMemory(*rec, true, true);
  if (rc < 0) {
    std::fill(std::begin((*rec)->Interfaces), std::end((*rec)->Interfaces), nullptr);
    return rc;
  }
  library->Unload();
  ReleaseWmiRecord(*rec);
  *rec = nullptr;
  return rc;
}

}  // namespace vtx::engine
