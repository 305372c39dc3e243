// One value of a registry key, read the way optional settings are read: a
// key, value or type that is missing, or a registry that cannot be read,
// gives nothing, and the caller keeps its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vtx::platform {

// A REG_DWORD value.
std::optional<int32_t> ReadIntegerValue(std::string_view key, std::string_view name);
// A REG_SZ or REG_EXPAND_SZ value.
std::optional<std::string> ReadTextValue(std::string_view key, std::string_view name);

}  // namespace vtx::platform
