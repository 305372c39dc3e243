#include "tools/vtx-service/cycle_status.h"

#include <time.h>
#include <unistd.h>

#include <cmath>

#include "common/keepalive.h"
#include "platform/datetime/datetime.h"
#include "platform/registry/registry.h"
#include "platform/service_manager/run_files.h"

namespace vtx::tools {

namespace {

// The process start in seconds since 1970: /proc gives it in clock ticks
// after boot, so it is placed against the boot-time clock.
std::optional<int64_t> ProcessStart(pid_t pid) {
  auto ticks = platform::ProcessStartTicks(pid);
  const long hz = sysconf(_SC_CLK_TCK);
  timespec boot{}, wall{};
  if (!ticks || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
      clock_gettime(CLOCK_REALTIME, &wall) != 0) {
    return std::nullopt;
  }
  const int64_t since_start =
      boot.tv_sec - static_cast<int64_t>(*ticks / static_cast<uint64_t>(hz));
  return wall.tv_sec - since_start;
}

void ReadKeepAlive(platform::Registry& reg, CycleStatus* s) {
  if (!reg.OpenKeyReadOnly(common::kServiceKey)) return;
  if (reg.GetDataType(common::kEngineStep) == platform::RegDataType::Integer) {
    s->step = reg.ReadInteger(common::kEngineStep);
  }
  if (reg.GetDataType(common::kEngineProgress) == platform::RegDataType::Integer) {
    s->progress = reg.ReadInteger(common::kEngineProgress);
  }
  if (reg.GetDataType(common::kEngineDevices) == platform::RegDataType::Integer) {
    s->devices = static_cast<uint32_t>(reg.ReadInteger(common::kEngineDevices));
  }
  if (auto t = common::ReadEngineTime(reg); t && std::isfinite(*t)) s->stamp = *t;
}

}  // namespace

bool ReadCycleStatus(CycleStatus* status, std::string* error) {
  platform::ForbidRegistryWrites();
  CycleStatus s;
  try {
    platform::Registry reg;
    ReadKeepAlive(reg, &s);
  } catch (const platform::RegistryError& e) {
    *error = e.what();
    return false;
  }
  platform::LockHolder holder;
  std::string lock_error;
  if (platform::QueryLockHolder(kEngineService, &holder, &lock_error)) {
    s.run = holder.held ? EngineRun::kRunning : EngineRun::kNotRunning;
    s.pid = holder.pid;
    if (holder.held) s.started_at = ProcessStart(holder.pid);
  }
  s.now = platform::Now();
  *status = s;
  return true;
}

std::optional<int64_t> StampAgeSeconds(const CycleStatus& status) {
  if (!status.stamp) return std::nullopt;
  const double seconds = (status.now - *status.stamp) * 86400.0;
  // Beyond a century either way the stamp is nonsense; keep the number sane.
  if (!(std::fabs(seconds) < 3.2e9)) return std::nullopt;
  return static_cast<int64_t>(std::floor(seconds + 0.5));
}

}  // namespace vtx::tools
