// The daily backup.  Copies never replace an existing file, so a backup
// folder used on several days keeps the first copy of each file and the
// later days report their database, log and statistics copies as failed.
#include "engine/maintenance/backup.h"

#include <cmath>
#include <string>

#include "engine/maintenance/move_files.h"
#include "engine/model/engine_data.h"
#include "platform/files/files.h"

namespace vtx::engine {

namespace {

constexpr int kFailedDatabase = 1;
constexpr int kFailedLog = 2;
constexpr int kFailedStatistics = 4;

int64_t WholeDay(platform::DateTime t) {
  return static_cast<int64_t>(std::trunc(t));
}

// The folder's own delimiter ("\" for Windows-form texts), "/" when it has none.
char DelimiterOf(const std::string& folder) {
  char last = folder.empty() ? '/' : folder.back();
  return last == '\\' || last == '/' ? last : '/';
}

std::string DateFolderName(platform::DateTime today) {
  platform::DateParts p = platform::DecodeDate(today);
  return std::to_string(p.year) + "-" + std::to_string(p.month) + "-" + std::to_string(p.day);
}

}  // namespace

bool BackupDue(platform::DateTime completion, platform::DateTime start) {
  int64_t completed = WholeDay(completion);
  return completed != 0 && completed != WholeDay(start);
}

int RunBackup(EngineData& data, platform::DateTime today, const BackupLog& log) {
  // A new statistics day starts whether or not anything is copied.
  StatisticsBlock& s = data.Statistics;
  s.DayMinUsers = s.DayMaxUsers = 0;
  s.DayMinComputers = s.DayMaxComputers = 0;
  s.DayMinNetDevices = s.DayMaxNetDevices = 0;
  if (data.Backup_Enable == 0) return kBackupDisabled;

  std::string target = data.BackupDir;
  if (target.size() < 2) {
    log(1, 2, "Backup target location not set");
    return kBackupTargetNotSet;
  }
  const char delimiter = DelimiterOf(target);
  if (target.back() != delimiter) target += delimiter;
  if (data.Backup_ToDate) target += DateFolderName(today) + delimiter;

  platform::FileSystem& fs = platform::DefaultFileSystem();
  if (fs.CreateDirectories(target, 0750) != 0) {
    log(1, 2, "Backup target location folder (" + target + ") could not be created");
    return kBackupFolderNotCreated;
  }
  // Without compression the backup is only larger; it goes on either way.
  if (data.Backup_Compress && platform::EnableFolderCompression(target) != 0) {
    log(1, 2, "Could not open the folder. Cannot enable compression");
  }

  int failed = 0;
  if (MoveFiles(data.DatabaseName + ".zdb", data.DatabaseDir, true, target) < 0) {
    failed |= kFailedDatabase;
  }
  // The device lists are rebuilt by every scan: a missing copy costs little.
  MoveFiles("qm2_pc_*.txt", data.DatabaseDir, true, target);
  MoveFiles("qm2_net_*.txt", data.DatabaseDir, true, target);
  if (data.Backup_SkipLog == 0 &&
      MoveFiles(data.DatabaseName + ".log", data.DatabaseLog, true, target) < 0) {
    failed |= kFailedLog;
  }
  if (MoveFiles("*.zs3", data.DatabaseScript, true, target) < 0) failed |= kFailedStatistics;

  if (failed == 0) log(4, 0, "Backup successful");
  if (failed & kFailedDatabase)
    log(1, 2, "Backup failed. Could not copy database to target folder");
  if (failed & kFailedLog) log(1, 2, "Backup failed. Could not copy the log file to target folder");
  if (failed & kFailedStatistics) log(1, 2, "Backup failed. Could not statistics to target folder");
  return kBackupAttempted;
}

}  // namespace vtx::engine
