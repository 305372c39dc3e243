// One look at the engine's cycle: the keep-alive values in the registry and
// whether an engine process runs.  Reading takes no lock and writes nothing:
// the hive is replaced whole by every writer, so a reader always finds a
// complete file, and the engine is never held up by a watcher.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vtx::tools {

inline constexpr const char* kEngineService = "VTXEngine";

// Whether the engine's process runs, from the service's run lock.
enum class EngineRun { kRunning, kNotRunning, kUnknown };

struct CycleStatus {
  // The keep-alive values; a missing value reads as 0, as the engine reads
  // them (the stamp is empty instead).
  int32_t step = 0;
  int32_t progress = 0;
  std::optional<double> stamp;      // "Engine_Time", a date-time
  std::optional<uint32_t> devices;  // "Engine_Devices"
  EngineRun run = EngineRun::kUnknown;
  pid_t pid = 0;                      // the running engine, 0 when unknown
  std::optional<int64_t> started_at;  // its process start, seconds since 1970
  double now = 0;                     // the local time of this look, a date-time
};

// Calls ForbidRegistryWrites first: a program that shows the status never
// changes the registry.  False with *error when the hive cannot be read.
bool ReadCycleStatus(CycleStatus* status, std::string* error);

// Whole seconds from the stamp to the look; empty without a stamp.
std::optional<int64_t> StampAgeSeconds(const CycleStatus& status);

}  // namespace vtx::tools
