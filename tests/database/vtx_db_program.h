// Running the vtx-db of this build from a test, on a state folder of the
// test's own (the cache beneath the engine reads its sizes from there).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace vtx::testing {

inline ProgramResult RunVtxDb(const std::string& state_dir, const std::vector<std::string>& args) {
  return RunProgram(ProgramPath("vtx-db"), args, {{"VTX_STATE_DIR", state_dir}});
}

// Standard output of a run that must succeed without a word on standard
// error.
inline std::string VtxDbOutput(const std::string& state_dir, const std::vector<std::string>& args) {
  ProgramResult r = RunVtxDb(state_dir, args);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

}  // namespace vtx::testing
