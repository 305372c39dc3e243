// Fixed-size 8-bit ANSI text fields of the stored records and of the device
// tree, and the engine's case-insensitive name comparison.
//
// A text field is a char array that holds zero-terminated text; a field that
// is completely filled has no terminator, so every read is bounded by the
// array size.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vtx::engine {

// The text of a field, up to its first zero byte or its end.
template <size_t N>
std::string_view TextOf(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Stores at most N - 1 bytes of `text` and fills the rest of the field with
// zeros, so the field is always terminated.
template <size_t N>
void SetText(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  if (n != 0) std::memcpy(field, text.data(), n);  // an empty view may have no data
  std::memset(field + n, 0, N - n);
}

// Stores at most N bytes of `text` and fills the rest with zeros; a text of
// N bytes or more leaves the field without a terminator.
template <size_t N>
void SetPaddedText(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N ? text.size() : N;
  if (n != 0) std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// Lower case of one character in the Western European ANSI code page
// (Windows-1252): ASCII letters, the accented capitals 0xC0..0xDE except the
// multiplication sign, and the four capitals of 0x8A..0x9F.
char AnsiLowerChar(char c);

// Equal ignoring letter case, in the sense of AnsiLowerChar.
bool AnsiSameText(std::string_view a, std::string_view b);

// `text` in lower case, character by character as AnsiLowerChar.
std::string AnsiLowerText(std::string_view text);

// `text` without its leading and trailing blanks and control characters
// (every byte up to and including the space).
std::string_view TrimText(std::string_view text);

}  // namespace vtx::engine
