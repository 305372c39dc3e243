// The stored device or user that `history` and `usage` are asked about,
// found by name (any letter case) or by its DeviceId, and the names of
// every stored device, user and domain to label what their chains hold.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/model/dynamic_data.h"
#include "tools/vtx-db/db_summary.h"
#include "tools/vtx-db/stored_records.h"

namespace vtx::tools {

struct KnownRecord {
  std::string name;  // UTF-8
  uint8_t type = 0;
  bool deleted = false;
  engine::DynamicDataBasic basic{};
};

struct StoredNames {
  std::map<uint32_t, KnownRecord> records;  // devices and users by DeviceId
  std::map<int16_t, std::string> domains;   // as `devices` shows them
  int dynamic_index = -1, domain_index = -1;

  // "ws-01" / "(not stored)"; with the "(deleted)" mark where it has one.
  std::string NameOf(uint32_t id) const;
  std::string DomainOf(int16_t id) const;
};

// Reads the domain names and every stored device and user record once into
// *names, calling each (when given) with every record in stored order.  0,
// or a negative result with *error set (a section that cannot be read).
int ReadStoredNames(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, StoredNames* names,
                    const std::function<void(const StoredRecord<engine::DynamicDataRecord>&,
                                             const KnownRecord&)>& each,
                    std::string* error);

// Reads every stored record once; *subject gets the device (users: the
// user) that `wanted` names: a name in any letter case, a live record
// before a deleted one, else a decimal DeviceId.  0, or -1 with *error set
// ("no device named or numbered 'x' is stored", or a section that cannot
// be read).
int FindSubject(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, const std::string& wanted,
                bool user, StoredRecord<engine::DynamicDataRecord>* subject, StoredNames* names,
                std::string* error);

// The chain problem of the two sections read, else empty.
std::string NamesProblem(const DbSummary& summary, const StoredNames& names);

}  // namespace vtx::tools
