// The WMI side: answers a device's inventory and its process query from the
// device's JSON file, or, for a device in a range of the SNMP configuration,
// from the device's SNMP agent.
//
// BuildWMIBlock leaves in the record: the result block, the inventory
// folder's name (LibraryData[0]) and a session object (Interfaces[0]) that
// the process query reads.  CleanMemory(record, disconnect, drop_rows)
// releases the session (disconnect) and the rows of the last query
// (drop_rows); the result block stays for the engine to release.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "connector/device_inventory.h"
#include "connector/exports.h"
#include "connector/inventory_folder.h"
#include "connector/snmp_config.h"
#include "connector/snmp_session.h"
#include "engine/scan/connector_release.h"

namespace vtx::connector {
namespace {

// What the process query and the clean-up need after the inventory itself is gone. The session
// owns the array and each name in it, and Count is the number of names already in place.
struct Session {
  int32_t CleanResult;
  uint32_t Count;
  char** Processes;
};

char* Dup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// A text field: none for an empty text.
bool SetText(char** field, const std::string& s) {
  // An empty text is a success that leaves the field null, as calloc made it; false means only
  // that memory ran out.
  if (s.empty()) return true;
  *field = Dup(s);
  return *field != nullptr;
}

WMI_Result* NewResult(const DeviceInventory& d) {
  auto* r = static_cast<WMI_Result*>(std::calloc(1, sizeof(WMI_Result)));
  if (!r) return nullptr;
  // The 64-bit memory size is split into two words: 0x180000000 gives low 0x80000000 and high 1.
  r->Value64Low = static_cast<uint32_t>(d.TotalMemory);
  r->Value64High = static_cast<uint32_t>(d.TotalMemory >> 32);
  r->Plus36 = d.ProcessorMhz;
  r->Version = d.Version;
  r->Basic46 = d.ProcessorCount;
  r->Plus42 = d.BuildNumber;
  r->Plus46 = d.Locale;
  r->ProductType = d.ProductType;
  r->ProductSuite = d.ProductSuite;
  r->Basic48 = d.SystemFlags;
  r->UserSearch = d.UserSearch;
  bool ok = SetText(&r->Description, d.Description) && SetText(&r->ComputerName, d.ComputerName) &&
            SetText(&r->Domain, d.Domain) && SetText(&r->User, d.User) &&
            SetText(&r->Texts[kTextCaption], d.Caption) &&
            SetText(&r->Texts[kTextManufacturer], d.Manufacturer) &&
            SetText(&r->Texts[kTextModel], d.Model) && SetText(&r->Texts[kTextSerial], d.Serial);
  // The && chain stops at the first failed copy; fields not reached are still null from calloc, so
  // the partly filled block can be released as a whole.
  if (!ok) {
    FreeWmiResult(r);
    return nullptr;
  }
  return r;
}

void FreeSession(Session* s) {
  if (!s) return;
  for (uint32_t i = 0; i < s->Count; ++i) std::free(s->Processes[i]);
  std::free(s->Processes);
  std::free(s);
}

Session* NewSession(const DeviceInventory& d) {
  auto* s = static_cast<Session*>(std::calloc(1, sizeof(Session)));
  if (!s) return nullptr;
  s->CleanResult = d.CleanResult;
  if (!d.Processes.empty()) {
    s->Processes = static_cast<char**>(std::calloc(d.Processes.size(), sizeof(char*)));
    if (!s->Processes) {
      FreeSession(s);
      return nullptr;
    }
    for (const std::string& p : d.Processes) {
      // Count grows only after a copy has succeeded, so FreeSession on this path frees exactly the
      // names that exist.
      if (!(s->Processes[s->Count] = Dup(p))) {
        FreeSession(s);
        return nullptr;
      }
      ++s->Count;
    }
  }
  return s;
}

void Disconnect(WMI_Interface* rec) {
  FreeSession(static_cast<Session*>(rec->Interfaces[0]));
  // Clearing the slots makes a second disconnect harmless and lets a later query see that there is
  // no session.
  std::fill(std::begin(rec->Interfaces), std::end(rec->Interfaces), nullptr);
}

void DropRows(WMI_Interface* rec) {
  FreeWmiRows(rec->Rows);
  rec->Rows = nullptr;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The caption a process query asks for: "" for every process, or none (a
// query this library does not answer).
bool ProcessFilter(const std::string& query, std::string* caption) {
  // Matching runs on a lower-case copy, so the caption comes out in lower case too: "SELECT * FROM
  // Win32_Process WHERE Caption = 'Calc.EXE'" gives "calc.exe". Without a where clause on the
  // caption the result is "", which selects every process.
  std::string q = Lower(query);
  if (q.rfind("select ", 0) != 0 || q.find(" from win32_process") == std::string::npos)
    return false;
  caption->clear();
  size_t where = q.find(" where caption");
  if (where == std::string::npos) return true;
  size_t open = q.find('\'', where);
  // A missing opening quote carries npos over into close, so the one test below covers both
  // quotes.
  size_t close = open == std::string::npos ? open : q.find('\'', open + 1);
  if (close == std::string::npos) return false;
  *caption = q.substr(open + 1, close - open - 1);
  return true;
}

// One row a process of s whose name is caption (any process for "").
int AppendRows(WMI_Interface* rec, const Session* s, const std::string& caption) {
  WMI_Row** tail = &rec->Rows;
  for (uint32_t i = 0; i < s->Count; ++i) {
    if (!caption.empty() && strcasecmp(s->Processes[i], caption.c_str()) != 0) continue;
    auto* row = static_cast<WMI_Row*>(std::calloc(1, sizeof(WMI_Row)));
    if (!row || !(row->Text = Dup(s->Processes[i]))) {
      std::free(row);
      DropRows(rec);
      return kFailed;
    }
    *tail = row;
    tail = &row->Next;
  }
  return 0;
}

}  // namespace
}  // namespace vtx::connector

using namespace vtx::connector;

int VtxBuildWmiBlock(WMI_Interface* rec) {
  if (!rec) return kInvalidPointer;
  // A second call starts over.
  Disconnect(rec);
  DropRows(rec);
  FreeWmiResult(rec->Result);
  rec->Result = nullptr;
  SnmpAgent agent;
  std::string error;
  int found = FindSnmpAgent(SnmpConfigPath(), rec->Address,
                            DeviceName(rec->Namespace, sizeof rec->Namespace), &agent, &error);
  if (found < 0) return kFailed;
  std::string folder;
  DeviceInventory d;
  if (found > 0) {
    if (int rc = SnmpInventory(agent, rec->Address, &d); rc < 0) return rc;
  } else {
    folder = InventoryFolder();
    std::string bytes;
    int rc = ReadDeviceFile(folder, DeviceName(rec->Namespace, sizeof rec->Namespace), rec->Address,
                            &bytes);
    if (rc == 0) return kRpcServerUnavailable;
    if (rc < 0 || ParseInventory(bytes, &d) < 0) return kFailed;
  }
  if (d.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d.DelayMs));
  if (d.Error < 0) return d.Error;
  WMI_Result* result = NewResult(d);
  Session* session = NewSession(d);
  char* where = Dup(folder);
  if (!result || !session || !where) {
    FreeWmiResult(result);
    FreeSession(session);
    std::free(where);
    return kFailed;
  }
  std::free(rec->LibraryData[0]);
  rec->LibraryData[0] = where;
  rec->Result = result;
  rec->Interfaces[0] = session;
  rec->Status = d.Status;
  return 0;
}

int VtxQueryWmi(WMI_Interface* rec) {
  if (!rec) return kInvalidPointer;
  DropRows(rec);
  auto* s = static_cast<Session*>(rec->Interfaces[0]);
  if (!s) return kNotConnected;
  std::string caption;
  if (!rec->Query ||
      !ProcessFilter(std::string(rec->Query, strnlen(rec->Query, kWmiQuerySize)), &caption))
    return kInvalidQuery;
  // An SNMP device's processes are asked for now, not at BuildWMIBlock.
  SnmpAgent agent;
  std::string error;
  int found = FindSnmpAgent(SnmpConfigPath(), rec->Address,
                            DeviceName(rec->Namespace, sizeof rec->Namespace), &agent, &error);
  if (found < 0) return kFailed;
  if (found == 0) return AppendRows(rec, s, caption);
  DeviceInventory d;
  if (int rc = SnmpProcesses(agent, rec->Address, &d.Processes); rc < 0) return rc;
  Session* now = NewSession(d);
  if (!now) return kFailed;
  int rc = AppendRows(rec, now, caption);
  FreeSession(now);
  return rc;
}

int VtxCleanMemory(WMI_Interface* rec, bool disconnect, bool drop_rows) {
  if (!rec) return kInvalidPointer;
  // A negative clean-up result from the inventory is answered before anything is released, so
  // session and rows stay and the next call gets the same answer. VtxBuildWmiBlock does not pass
  // through here and frees them regardless.
  if (auto* s = static_cast<Session*>(rec->Interfaces[0]); s && s->CleanResult < 0)
    return s->CleanResult;
  if (drop_rows) DropRows(rec);
  if (disconnect) Disconnect(rec);
  return 0;
}

// Method calls and the control dialog are not offered.
int VtxExecMethodWmi(WMI_Interface*, char*, char*, char*, char**) {
  return kFailed;
}
int VtxLaunchWmiControl(WMI_Interface*) {
  return kFailed;
}
