#include "engine/cycle/keepalive.h"

#include <array>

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

int ReportProgress(int32_t step, int32_t progress) {
  try {
    Registry reg;
    if (!reg.OpenKey(common::kServiceKey, true)) return 1;
    // One replacement of the hive: a reader never sees a new step with an
    // old time stamp.
    reg.BeginUpdate();
    reg.WriteInteger(common::kEngineStep, step);
    reg.WriteInteger(common::kEngineProgress, progress);
    auto bytes = common::EncodeEngineTime(platform::Now());
    reg.WriteBinaryData(common::kEngineTime, bytes.data(), bytes.size());
    reg.EndUpdate();
    reg.CloseKey();
  } catch (const RegistryError&) {
    // The status is advisory; the cycle goes on without it.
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
    uint32_t type = 0;
    size_t size = 0;
    if (reg.GetDataInfo(common::kEngineTime, &type, &size) && type == platform::kRegBinary &&
        size == 8) {
      std::array<uint8_t, 8> bytes{};
      reg.ReadBinaryData(common::kEngineTime, bytes.data(), bytes.size());
      *time = common::DecodeEngineTime(bytes);
    }
  } catch (const RegistryError&) {
    // An unreadable hive reads like an empty status.
  }
  return 1;
}

}  // namespace vtx::engine
