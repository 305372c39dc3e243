// The end of a cycle: everything held in memory goes back to the database,
// then the information block and the engine header, and the database is
// closed.  While this runs the keep-alive progress is 900 or more: a death
// here makes the next start refuse to run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/config/settings.h"
#include "engine/cycle/info_block.h"
#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/cycle/time_functions.h"
#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/model/engine_data.h"
#include "platform/files/files.h"

namespace vtx::engine {

namespace {

// Writes back every record of a list; a failure ends the engine.
template <class T, class Prepare>
void SaveList(ScanningEngine& engine, uint32_t section, T* head, int append_code, int update_code,
              Prepare prepare) {
  for (T* rec = head; rec; rec = rec->Next) {
    prepare(*rec);
    bool appended = false;
    int64_t r = SaveRecord(*engine.Database, section, &rec->Stored(), T::kStoredSize, &appended);
    if (r < 0) {
      engine.LogDatabaseCause();
      engine.Log(0, appended ? append_code : update_code, "STOP: Database write failure");
    }
  }
}

}  // namespace

void ScanningEngine::CompleteCycle() {
  EngineData& d = *Data;
  Log(3, 0, "Update database");

  for (PortMappings* list : d.PortLists) {
    SaveList(*this, Sections.Port, list, -2010, -2011, [](PortMappings&) {});
  }
  Log(6, 0, "Update: Monitors");
  SaveList(*this, Sections.Monitor, d.Monitors, -2014, -2015, [](MonitorObject&) {});
  ReportProgress(1, 900);
  Log(6, 0, "Update: Domains");
  SaveList(*this, Sections.Domain, d.Domains, -2018, -2019,
           [](DomainWorkGroup& dom) { dom.DomainFlags &= ~(1u << 20); });
  Log(6, 0, "Update: Devices and users");
  auto prepare_device = [](DynamicData& dev) {
    dev.DeviceFlags &= ~(1u << 19);
    std::memset(reinterpret_cast<uint8_t*>(&dev.Stored()) + 156, 0, 4);
  };
  ReportProgress(1, 910);
  SaveList(*this, Sections.Dynamic, d.Devices, -2020, -2021, prepare_device);
  ReportProgress(1, 911);
  SaveList(*this, Sections.Dynamic, d.Users, -2020, -2021, prepare_device);

  ReportProgress(1, 920);
  EngineSeconds = static_cast<uint16_t>(TimeDifference(platform::Now(), StartTime, 1) + 1);
  d.TotalEngineSeconds += EngineSeconds;
  // By index, not by reference: the header is a packed struct.
  const int hour = StartHour;
  if (d.MinEngineTime[hour] == 0 || d.MinEngineTime[hour] > EngineSeconds) {
    d.MinEngineTime[hour] = EngineSeconds;
  }
  if (d.MaxEngineTime[hour] == 0 || d.MaxEngineTime[hour] < EngineSeconds) {
    d.MaxEngineTime[hour] = EngineSeconds;
  }

  Log(6, 0, "Update: Events");
  if (d.FirstScanTime == 0) d.FirstScanTime = StartTime;
  d.CompletionTime = platform::Now();
  Log(1, 1, "Engine completion time: " + platform::DateTimeToStr(d.CompletionTime));

  if (!InfoMessages.empty()) {
    InfoBlockInput in;
    in.fixed_time = FixedTime;
    in.previous_words = d.InfoBlockWords;
    in.previous_address = d.InfoAddress;
    in.users_seen = UsersSeen;
    in.devices_seen = uint32_t{ComputersSeen} + ServersSeen + OtherDevicesSeen;
    in.engine_seconds = EngineSeconds;
    std::vector<uint32_t> block = BuildInfoBlock(in, InfoMessages);
    int64_t address = Database->AppendRecord(Sections.Info, block.size() * 4, block.data());
    if (address > 0) {
      d.InfoBlockWords = static_cast<uint32_t>(block.size());
      d.InfoAddress = static_cast<uint64_t>(address);
    } else {
      Log(0, 2, "Critical: Could not write events");
      LogDatabaseCause();
    }
  }

  ReportProgress(1, 950);
  Log(6, 0, "Update: Header information");
  d.StoreVersion = 1;
  d.DataRevision = 0x30002;
  Database->SetApplicationId(zdb::kApplicationId);
  int r = Database->WriteUserHeader(&d.Store(), sizeof(EngineDataStore));
  if (r < 0) {
    LogDatabaseCause();
    Log(0, r, "STOP: Header could not be written");
  }

  ReportProgress(1, 960);
  Log(1, 0,
      "Engine time (sec): " + std::to_string(EngineSeconds) + "\r\n--------------------\r\n\r\n");
  const uint64_t id = DatabaseId();
  r = Database->CloseDatabase(false, false, d.UpgradeOnClose ? 0x30001 : 0);
  if (r < 0) {
    LogDatabaseCause();
    Log(0, r, "STOP: Database could not be closed (#" + std::to_string(r) + ")");
  }

  if (d.CommitFilePresent) {
    Log(6, 0, "Deleting _commit");
    platform::DefaultFileSystem().Delete(d.DatabaseDir + "_commit.bdat");
  }
  ReportProgress(1, 970);
  std::string settings_error;
  WriteSettings(d, id, &settings_error);
  ReportProgress(1, 990);
  ReportProgress(0, 0);

  // The cycle is complete, but the controller and the next start read what
  // the registry holds: a state folder that took nothing must not pass
  // unnoticed.
  const ProgressFailures failures = ProgressFailuresSoFar();
  std::vector<std::string> problems;
  if (failures.count > 0) {
    problems.push_back("Could not write the keep-alive status to the registry (" +
                       std::to_string(failures.count) + " time(s)): " + failures.first);
  }
  if (!settings_error.empty()) {
    problems.push_back("Could not write the settings back to the registry: " + settings_error);
  }
  for (const std::string& problem : problems) {
    Log(1, 2, problem);
    std::fprintf(stderr, "vtx-engine: %s\n", problem.c_str());
  }
}

}  // namespace vtx::engine
