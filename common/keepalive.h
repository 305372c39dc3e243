// What the engine and the controller share: the registry key both of them
// use and the names and encoding of the keep-alive values the engine leaves
// there while a cycle runs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/registry/registry.h"

namespace vtx::common {

// Below HKEY_LOCAL_MACHINE.
inline constexpr const char* kServiceKey = "\\Software\\Orvane Labs\\Vantorix\\Service";

inline constexpr const char* kEngineStep = "Engine_Step";          // REG_DWORD
inline constexpr const char* kEngineProgress = "Engine_Progress";  // REG_DWORD
inline constexpr const char* kEngineTime = "Engine_Time";          // REG_BINARY, 8 bytes
// The devices the running cycle's device scan takes, written as it starts,
// so that the scan's share (Engine_Progress 100..200) can be told in devices.
inline constexpr const char* kEngineDevices = "Engine_Devices";  // REG_DWORD

// "Engine_Time" holds a date-time double as its 8 IEEE bytes, little-endian.
std::array<uint8_t, 8> EncodeEngineTime(double t);
double DecodeEngineTime(const std::array<uint8_t, 8>& bytes);

// The stamp named name of reg's open key, decoded; nothing when it is
// missing or not 8 bytes of REG_BINARY.  A read that fails throws
// platform::RegistryError, as the registry's reads do.
std::optional<double> ReadEngineTime(const platform::Registry& reg,
                                     std::string_view name = kEngineTime);

}  // namespace vtx::common
