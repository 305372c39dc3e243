// ANSI text (Windows-1252) into the engine's fixed-size wide text fields.
#pragma once

#include <cstddef>
#include <string_view>

namespace vtx::engine {

// Stores at most n characters of `ansi` as UTF-16 and fills the rest of the
// field with zeros; a text of n characters or more leaves no terminator.
void SetWideText(char16_t* field, size_t n, std::string_view ansi);

template <size_t N>
void SetWideText(char16_t (&field)[N], std::string_view ansi) {
  SetWideText(field, N, ansi);
}

}  // namespace vtx::engine
