#include "engine/database/mount.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/database/zdb_database.h"
#include "engine/model/engine_data.h"
#include "engine/model/folders.h"
#include "platform/files/files.h"

namespace vtx::engine {
namespace {

struct SectionSpec {
  const char* title;
  uint32_t flags;
  uint64_t block_size;
  uint64_t record_size;
  int missing_code;
  uint32_t SectionNumbers::*slot;
};

const SectionSpec kSections[8] = {
    {kTrackingTitle, 0, 1048576, 64, -1210, &SectionNumbers::Tracking},
    {kMetaTitle, 0, 1048576, 64, -1211, &SectionNumbers::Meta},
    {kDynamicTitle, 5, 1048576, 1024, -1213, &SectionNumbers::Dynamic},
    {kDomainTitle, 5, 524288, 768, -1214, &SectionNumbers::Domain},
    {kPortTitle, 5, 262144, 1024, -1215, &SectionNumbers::Port},
    {kMonitorTitle, 5, 262144, 1536, -1216, &SectionNumbers::Monitor},
    {kEventTitle, 5, 1048576, 0, -1218, &SectionNumbers::Event},
    {kInfoTitle, 0, 1048576, 0, -1219, &SectionNumbers::Info},
};

// Walks a section of fixed-size records from its newest block to its
// oldest and hands every record to take(bytes).  bad_block / read_error are
// the codes for a block of another section or database and for a failed
// read.
template <class Take>
int WalkRecords(ZDB_DataBaseEngine& db, uint32_t section, uint64_t record_size, int bad_block,
                int read_error, Take take) {
  const uint64_t id = db.Info()->DatabaseId;
  uint32_t sequence = 0xFFFFFFFF;
  for (;;) {
    uint8_t* block = nullptr;
    uint64_t size = 0;
    int r = db.ReadBlock(section, &sequence, &block, &size);
    if (r == 0) return 1;
    if (r < 0) return read_error;
    zdb::BlockHeader header;
    std::memcpy(&header, block, sizeof header);
    uint64_t header_id = 0;
    std::memcpy(&header_id, header.DatabaseId, 8);
    if (header.SectionIndex != section || header_id != id) {
      db.FreeBlock(block);
      return bad_block;
    }
    uint64_t used = header.Used < size ? header.Used : size;
    for (uint64_t offset = zdb::kBlockHeaderSize; offset + record_size <= used;
         offset += record_size) {
      take(block + offset);
    }
    db.FreeBlock(block);
    if (sequence == 0) return 1;
    --sequence;
  }
}

template <class T>
void FreeAll(T*& head) {
  delete head;  // a record owns the rest of its list
  head = nullptr;
}

}  // namespace

std::string DatabaseFileName(const EngineData& data) {
  return data.DatabaseDir + data.DatabaseName + ".zdb";
}

int MountDatabase(EngineData& data, ZDB_DataBaseEngine& db, SectionNumbers* sections) {
  // "/" names no folder either: the database never goes to the root.
  if (IsEmptyFolder(data.DatabaseDir)) return kMountNoFolder;
  db.CloseDatabase(false, true, 0);
  const std::string name = DatabaseFileName(data);

  if (int opened = db.OpenDatabase(name, true); opened < 0) {
    // A file that exists but does not open is left alone and reported as
    // the open found it (damaged, foreign, locked by another writer); only a
    // missing file is created.
    if (db.LastOsError() != ENOENT) return opened;
    int r = db.CreateDatabase(name, zdb::kApplicationId, 0);
    if (r < 0) return r;
    for (const SectionSpec& s : kSections) {
      int index = db.AddSection(s.flags, s.block_size, s.record_size, s.title);
      if (index < 0) return index;
      sections->*s.slot = static_cast<uint32_t>(index);
    }
    data.DatabaseMounted = 1;
    return 1;
  }

  // The sections are checked before the stored header replaces the one in
  // force: a file without them (a first cycle that died before its first
  // close) must not leave the engine with a header of zeros, whose option
  // flags would switch off the log before the cycle could say what happened.
  for (const SectionSpec& s : kSections) {
    int index = db.FindSection(s.title);
    if (index < 0) {
      db.CloseDatabase(false, true, 0);
      return s.missing_code;
    }
    sections->*s.slot = static_cast<uint32_t>(index);
  }
  db.ReadUserHeader(&data.Store(), sizeof(EngineDataStore));

  FreeAll(data.Devices);
  FreeAll(data.Users);
  int r = WalkRecords(db, sections->Dynamic, DynamicData::kStoredSize, -1230, -1231,
                      [&](const uint8_t* bytes) {
                        DynamicDataRecord stored;
                        std::memcpy(&stored, bytes, sizeof stored);
                        if (stored.DeviceFlags & kDeletedFlag) return;
                        auto* rec = new DynamicData(stored);
                        LinkFront(rec->DeviceType() == 0 ? data.Users : data.Devices, rec);
                      });
  if (r < 0) return r;

  // Keep the two built-in domains, in their order; free the others.
  DomainWorkGroup* builtins = nullptr;
  DomainWorkGroup** tail = &builtins;
  for (DomainWorkGroup* d = data.Domains; d;) {
    DomainWorkGroup* next = d->Next;
    d->Next = nullptr;
    if (d->DomainId == kDefaultDomainId || d->DomainId == kLocalUsersDomainId) {
      *tail = d;
      tail = &d->Next;
    } else {
      delete d;
    }
    d = next;
  }
  data.Domains = builtins;
  r = WalkRecords(
      db, sections->Domain, DomainWorkGroup::kStoredSize, -1232, -1233, [&](const uint8_t* bytes) {
        DomainWorkGroupRecord stored;
        std::memcpy(&stored, bytes, sizeof stored);
        if (stored.DomainFlags & kDeletedFlag) return;
        if (stored.DomainId == kDefaultDomainId || stored.DomainId == kLocalUsersDomainId) {
          for (DomainWorkGroup* d = builtins; d; d = d->Next) {
            if (d->DomainId == stored.DomainId) {
              d->Stored() = stored;
              break;
            }
          }
          return;
        }
        LinkFront(data.Domains, new DomainWorkGroup(stored));
      });
  if (r < 0) return r;

  for (auto& list : data.PortLists) FreeAll(list);
  r = WalkRecords(
      db, sections->Port, PortMappings::kStoredSize, -1236, -1237, [&](const uint8_t* bytes) {
        PortMappingsRecord stored;
        std::memcpy(&stored, bytes, sizeof stored);
        if (stored.MappingKind != 0 && stored.MappingKind != 1) return;
        LinkFront(data.PortLists[stored.MappingKind == 0 ? 0 : 2], new PortMappings(stored));
      });
  if (r < 0) return r;

  FreeAll(data.Monitors);
  r = WalkRecords(db, sections->Monitor, MonitorObject::kStoredSize, -1238, -1239,
                  [&](const uint8_t* bytes) {
                    MonitorObjectRecord stored;
                    std::memcpy(&stored, bytes, sizeof stored);
                    if (stored.MonitorFlags & kDeletedFlag) return;
                    if (stored.MonitorState == 2) stored.MonitorState = 3;
                    LinkFront(data.Monitors, new MonitorObject(stored));
                  });
  if (r < 0) return r;

  data.DatabaseMounted = 1;
  return 1;
}

int64_t SaveRecord(ZDB_DataBaseEngine& db, uint32_t section, void* record, uint64_t size,
                   bool* appended) {
  uint64_t address = 0;
  std::memcpy(&address, record, sizeof address);
  *appended = address == 0;
  if (address == 0) return db.AppendRecord(section, size, record);
  return db.UpdateRecord(address, size, record);
}

}  // namespace vtx::engine
