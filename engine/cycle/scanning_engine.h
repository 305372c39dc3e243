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
#include "platform/datetime/datetime.h"

namespace vtx::engine {

class EngineData;
class NetFunctions;

// Exit codes of the constructor (the process ends with them at once).
inline constexpr int kExitSettingsUnreadable = -2000;
inline constexpr int kExitHostInfoUnavailable = -2001;
// RunCycle: the previous cycle died while writing the database back.
inline constexpr int kExitCrashedInWriteBack = -2039;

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

  // Full path of the engine log file in force.
  std::string LogFilePath() const;

  void UpgradeToRevision32();

  std::unique_ptr<EngineData> Data;
  std::unique_ptr<NetFunctions> Net;
  std::vector<std::string> InfoMessages;  // two entries per collected message
  platform::DateTime StartTime = 0;
  bool InitialScan = false;
  uint32_t FixedTime = 0;
  int32_t ScanGap = 0;
  uint32_t DevicesToScan = 0;
  uint32_t TrackingSection = 0, MetaSection = 0, DynamicSection = 0, DomainSection = 0,
           PortSection = 0, MonitorSection = 0, EventSection = 0, InfoSection = 0;
  int32_t StartHour = 0;
  int32_t AbortedWorkerCount = 0;
  uint16_t UsersSeen = 0, ComputersSeen = 0, ServersSeen = 0, OtherDevicesSeen = 0;
  uint16_t EngineSeconds = 0;
  std::string RunningList;
  HelpSite Help;
};

// Ends the process at once with code as its exit status (the low 8 bits are
// what the parent sees).  Nothing of the engine runs afterwards.
[[noreturn]] void EndProcess(int code);

}  // namespace vtx::engine
