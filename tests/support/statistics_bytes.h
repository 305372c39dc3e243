// Statistics files (".zs3") written byte by byte, as a reader of
// docs/statistics-format.md would, without the engine's code: the tests
// build fixtures and check what the engine wrote with these.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vtx::testing {

inline std::string U32Bytes(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

inline std::string U64Bytes(uint64_t v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

inline uint32_t U32At(const std::string& bytes, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// A title or column name field: 32 bytes, zero-padded.
inline std::string Name32(const std::string& text) {
  std::string field = text;
  field.resize(32, '\0');
  return field;
}

inline std::string StatsHeader(uint32_t revision, uint32_t columns, uint32_t width,
                               const std::string& title, const std::vector<std::string>& names) {
  std::string h = U32Bytes(revision) + U32Bytes(columns) + U32Bytes(width) + U32Bytes(0);
  h += Name32(title);
  for (const std::string& n : names) h += Name32(n);
  return h;
}

// The header the engine writes: 144 bytes.
inline std::string EngineStatsHeader() {
  return StatsHeader(0x30002, 3, 0, "Network report", {"Time", "Devices", "Users"});
}

// One record of the engine's file: 12 bytes.
inline std::string EngineStatsRecord(uint32_t time, uint32_t devices, uint32_t users) {
  return U32Bytes(time) + U32Bytes(devices) + U32Bytes(users);
}

}  // namespace vtx::testing
