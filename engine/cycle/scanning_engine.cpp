#include "engine/cycle/scanning_engine.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/keepalive.h"
#include "engine/model/engine_data.h"

namespace vtx::engine {

void EndProcess(int code) {
  std::fflush(nullptr);
  _exit(code);
}

ScanningEngine::ScanningEngine() : Data(std::make_unique<EngineData>()) {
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
}

ScanningEngine::~ScanningEngine() = default;

std::string ScanningEngine::LogFilePath() const {
  const std::string& folder = Data->File_LogSame ? Data->DatabaseLog : Data->DatabaseDir;
  return folder + Data->DatabaseName + ".log";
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
