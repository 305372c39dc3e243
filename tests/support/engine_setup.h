// Setting up the engine for tests that run the real program on a state
// folder of their own (see ScopedStateDir).
#pragma once

#include <string>

namespace vtx::testing {

// Writes "DatabaseDir" and, unless name is empty, "DatabaseName" into the
// engine's \Service key of the current state folder.
void ConfigureEngine(const std::string& db_dir, const std::string& name = "vantorix");

// The engine log without its "hh:nn:ss: " prefixes, for comparing lines.
std::string WithoutTimePrefixes(const std::string& log);

}  // namespace vtx::testing
