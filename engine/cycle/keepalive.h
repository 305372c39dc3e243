// The keep-alive status the engine leaves in the \Service key: step,
// progress and the time they were written.  The controller reads the time to
// tell a working engine from a hung one; the next cycle reads step and
// progress to learn how the previous one ended.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime/datetime.h"

namespace vtx::engine {

// Writes "Engine_Step", "Engine_Progress" and "Engine_Time" (now) together,
// creating the key when missing.  Always 1: when the key cannot be opened
// nothing is written.
int ReportProgress(int32_t step, int32_t progress);

// Writes "Engine_Devices": the devices the device scan that starts takes.
// Advisory, like the progress: a failure is noted and the cycle goes on.
void ReportDevicesToScan(uint32_t devices);

// The reports of this process that could not be written (a full or
// unwritable state folder) and why the first of them failed.
struct ProgressFailures {
  int count = 0;
  std::string first;
};
ProgressFailures ProgressFailuresSoFar();

// Sets step and progress to 0, then reads each of the three values that
// exists (a value of the wrong type or size counts as missing).  The caller
// sets *time to 0 beforehand; it is left alone when "Engine_Time" is missing.
// Always 1.
int ReadProgress(int32_t* step, int32_t* progress, platform::DateTime* time);

}  // namespace vtx::engine
