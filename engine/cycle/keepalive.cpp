#include "engine/cycle/keepalive.h"

#include <mutex>
#include <string>

#ifdef VTX_TEST_HOOKS
#include <csignal>
#include <cstdlib>
#include <string>
#endif

#include "common/keepalive.h"
#include "platform/registry/registry.h"

namespace vtx::engine {

using platform::Registry;
using platform::RegistryError;

namespace {
std::mutex g_failure_mutex;
ProgressFailures g_failures;  // guarded by g_failure_mutex

void NoteFailure(std::string text) {
  std::lock_guard lock(g_failure_mutex);
  if (g_failures.count++ == 0) g_failures.first = std::move(text);
}
}  // namespace

ProgressFailures ProgressFailuresSoFar() {
  std::lock_guard lock(g_failure_mutex);
  return g_failures;
}

#ifdef VTX_TEST_HOOKS
namespace {
// Test builds only: dies the way a crash would, right after the status named
// by VTX_TEST_KILL_AT ("STEP:PROGRESS") has been written.
void KillWhenAsked(int32_t step, int32_t progress) {
  const char* at = std::getenv("VTX_TEST_KILL_AT");
  if (at != nullptr && std::to_string(step) + ":" + std::to_string(progress) == at) {
    std::raise(SIGKILL);
  }
}
}  // namespace
#endif

void ReportDevicesToScan(uint32_t devices) {
  try {
    Registry reg;
    if (!reg.OpenKey(common::kServiceKey, true)) {
      NoteFailure("the key HKLM" + std::string(common::kServiceKey) + " cannot be opened");
      return;
    }
    reg.WriteInteger(common::kEngineDevices, static_cast<int32_t>(devices));
    reg.CloseKey();
  } catch (const RegistryError& e) {
    NoteFailure(e.what());
  }
}

int ReportProgress(int32_t step, int32_t progress) {
  try {
    Registry reg;
    if (!reg.OpenKey(common::kServiceKey, true)) {
      NoteFailure("the key HKLM" + std::string(common::kServiceKey) + " cannot be opened");
      return 1;
    }
    // One replacement of the hive: a reader never sees a new step with an
    // old time stamp.
    reg.BeginUpdate();
    reg.WriteInteger(common::kEngineStep, step);
    reg.WriteInteger(common::kEngineProgress, progress);
    auto bytes = common::EncodeEngineTime(platform::Now());
    reg.WriteBinaryData(common::kEngineTime, bytes.data(), bytes.size());
    reg.EndUpdate();
    reg.CloseKey();
  } catch (const RegistryError& e) {
    // The status is advisory; the cycle goes on without it, and says so at
    // its end.
    NoteFailure(e.what());
  }
#ifdef VTX_TEST_HOOKS
  KillWhenAsked(step, progress);
#endif
  return 1;
}

int ReadProgress(int32_t* step, int32_t* progress, platform::DateTime* time) {
  *step = 0;
  *progress = 0;
  try {
    Registry reg;
    if (!reg.OpenKey(common::kServiceKey, true)) return 1;
    if (reg.GetDataType(common::kEngineStep) == platform::RegDataType::Integer) {
      *step = reg.ReadInteger(common::kEngineStep);
    }
    if (reg.GetDataType(common::kEngineProgress) == platform::RegDataType::Integer) {
      *progress = reg.ReadInteger(common::kEngineProgress);
    }
    if (auto t = common::ReadEngineTime(reg)) *time = *t;
  } catch (const RegistryError&) {
    // An unreadable hive reads like an empty status.
  }
  return 1;
}

}  // namespace vtx::engine
