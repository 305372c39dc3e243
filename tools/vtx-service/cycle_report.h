// The engine's cycle as an administrator reads it (the lines that
// vtx-service query VTXEngine and vtx-engine status print) and as a script
// reads it (one JSON object with stable keys, listed in kCycleJsonHelp).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/vtx-service/cycle_status.h"

namespace vtx::tools {

// The controller counts an engine as hung when its stamp is this old.
inline constexpr int64_t kStaleStampSeconds = 180;

// How a cycle that no longer runs ended; empty while one runs or when it
// cannot be told.
std::string LastCycleEnd(const CycleStatus& status);  // "clean", "fatal", "died"

// Name and value lines: ENGINE, KEEPALIVE, ENGINE_TIME, and after a cycle
// LAST_CYCLE, NEXT_START and NEXT_START_LOGS.
std::vector<std::pair<std::string, std::string>> CycleLines(const CycleStatus& status);
// The lines in the layout of the service query ("        NAME   : value").
std::string FormatCycleLines(const CycleStatus& status);

nlohmann::json CycleJson(const CycleStatus& status);

// For --help texts.
extern const char kCycleJsonHelp[];

}  // namespace vtx::tools
