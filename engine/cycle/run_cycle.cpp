// The spine of one scan cycle.  Each step is announced in the log and marked
// with a keep-alive status, so that the controller can tell a working engine
// from a hung one and the next cycle can tell where this one stopped.
#include <cstdio>
#include <string>

#include "engine/config/settings.h"
#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/cycle/time_functions.h"
#include "engine/model/engine_data.h"
#include "engine/model/pack_time.h"

namespace vtx::engine {

namespace {
constexpr const char* kProduct = "Vantorix";
constexpr const char* kRule = "--------------------";

std::string UpgradeNotice(uint32_t reason) {
  switch (reason) {
    case 1:
      return "Database conversion from Vantorix to Quillmarch";
    case 2:
      return "ZDB revision 3.1 compliance is now required.";
    case 3:
      return "Update: ZDB revision 3.2 compliance is now required.";
    default:
      return "The database were upgraded (reason unknown)";
  }
}
}  // namespace

int ScanningEngine::RunCycle() {
  EngineData& d = *Data;

  Log(1, 0, kRule);
  Log(1, 1, std::string(kProduct) + " Engine Started: " + platform::DateTimeToStr(platform::Now()));
  if (InitialScan) {
    Log(1, 0,
        "[Initial scan]: Upon scanning problems - please check the " + Help.name +
            " website for help (" + Help.address + ")");
  }
  Log(1, 0, kRule);

  // How did the previous cycle end?
  int32_t step = 0, progress = 0;
  platform::DateTime status_time = 0;
  ReadProgress(&step, &progress, &status_time);
  std::string status = std::to_string(step) + "E" + std::to_string(progress) + " [" +
                       platform::DateTimeToStr(status_time) + "]";
  if (step == 1 && progress >= 900) {
    Log(0, kExitCrashedInWriteBack,
        std::string(kProduct) +
            " detected that the last scan crashed at a non-recoverable time. The status when "
            "the crash occurred was: " +
            status);
  }

  ReportProgress(1, 10);
  StartTime = platform::Now();
  StartHour = platform::DecodeTime(StartTime).hour;
  Log(4, 0, "-Initializing-");
  FixedTime = PackTime(StartTime);
  d.CycleFixedTime = FixedTime;
  Log(3, 0, "Fixed time: " + FormatPackedTime(FixedTime));

  ReportProgress(1, 50);
  Log(5, 0, "Parsing commits");
  // Until the database exists there is no database id to check the commit
  // key against.
  int c = ReadSettings(d, SettingsKey::Commit, 0);
  if (c < 0) Log(1, 2, "Could not commit settings from the registry");
  if (c < 1) {
    if (c != 0) {
      Log(1, 2, "Could not commit pending changes");
    } else {
      Log(5, 0, "Parsing commits - Nothing to commit");
    }
  } else {
    Log(5, 0, "Parsing commits - Done");
  }

  if (d.UpgradeReason != 0 && !(d.UpgradeReason & 0x80000000u)) {
    std::string notice =
        UpgradeNotice(d.UpgradeReason) + " (Upgrade time: " + FormatPackedTime(d.UpgradeTime) + ")";
    d.UpgradeReason |= 0x80000000u;
    Log(3, 1, notice);
  }
  if (d.DataRevision < 0x30002) UpgradeToRevision32();

  Log(4, 0,
      "Thread settings (max). Threads: " + std::to_string(d.MaxThreads) +
          ". Unbounds: " + std::to_string(d.NonSyncConn) +
          ". Worker thread timeout: " + std::to_string(d.WorkerTimeSec));

  ReportProgress(1, 700);
  WriteSettings(d, 0);
  ReportProgress(1, 990);
  ReportProgress(0, 0);
  return static_cast<int>(d.ScanInterval);
}

}  // namespace vtx::engine
