#include "controller/engine_key.h"

#include "common/keepalive.h"

namespace vtx::controller {

using platform::RegDataType;
using platform::RegistryError;

bool EngineKey::Open() {
  try {
    open_ = reg_.OpenKey(common::kServiceKey, true);
  } catch (const RegistryError&) {
    open_ = false;
  }
  return open_;
}

void EngineKey::Close() {
  // Cleared before CloseKey, so the readers answer nullopt from here on even when closing throws.
  open_ = false;
  try {
    reg_.CloseKey();
  } catch (const RegistryError&) {
    // Nothing was written through this key but its creation; a failed
    // commit of that only means the next pass creates it again.
  }
}

std::optional<int32_t> EngineKey::Integer(const char* name) const {
  if (!open_ || reg_.GetDataType(name) != RegDataType::Integer) return std::nullopt;
  try {
    return reg_.ReadInteger(name);
  } catch (const RegistryError&) {
    return std::nullopt;
  }
}

std::optional<std::string> EngineKey::Text(const char* name) const {
  if (!open_) return std::nullopt;
  RegDataType type = reg_.GetDataType(name);
  if (type != RegDataType::String && type != RegDataType::ExpandString) return std::nullopt;
  try {
    return reg_.ReadString(name);
  } catch (const RegistryError&) {
    return std::nullopt;
  }
}

std::optional<platform::DateTime> EngineKey::Time(const char* name) const {
  if (!open_) return std::nullopt;
  try {
    return common::ReadEngineTime(reg_, name);
  } catch (const RegistryError&) {
    return std::nullopt;
  }
}

}  // namespace vtx::controller
