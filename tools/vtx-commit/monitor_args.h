// The monitor commands of vtx-commit: their options and the payloads of the
// "Monitor" and "DD_Monitor" records they write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::tools {

// Addresses one range monitor may span: a range is probed address by
// address every cycle, so a larger one is refused here rather than making
// a cycle last for days.
inline constexpr uint32_t kMaxRangeAddresses = 65536;
// Ports a monitor holds (its port slots).
inline constexpr size_t kMaxMonitorPorts = 128;
// The budget field keeps 14 bits of seconds.
inline constexpr uint32_t kMaxProbeBudget = 0x3FFF;

struct MonitorArgs {
  std::optional<uint16_t> id;
  std::optional<uint8_t> kind;
  uint32_t flags = 0;
  uint16_t budget = 0;
  std::optional<uint32_t> range_first, range_last;
  std::vector<uint32_t> excluded;
  std::vector<uint16_t> ports;
  bool any = false;  // an option of these was given
};

struct DeviceMonitorArgs {
  std::optional<uint32_t> device_id;
  std::vector<uint16_t> monitors, monitors2;
  bool any = false;
};

// Takes the option `arg` (and its value, when it has one: *used becomes
// true) when it is one of the monitor commands'.  False with *error for a
// bad value; false without an error for an option of another command.
bool ParseMonitorOption(std::string_view arg, const char* value, MonitorArgs* m,
                        DeviceMonitorArgs* d, bool* used, std::string* error);

// The 1536 bytes of a MonitorObject for the "Monitor" record; empty with
// *error when the options do not make a monitor.
std::string MonitorPayload(const MonitorArgs& m, std::string* error);

// The 196 bytes of a "DD_Monitor" record: the device id, then both of its
// monitor assignment lists.
std::string DeviceMonitorsPayload(const DeviceMonitorArgs& d, std::string* error);

}  // namespace vtx::tools
