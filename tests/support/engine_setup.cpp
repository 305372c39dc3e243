/*
 * Prepares the engine's registry settings for a test and strips the times from its log so that
 * runs can be compared.
 */
#include "tests/support/engine_setup.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/keepalive.h"
#include "platform/registry/registry.h"

namespace vtx::testing {

void ConfigureEngine(const std::string& db_dir, const std::string& name) {
  platform::Registry reg;
  ASSERT_TRUE(reg.OpenKey(common::kServiceKey, true));
  reg.WriteString("DatabaseDir", db_dir);
  if (!name.empty()) reg.WriteString("DatabaseName", name);
}

std::string WithoutTimePrefixes(const std::string& log) {
  // "$1" puts back the line break that the pattern consumed.
  return std::regex_replace(log, std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d: "), "$1");
}

}  // namespace vtx::testing
