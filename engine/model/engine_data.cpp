/*
 * Builds a fresh engine header with its two starting domains, overlays a stored header on request,
 * and frees the records and events at the end.
 */
#include "engine/model/engine_data.h"

#include <cstring>

namespace vtx::engine {

// Value-initialising the base zeroes the header, so fields not assigned below start at 0.
EngineData::EngineData() : EngineDataStore{} {
  StoreVersion = 1;
  DataRevision = 0x00030002u;
  OptionFlags = 0x00011F7Du;
  ScanFlags = 0xD1u;
  EchoTimeout = 1000;
  MaxThreads = 2;
  Dword24 = 100;
  ScanInterval = 5;
  Byte40 = 30;
  ComputerEchoRetries = 1;
  DeviceEchoRetries = 1;
  LogLevel = 3;
  Dword48 = 0xFFFFFFFFu;

  Domains = new DomainWorkGroup("[default]", kDefaultDomainId, nullptr);
  Domains->Next = new DomainWorkGroup("[local users]", kLocalUsersDomainId, nullptr);
}

EngineData::~EngineData() {
  DeleteList(Devices);
  DeleteList(Users);
  for (PortMappings* list : PortLists) DeleteList(list);
  DeleteList(Monitors);
  DeleteList(Domains);
  for (EventObject* event : Events) delete event;
}

void EngineData::LoadStored(const uint8_t* bytes) {
  // The copy passes through a local, so bytes needs no particular alignment.
  EngineDataStore loaded;
  std::memcpy(&loaded, bytes, kStoredSize);
  Store() = loaded;
}

}  // namespace vtx::engine
