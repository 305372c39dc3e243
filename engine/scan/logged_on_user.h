// The search for the user logged on at a device that WMI reports no user
// for: an older system (version 5.0 or before) whose shell process runs has
// somebody logged on interactively, and that user's key is among the
// per-user keys of HKEY_USERS in the device's registry.
//
// Threads: runs on the worker's thread.  It reads the worker's WMI result
// fields of WorkerRecords and writes its ThreadLog and LoggedOnUser, uses
// the worker's own WMI record and connector library, and touches neither
// EngineData nor the node: whoever guards those fields of the records is
// all the lock it needs.  The registry and account calls block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/scan/connector_binding.h"
#include "engine/scan/connector_records.h"
#include "engine/scan/inventory_records.h"
#include "platform/remote_registry/remote_registry.h"

namespace vtx::engine {

// What the search needs of the worker besides its records.
struct UserSearchSource {
  const ConnectorLibrary* Library = nullptr;  // the worker's, loaded
  connector::WMI_Interface* Wmi = nullptr;    // the worker's WMI record
  std::string Name;                           // the device's name
  // The remote registry's fixture folder (platform::RemoteRegistryFixtureFolder()).
  std::string RegistryFolder;
};

// The shell process query.
inline constexpr const char* kShellQuery =
    "select caption from win32_process where caption = 'explorer.exe'";
// Word 1 bit of the WMI record: the next query is a process query.
inline constexpr uint32_t kWmiProcessQuery = 0x4;
// Word 2 bit of the WMI record cleared for the process query.
inline constexpr uint32_t kWmiQueryOption20 = 0x20;

// 1 when a user was found (LoggedOnUser set, "domain\user" in lower case),
// 0 when the search was not needed or no shell process runs, -2 when the
// registry gave no user.  When the registry could not be searched because
// nothing stands in for the device's remote registry, *unavailable (when
// given) names what is missing.
int FindLoggedOnUser(WorkerRecords& w, const UserSearchSource& source,
                     std::string* unavailable = nullptr);

// The account logged on at machine ("\\NAME") after HKEY_USERS: the number
// of keys under HKEY_USERS when an account was found and confirmed (*user
// and *domain hold it); minus the error when the connection fails; minus the
// key count when no account was confirmed; minus 5 minus the key count when
// the last confirmation was refused for lack of access.
int FindRegistryUser(const std::string& folder, const std::string& machine, std::string* user,
                     std::string* domain);

// Whether the account key name of users has a "Volatile Environment" key: 0
// when it opens and its information (last write time) can be queried; the
// error of the open (2 missing, 5 access denied); -1 when the query fails.
int VolatileEnvironmentTime(const platform::RemoteKey& users, const std::string& name);

// The fields of "S-%d-%x-%lu-%lu-%lu-%lu-%lu-%lu-%lu-%lu" read from a key
// name as the C library's scanner reads them: revision (decimal, signed),
// identifier authority (hexadecimal, an optional "0x"), up to eight
// sub-authorities (unsigned decimal); each number may follow white space
// and a sign, a minus negates it, and it keeps its low 32 bits.  Returns
// how many fields were read (0 to 10), fields[0] the revision.
int ReadSidFields(std::string_view name, uint32_t fields[10]);

}  // namespace vtx::engine
