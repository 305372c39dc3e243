// The daily backup: copies the database, the device lists, the log and the
// statistics files into the backup folder, and starts a new statistics day.
//
// Threads: runs on the service thread, inside the cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/datetime/datetime.h"

namespace vtx::engine {

class EngineData;

// How the backup reports: the engine log's level, code and text.
using BackupLog = std::function<void(int8_t level, int32_t code, std::string_view text)>;

// Results of RunBackup.
inline constexpr int kBackupDisabled = 0;
inline constexpr int kBackupAttempted = 1;
inline constexpr int kBackupFolderNotCreated = 254;
inline constexpr int kBackupTargetNotSet = 255;

// Whether a cycle starting at start is the first of its calendar day: the
// previous cycle completed (completion's day is not 0) on another day.
bool BackupDue(platform::DateTime completion, platform::DateTime start);

// Resets the day minima and maxima of the engine header, then, when enabled,
// copies the files into data.BackupDir (with Backup_ToDate into a folder
// named after today, "2024-3-5").  Failures are logged with code 2; the
// result says how far it got (kBackup*).
int RunBackup(EngineData& data, platform::DateTime today, const BackupLog& log);

}  // namespace vtx::engine
