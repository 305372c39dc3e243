// The controller's view of the engine's registry key (common::kServiceKey).
// The controller must go on whatever the key holds, so a value of the wrong
// type (or a keep-alive stamp of the wrong size) reads as missing, and a
// hive that cannot be read or written counts as a key that cannot be opened.
// Nothing here throws.
//
// Threads: an object belongs to one thread; each use reads the hive afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/datetime/datetime.h"
#include "platform/registry/registry.h"

namespace vtx::controller {

class EngineKey final {
 public:
  // Opens the key, creating it when missing; false when that fails.
  bool Open();
  void Close();

  // A 32-bit integer value; nullopt when missing, of another type, or the
  // key is not open.
  std::optional<int32_t> Integer(const char* name) const;
  // A string (or expand string) value, taken literally.
  std::optional<std::string> Text(const char* name) const;
  // An 8-byte binary date-time value (the keep-alive stamp).
  std::optional<platform::DateTime> Time(const char* name) const;

 private:
  platform::Registry reg_;
  bool open_ = false;
};

}  // namespace vtx::controller
