#include "engine/cycle/scanning_engine.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "common/keepalive.h"
#include "engine/cycle/keepalive.h"
#include "engine/database/zdb_database.h"
#include "engine/discovery/net_functions.h"
#include "engine/mail/mail_settings.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/folders.h"
#include "engine/model/network_devices.h"
#include "engine/scan/computer_finder.h"
#include "platform/netbrowse/host_info.h"
#include "platform/netbrowse/net_browser.h"
#include "platform/registry/registry.h"
#include "platform/service/service_exit.h"

namespace vtx::engine {

void EndProcess(int code) {
  std::fflush(nullptr);
  platform::ExitServiceProcess(code);
}

ScanningEngine::ScanningEngine()
    : Data(std::make_unique<EngineData>()), Database(std::make_unique<ZDB_DataBaseEngine>()) {
  std::string error;
  int r = ReadSettings(*Data, SettingsKey::Service, 0, &error);
  if (r < 0) {
    // No log line is possible yet (the log's folder is a setting); standard
    // error reaches the service manager's journal.
    std::fprintf(stderr, "vtx-engine: the settings in HKLM%s could not be read (%d)%s%s\n",
                 common::kServiceKey, r, error.empty() ? "" : ": ", error.c_str());
    EndProcess(kExitSettingsUnreadable);
  }
  InitialScan = r == 1;
  Help = ReadHelpSite();
  Net = std::make_unique<NetFunctions>(Data.get(), Data->LogLevel);
  Discovery = ReadDiscoverySettings();
  OpenBrowser();

  // The engine's own machine.
  Net->StartSockets();
  NetworkDevices local;
  if (Net->GetServerInfo(local) < 0) {
    std::fprintf(stderr, "vtx-engine: the local host information is unavailable: %s\n",
                 Net->NetLog.c_str());
    EndProcess(kExitHostInfoUnavailable);
  }
  Net->StopSockets();
  SetPaddedText(Data->EngineHostName, TextOf(local.Name));
  Data->EngineHostAddress = local.Address;
  uint32_t w = local.ServerVersion;
  Data->EngineHostVersion =
      static_cast<uint16_t>(((w & 0x0F00) << 4) | ((w & 0x00FF) << 4) | 0x000F);

  // The workgroup or domain; when even that cannot be read the field stays
  // empty, as for a machine that belongs to none.
  platform::WorkstationInfo100 station;
  std::string group;
  if (platform::GetLocalWorkstationInfo(&station) == 0) group = station.lan_group;
  SetPaddedText(Data->EngineHostDomain, AnsiLowerText(group));

  // Mail settings changed by this cycle's commits take effect in the next.
  Mailer = std::make_unique<SMTP_Sender>(Data->SMTP_Server, Data->SMTP_Port, "Quillmarch Light",
                                         ReadMailHdrTo());
  Mailer->SetTls(ReadMailTls());
  Mailer->SetHeloName(TextOf(Data->EngineHostName), Data->EngineHostAddress);
}

void ScanningEngine::OpenBrowser() {
  platform::NetBrowserConfig config;
  config.backend = Discovery.Browser;
  config.fixture_path = Discovery.FixtureFile;
  // Samba's state lives beside the hive, so that a killed engine leaves
  // nothing behind in /tmp.
  config.state_dir = platform::StateDir() + "/smb";
  std::unique_ptr<platform::NetBrowser> browser;
  if (platform::OpenNetBrowser(config, &browser, &BrowserError) == 0) {
    Browser = std::move(browser);
  } else if (BrowserError.empty()) {
    BrowserError = "the backend '" + config.backend + "' could not be opened";
  }
  Net->Browser = Browser.get();
  Net->Progress = [](int32_t step, int32_t progress) { ReportProgress(step, progress); };
}

ScanningEngine::~ScanningEngine() {
  // Nothing is written when the cycle already closed the database.
  Database->CloseDatabase(true, true, 0);
  for (EventObject* e : LastEvents) delete e;
  for (auto& w : AbortedWorkers) w->Terminate();
}

uint64_t ScanningEngine::DatabaseId() const {
  return Database->IsOpen() && Database->Info() ? Database->Info()->DatabaseId : 0;
}

void ScanningEngine::LogDatabaseCause() {
  if (!Database->LastErrorMessage().empty()) {
    Log(1, 0, "Database: " + Database->LastErrorMessage());
  }
}

std::string ScanningEngine::LogFilePath() const {
  if (!PinnedLogPath.empty()) return PinnedLogPath;
  const std::string folder = LogFolder(*Data);
  return folder.empty() ? std::string() : folder + Data->DatabaseName + ".log";
}

void ScanningEngine::UpgradeToRevision32() {
  EngineData& d = *Data;
  d.OptionFlags |= 0x1000;
  for (DynamicData* dev = d.Devices; dev; dev = dev->Next) {
    uint32_t bit8 = (dev->DeviceFlags >> 8) & 1;
    dev->DeviceFlags = (dev->DeviceFlags & ~(1u << 12)) | (bit8 << 12);
    dev->DeviceFlags &= ~(1u << 8);
  }
  d.UpgradeTime = FixedTime;
  d.UpgradeReason = 3;
  for (DomainWorkGroup* dom = d.Domains; dom; dom = dom->Next) dom->DomainFlags |= 0x70;
  std::memset(reinterpret_cast<uint8_t*>(&d.Store()) + 720, 0, 24);
}

}  // namespace vtx::engine
