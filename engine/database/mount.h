// The engine's use of its database: the eight sections, the mount at the
// start of a cycle (creating the database the first time) and the rule by
// which records are written back.
#pragma once

#include <cstdint>
#include <string>

namespace vtx::engine {

class EngineData;
class ZDB_DataBaseEngine;

// Section numbers of the open database, found by title.
struct SectionNumbers {
  uint32_t Tracking = 0, Meta = 0, Dynamic = 0, Domain = 0, Port = 0, Monitor = 0, Event = 0,
           Info = 0;
};

// Section titles, in the order a new database creates them.
inline constexpr const char* kTrackingTitle = "Vtx 5: Tracking information";
inline constexpr const char* kMetaTitle = "Vtx 5: Meta";
inline constexpr const char* kDynamicTitle = "Vtx 5: Dynamic Data";
inline constexpr const char* kDomainTitle = "Vtx 5: Domain Data";
inline constexpr const char* kPortTitle = "Vtx 5: Port information";
inline constexpr const char* kMonitorTitle = "Vtx 5: Monitors";
inline constexpr const char* kEventTitle = "Vtx 5: Events";
inline constexpr const char* kInfoTitle = "Vtx 5: Information";

// Mount result codes.
inline constexpr int kMountNoFolder = -1200;

// Opens DatabaseDir + DatabaseName + ".zdb" for writing and loads the engine
// header, devices, users, domains, port records and monitors into data; a
// file that does not open is not replaced: the database is created only
// when no file of that name exists.  1 or a negative code: -1200 when
// DatabaseDir names no folder, the open's own code (its message in
// db.LastErrorMessage()) for a file that exists but does not open.
int MountDatabase(EngineData& data, ZDB_DataBaseEngine& db, SectionNumbers* sections);

// The database file of the settings in force.
std::string DatabaseFileName(const EngineData& data);

// Appends a record never stored (RecordAddress 0; the append fills it in) or
// rewrites it in place.  Positive on success (the address of an append, 1
// for an update), negative on failure.  *appended says which was tried.
int64_t SaveRecord(ZDB_DataBaseEngine& db, uint32_t section, void* record, uint64_t size,
                   bool* appended);

}  // namespace vtx::engine
