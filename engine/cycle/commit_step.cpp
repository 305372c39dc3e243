// The commit step of the cycle: the \Commit key and the commit file are
// applied, and the files follow the folders they name.  The files and the
// settings must never disagree about where the files are: a cycle that
// ends half-way through the moves leaves \Service naming the folders the
// files have reached, so the next start finds the database it left.
#include <string>

#include "engine/config/commit_file.h"
#include "engine/config/settings.h"
#include "engine/cycle/scanning_engine.h"
#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/maintenance/move_files.h"
#include "engine/model/engine_data.h"
#include "engine/model/folders.h"
#include "platform/files/files.h"

namespace vtx::engine {

void ScanningEngine::ApplyCommits() {
  EngineData& d = *Data;
  const FolderSettings before = FolderSettingsOf(d);
  const std::string before_log = LogFolder(d), before_script = ScriptFolder(d);
  // This cycle's lines stay in the log where it is until the log has moved:
  // a line written into the new folder first would take the move's target.
  PinnedLogPath = LogFilePath();

  Log(5, 0, "Parsing commits");
  int c = ReadSettings(d, SettingsKey::Commit, DatabaseId());
  if (c < 0) Log(1, 2, "Could not commit settings from the registry");
  // The diagnostic text is logged only when it was prepared: a commit that
  // raises LogLevel must not produce an empty line.
  const bool diagnose = d.LogLevel > 4;
  std::string diagnostic;
  int changes = 0;
  c += ProcessCommitFile(d, &changes, diagnose ? &diagnostic : nullptr);
  if (diagnose) Log(5, 0, diagnostic);
  if (changes != 0) Log(5, 0, std::to_string(changes) + " changes committed");

  if (c < 1) {
    if (c != 0) {
      Log(1, 2, "Could not commit pending changes");
    } else {
      Log(5, 0, "Parsing commits - Nothing to commit");
    }
    // Nothing moves, so a folder assigned before the failure would name a
    // place the files are not in.
    if (!(FolderSettingsOf(d) == before)) {
      RestoreFolderSettings(before, d);
      Log(1, 2, "The committed folders were not applied: the files stay where they are");
    }
  } else {
    MoveCommittedFolders(before, before_log, before_script);
    Log(5, 0, "Parsing commits - Done");
  }
  PinnedLogPath.clear();
}

void ScanningEngine::MoveCommittedFolders(const FolderSettings& before,
                                          const std::string& before_log,
                                          const std::string& before_script) {
  EngineData& d = *Data;
  platform::FileSystem& fs = platform::DefaultFileSystem();
  // Nothing renames the mounted file, and the database needs a folder.
  if (d.DatabaseName != before.DatabaseName) {
    Log(1, 2,
        "The committed DatabaseName (" + d.DatabaseName + ") was not applied: the database is " +
            before.DatabaseName + ".zdb");
    d.DatabaseName = before.DatabaseName;
  }
  if (IsEmptyFolder(d.DatabaseDir)) {
    Log(1, 2,
        "The committed DatabaseDir names no folder: the database stays in " + before.DatabaseDir);
    d.DatabaseDir = before.DatabaseDir;
    // The folders that fell back to the empty one fall back to the real one.
    ApplyFolderFallbacks(d);
  }

  FolderSettings placed = before;  // the folders the files are in by now
  auto record = [&] {
    if (WriteFolderSettings(placed) >= 0) return true;
    Log(1, 2, "Could not record the new folders in the registry");
    return false;
  };
  // Checked before anything moves, so that the usual failure (a file of the
  // same name in the target) leaves every file where it was.
  auto check = [&](const std::string& pattern, const std::string& from, const std::string& to,
                   int code, const char* what, const char* stop) {
    std::string obstacle = FindMoveObstacle(pattern, from, to);
    if (obstacle.empty()) return;
    Log(1, 0, std::string(what) + ": " + obstacle);
    Log(0, code, stop);
  };

  if (!platform::SameFile(fs, before.DatabaseDir, d.DatabaseDir)) {
    constexpr const char* kStop = "STOP error: Database movement error";
    const std::string name = d.DatabaseName + ".zdb";
    const std::string patterns[] = {name, "qm2_net_*.txt", "qm2_pc_*.txt"};
    for (const std::string& pattern : patterns) {
      check(pattern, before.DatabaseDir, d.DatabaseDir, kExitMoveDatabase, "Database movement",
            kStop);
    }
    // With its final write: a database created by this very cycle has no
    // section headers on disk before it, and would arrive empty.
    if (Database->CloseDatabase(true, false, 0) < 0) {
      Log(1, 0, "Database movement: " + Database->LastErrorMessage());
      Log(0, kExitMoveDatabase, kStop);
    }
    for (const std::string& pattern : patterns) {
      // The database's old copy goes only once the key names the new one:
      // whenever the cycle ends, the key names a folder holding it.
      const bool database = pattern == name;
      if (MoveFiles(pattern, before.DatabaseDir, database, d.DatabaseDir) < 0) {
        Log(0, kExitMoveDatabase, kStop);
      }
      if (database) {
        placed.DatabaseDir = d.DatabaseDir;
        // Unrecorded, the old copy stays: the next start then finds it and
        // the taken target instead of making a new database.
        if (record()) fs.Delete(before.DatabaseDir + name);
      }
    }
    int r = Database->OpenDatabase(DatabaseFileName(d), true);
    if (r < 0) {
      LogDatabaseCause();
      Log(0, r, "STOP error: Database re-mount error (#" + std::to_string(r) + ")");
    }
  }

  const std::string log_folder = LogFolder(d);
  if (!platform::SameFile(fs, before_log, log_folder)) {
    constexpr const char* kStop = "STOP error: Database log movement error";
    const std::string name = d.DatabaseName + ".log";
    check(name, before_log, log_folder, kExitMoveLog, "Database log movement", kStop);
    if (MoveFiles(name, before_log, false, log_folder) < 0) Log(0, kExitMoveLog, kStop);
    PinnedLogPath.clear();
    placed.DatabaseLog = d.DatabaseLog;
    placed.File_LogSame = d.File_LogSame;
    record();
  }

  const std::string script_folder = ScriptFolder(d);
  if (!platform::SameFile(fs, before_script, script_folder)) {
    constexpr const char* kStop = "STOP error: Database script file movement error";
    check("*.zs3", before_script, script_folder, kExitMoveScripts, "Database script file movement",
          kStop);
    if (MoveFiles("*.zs3", before_script, false, script_folder) < 0) {
      Log(0, kExitMoveScripts, kStop);
    }
    placed.DatabaseScript = d.DatabaseScript;
    placed.File_OtherSame = d.File_OtherSame;
    record();
  }
}

}  // namespace vtx::engine
