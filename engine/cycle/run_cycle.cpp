// The spine of one scan cycle.  Each step is announced in the log and marked
// with a keep-alive status, so that the controller can tell a working engine
// from a hung one and the next cycle can tell where this one stopped.
#include <cstdio>
#include <string>

#include "engine/config/settings.h"
#include "engine/cycle/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/cycle/time_functions.h"
#include "engine/database/header_only.h"
#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/mail/mail_queue.h"
#include "engine/maintenance/backup.h"
#include "engine/model/engine_data.h"
#include "engine/model/folders.h"
#include "engine/model/pack_time.h"
#include "platform/files/files.h"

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

  // Mount; a file that holds nothing but its header is removed so that the
  // next start creates a fresh database.
  int r = MountDatabase(d, *Database, &Sections);
  const std::string db_file = DatabaseFileName(d);
  std::string removal;
  if (r < 0 && !IsEmptyFolder(d.DatabaseDir)) {
    Database->CloseDatabase(true, true, 0);
    const int removed = RemoveHeaderOnlyDatabase(platform::DefaultFileSystem(), db_file, &removal);
    if (removed > 0) {
      r = kExitHeaderOnlyFile;
      removal = "'" + db_file + "' held only a database header and was removed";
    }
  }
  Log(5, 0, "Database mount code (#" + std::to_string(r) + ")");
  if (r < 1) {
    // The database's own explanation first: the fatal line has a fixed text.
    LogDatabaseCause();
    if (!removal.empty()) Log(1, 0, "Database: " + removal);
    Log(0, r < 0 ? r : kExitMountNothing,
        "STOP error: Database mount error (#" + std::to_string(r) + ")");
  }
  if (Database->Info() && Database->Info()->ReadRevision > 0x30000) d.UpgradeOnClose = 1;

  ReportProgress(1, 20);
  if (d.EventsAddress != 0 && d.EventsFixedTime == d.LastScanFixedTime) {
    LoadLastEvents(d.EventsBlockSize);
  }
  ReportProgress(1, 30);
  Log(3, 0, "Database mount complete: " + db_file + ". Loglevel: " + std::to_string(d.LogLevel));

  int64_t outage = 0;
  if (status.compare(0, 3, "0E0") != 0) {
    outage = TimeDifference(StartTime, d.CompletionTime, 1) - int64_t{d.ScanInterval} * 60;
    if (outage < 0) outage = 0;
    d.DowntimeSeconds += static_cast<uint32_t>(outage);
    Log(1, 3,
        std::string(kProduct) +
            " reloaded from a runtime issue during the last scan. The issue lasted for " +
            FormatDuration(outage) + ". The status when the crash occurred was: " + status);
  }

  // The first cycle of a day backs up what the previous cycle left, before
  // any commit or record changes it.
  if (BackupDue(d.CompletionTime, StartTime)) {
    RunBackup(d, StartTime, [this](int8_t level, int32_t code, std::string_view text) {
      Log(level, code, text);
    });
  }
  ReportProgress(1, 50);

  ApplyCommits();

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

  ReportProgress(1, 100);
  Log(2, 0, "Scan: Start");
  RunScanPhase(outage);
  Log(2, 0, "Scan: Complete");

  ReportProgress(1, 600);
  // Between mails the keep-alive is renewed, and the whole flush is bounded,
  // so that a stalling server never gets the engine terminated here.
  FlushMail(
      MailQueue, *Mailer, d,
      [this](int8_t level, int32_t code, std::string_view text) { Log(level, code, text); },
      [] { ReportProgress(1, 600); }, ReadMailFlushLimitSec());

  ReportProgress(1, 700);
  CompleteCycle();
  WriteReport();
  return static_cast<int>(d.ScanInterval);
}

}  // namespace vtx::engine
