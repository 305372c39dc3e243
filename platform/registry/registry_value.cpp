/*
 * Reads one optional setting through a Registry object made for that single call, so each call
 * sees the hive afresh, and asks for the value's type before reading because Registry's typed
 * reads throw on a mismatch.
 */
#include "platform/registry/registry_value.h"

#include "platform/registry/registry.h"

namespace vtx::platform {

std::optional<int32_t> ReadIntegerValue(std::string_view key, std::string_view name) {
  try {
    Registry reg;
    if (!reg.OpenKeyReadOnly(key) || reg.GetDataType(name) != RegDataType::Integer) return {};
    return reg.ReadInteger(name);
  } catch (const RegistryError&) {
    return {};
  }
}

std::optional<std::string> ReadTextValue(std::string_view key, std::string_view name) {
  try {
    Registry reg;
    if (!reg.OpenKeyReadOnly(key)) return {};
    const RegDataType t = reg.GetDataType(name);
    if (t != RegDataType::String && t != RegDataType::ExpandString) return {};
    return reg.ReadString(name);
  } catch (const RegistryError&) {
    // Only RegistryError turns into an empty result; other exceptions reach the caller.
    return {};
  }
}

}  // namespace vtx::platform
