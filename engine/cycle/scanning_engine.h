// ScanningEngine: the object of one scan cycle.  The service host creates it,
// calls RunCycle once and destroys it.  It owns the cycle's EngineData and,
// through Log and the keep-alive status, reports every step.
//
// Threads: everything here runs on the service thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/settings.h"
#include "engine/database/mount.h"
#include "engine/discovery/discovery_settings.h"
#include "engine/mail/mail_object.h"
#include "engine/mail/smtp_sender.h"
#include "engine/maintenance/move_files.h"
#include "platform/datetime/datetime.h"

namespace vtx::platform {
class NetBrowser;
}

namespace vtx::engine {

class ComputerFinder;
class DomainWorkGroup;
class EngineData;
class NetFunctions;
class NetworkDevices;
class Registration;
enum class DeviceListKind;
class ZDB_DataBaseEngine;
struct EventObject;

// Exit codes of the constructor (the process ends with them at once).
inline constexpr int kExitSettingsUnreadable = -2000;
inline constexpr int kExitHostInfoUnavailable = -2001;
// RunCycle: the previous cycle died while writing the database back.
inline constexpr int kExitCrashedInWriteBack = -2039;
inline constexpr int kExitMoveDatabase = -2030;
inline constexpr int kExitMoveLog = -2031;
inline constexpr int kExitMoveScripts = -2032;
inline constexpr int kExitHeaderOnlyFile = -2665;
inline constexpr int kExitMountNothing = -2666;

class ScanningEngine final {
 public:
  // Reads the \Service settings and the local host's information; ends the
  // process with -2000 when the settings cannot be read and with -2001 when
  // the host information is unavailable.
  ScanningEngine();
  ~ScanningEngine();
  ScanningEngine(const ScanningEngine&) = delete;
  ScanningEngine& operator=(const ScanningEngine&) = delete;

  // One scan cycle; returns ScanInterval (minutes).
  int RunCycle();

  // Writes one engine log line (see engine_log.cpp).  level: 0 most
  // important .. 9 trace; code > 0 also collects the message for the
  // information block; code < 0 is fatal: the keep-alive status becomes
  // step -1 with the code and the process ends with it.  Always 1.
  int Log(int8_t level, int32_t code, std::string_view text);

  // Logs "Database: " and the database's explanation of its last failure
  // (level 1), when it has one: the fatal lines that follow have fixed texts.
  void LogDatabaseCause();

  // Full path of the engine log file in force; empty when no folder is
  // configured (the lines then go to standard error).
  std::string LogFilePath() const;

  // Applies the \Commit key and the commit file and moves the files to the
  // folders they name (a failed move is fatal).
  void ApplyCommits();

  void UpgradeToRevision32();

  // The end of the cycle: write-back, information block, header, close,
  // commit file deletion, settings write-back, keep-alive step 0.
  void CompleteCycle();
  // Writes the web report into "Report_Folder" when one is set, after the
  // cycle is complete; a failure is logged and the cycle stands.
  void WriteReport();
  // The scan phase (scan_phase.cpp): discovery, registration, the device
  // scan, presence bookkeeping, events, statistics and directory sync.
  // outage: the seconds the recovery report counted.  Always 1.
  int RunScanPhase(int64_t outage);
  // Registration bound to this cycle (its log, FixedTime, DevicesToScan).
  Registration MakeRegistration();
  // Steps of the scan phase, each in a file of its own.
  int ScanDevices(NetworkDevices* first);
  void AddRangeMonitorNodes(NetworkDevices* root);
  int UpdateDomainStatistics(DomainWorkGroup* domain);
  bool DirectorySyncDue(platform::DateTime last, uint16_t hours, int8_t spread);
  int SyncDirectory(DomainWorkGroup* domain);
  // Stores the cycle's events (with those found on the nodes below root).
  void StoreCycleEvents(NetworkDevices* root);
  // Queues the cycle's events as alert mails when "Alert_Recipients" names
  // someone; the flush at progress 600 sends them.
  void QueueEventAlerts();
  // Loads the previous cycle's events block into LastEvents.
  int LoadLastEvents(uint32_t size);
  // The database id of the open database (0 when none is open).
  uint64_t DatabaseId() const;

  std::unique_ptr<EngineData> Data;
  std::unique_ptr<NetFunctions> Net;
  DiscoverySettings Discovery;
  // The network browsing backend Net uses; null when it could not be opened
  // (BrowserError says why, and the browse step reports no network).
  std::shared_ptr<platform::NetBrowser> Browser;
  std::string BrowserError;
  std::unique_ptr<SMTP_Sender> Mailer;
  ::vtx::engine::MailQueue MailQueue;  // mail of this cycle, flushed at progress 600
  std::unique_ptr<ZDB_DataBaseEngine> Database;
  SectionNumbers Sections;
  std::vector<EventObject*> LastEvents;   // owned: events carried over from the last cycle
  std::vector<std::string> InfoMessages;  // two entries per collected message
  platform::DateTime StartTime = 0;
  bool InitialScan = false;
  uint32_t FixedTime = 0;
  int32_t ScanGap = 0;
  uint32_t DevicesToScan = 0;
  int32_t StartHour = 0;
  int32_t AbortedWorkerCount = 0;
  // Workers the device scan gave up after a time-out.  They may still be in
  // a step that blocks; nothing of theirs touches the cycle any more.  When
  // the cycle object goes they are told to end and free themselves when
  // they get there.
  std::vector<std::shared_ptr<ComputerFinder>> AbortedWorkers;
  uint16_t UsersSeen = 0, ComputersSeen = 0, ServersSeen = 0, OtherDevicesSeen = 0;
  uint16_t EngineSeconds = 0;
  std::string RunningList;
  HelpSite Help;
  // While set, the log stays at this path (during the commit step, until the
  // log has moved to its new folder).
  std::string PinnedLogPath;
  // Why the last line could not go to the log file; empty while it can.
  std::string LogFailure;

 private:
  // Opens the browsing backend Discovery names (Browser, or BrowserError).
  void OpenBrowser();
  void RegisterDiscovered(NetworkDevices* root, bool stop_sockets);
  void ReadListsStep(NetworkDevices* root, const std::vector<std::string>& ignore,
                     DeviceListKind kind);
  void UpdateDevicePresence();
  void UpdateUserPresence();
  void MoveCommittedFolders(const FolderSettings& before, const std::string& before_log,
                            const std::string& before_script);
};

// Ends the process at once with code as its exit status (the low 8 bits are
// what the parent sees).  Nothing of the engine runs afterwards.
[[noreturn]] void EndProcess(int code);

}  // namespace vtx::engine
