// EngineData: everything one scan cycle knows.  The first part is the
// stored engine header (EngineDataStore, 1024 bytes); then come the
// settings named after their registry values and the lists of records.
//
// Ownership: EngineData owns every record of its lists and every event of
// Events, and frees them all when destroyed.  Records are never unlinked
// during a cycle; an unwanted record gets its deleted mark (kDeletedFlag)
// and every lookup passes over it.  New records go to the front of their
// list (LinkFront) unless the caller has a reason for another place.
//
// Threads: the lists are changed only by the cycle's main thread.  During
// the device scan, workers read them (and their own device's stored record)
// while the main thread post-processes other devices: both sides hold
// ListsLock for that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/engine_data_store.h"
#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "engine/model/port_mappings.h"

namespace vtx::engine {

class EngineData final : public EngineDataStore {
 public:
  static constexpr size_t kStoredSize = sizeof(EngineDataStore);

  // The header defaults, the run-time defaults and the two built-in
  // domains "[default]" (-1) followed by "[local users]" (-2).
  EngineData();
  ~EngineData();
  EngineData(const EngineData&) = delete;
  EngineData& operator=(const EngineData&) = delete;

  // The stored header.
  EngineDataStore& Store() { return *this; }
  const EngineDataStore& Store() const { return *this; }
  // The kStoredSize header bytes as they go to the database.
  const uint8_t* StoredBytes() const {
    return reinterpret_cast<const uint8_t*>(static_cast<const EngineDataStore*>(this));
  }
  // Replaces the header with kStoredSize bytes from the database.
  void LoadStored(const uint8_t* bytes);

  // Lookups (they pass over deleted records).
  // The first domain whose DomainId equals `id`.
  DomainWorkGroup* FindDomain(int16_t id);
  // The first domain, in list order, for which one of these holds (exact,
  // case-sensitive): `name` is Name + DnsSuffix; `name` is Name and has no
  // "."; `name` begins with Name, has a "." and the domain has no DnsSuffix
  // yet - then DnsSuffix becomes `name` from its first "." on (at most 63
  // characters) before the domain is returned.
  DomainWorkGroup* FindDomainByName(std::string_view name);
  // The first record with DeviceId `id`, walking from `start`; with a null
  // `start`, Devices and then Users.
  DynamicData* FindDeviceById(DynamicData* start, uint32_t id);

  // Run-time part (not stored).  Folders end in the path delimiter.
  std::string ClientCommits;
  std::string DatabaseDir;
  std::string DatabaseScript;
  std::string DatabaseLog;
  std::string BackupDir;
  std::string DatabaseName;
  std::string SMTP_NoticeRetr;
  std::string SMTP_Sender;
  std::string SMTP_Server;

  int32_t BackupDeleteMonth = 3;
  uint32_t CycleFixedTime = 0;
  int32_t NonSyncConn = 4;
  int32_t SMTP_Login = 0;
  int32_t SMTP_Port = 25;
  int32_t WorkerTimeSec = 60;

  uint8_t Backup_Autodelete = 0;
  uint8_t Backup_Compress = 1;
  uint8_t Backup_KeepFirst = 1;
  uint8_t Backup_ToDate = 1;
  uint8_t Backup_SkipLog = 0;
  uint8_t CommitFilePresent = 0;
  uint8_t File_LogSame = 1;
  uint8_t File_OtherSame = 1;
  uint8_t Backup_Enable = 1;
  uint8_t EnableEmail = 1;
  uint8_t UpgradeOnClose = 0;
  uint8_t DatabaseMounted = 0;
  uint8_t SMTP_SendSingle = 1;

  // Heads of the record lists, linked through Next and owned here.
  DomainWorkGroup* Domains = nullptr;
  DynamicData* Devices = nullptr;  // DeviceType not 0
  DynamicData* Users = nullptr;    // DeviceType 0
  PortMappings* PortLists[3] = {nullptr, nullptr, nullptr};
  MonitorObject* Monitors = nullptr;
  // The events of this cycle, in order; the events are owned here.
  std::vector<EventObject*> Events;

  // Held while the device scan reads or changes the lists from more than
  // one thread (see the head of this file).
  std::mutex ListsLock;
};

}  // namespace vtx::engine
