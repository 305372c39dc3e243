// The inventory of one device as the connector reads it from the device's
// JSON file (format: docs/connector.md).  Every text is cut to its field and
// every list to its length, so a file of any content gives a bounded result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::connector {

// HRESULTs the connector answers with, as the negative values the engine
// sees.
inline constexpr int32_t kRpcServerUnavailable = static_cast<int32_t>(0x800706BAu);
inline constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);
inline constexpr int32_t kFailed = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t kInvalidPointer = static_cast<int32_t>(0x80004003u);
inline constexpr int32_t kInvalidQuery = static_cast<int32_t>(0x80041017u);
inline constexpr int32_t kNotConnected = static_cast<int32_t>(0x80041003u);

inline constexpr size_t kMaxInventoryFile = 1u << 20;
inline constexpr size_t kMaxText = 255;
inline constexpr size_t kMaxProcessName = 259;
inline constexpr size_t kMaxProcesses = 1024;
inline constexpr uint32_t kMaxDelayMs = 60000;

struct DeviceInventory {
  int32_t Error = 0;        // "error": the call's answer instead of an inventory
  int32_t CleanResult = 0;  // "clean_memory_result"
  uint32_t DelayMs = 0;     // "delay_ms"
  uint32_t Status = 0;      // validity bits of word 0
  uint64_t TotalMemory = ~uint64_t{0};
  uint32_t ProcessorMhz = 0;
  uint32_t Version = 0;
  uint16_t ProcessorCount = 0;
  uint16_t BuildNumber = 0;
  uint16_t Locale = 0;
  uint16_t ProductType = 0;
  uint16_t ProductSuite = 0;
  uint32_t SystemFlags = 0;
  uint32_t UserSearch = 0;
  std::string Description, ComputerName, Domain, User;
  std::string Caption, Manufacturer, Model, Serial;
  std::vector<std::string> Processes;
};

// Parses bytes (at most kMaxInventoryFile of them).  1, or kFailed when they
// are not a JSON object.
int ParseInventory(std::string_view bytes, DeviceInventory* out);

}  // namespace vtx::connector
