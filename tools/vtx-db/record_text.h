// Texts of stored record fields as vtx-db shows them: names in the engine's
// 8-bit ANSI code page as UTF-8, flags in hex, addresses dotted, packed
// times as dates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vtx::tools {

// The text of an n-byte name field (up to its first zero, or all n bytes
// when it has none) converted from Windows-1252 to UTF-8.
std::string AnsiFieldText(const char* field, size_t n);

// A UTF-16 field of n code units (given as its bytes, since record fields
// are packed) up to its first NUL, as UTF-8; an unpaired surrogate becomes
// U+FFFD.
std::string WideFieldText(const void* field, size_t n);

// utf8 for a terminal: control characters (and DEL) as "\x1b", so that a
// name cannot break a line or drive the terminal.
std::string Printable(const std::string& utf8);

// "-" for an empty text (a time that never was), else the text.
inline std::string OrDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

// Characters (code points) of a UTF-8 text, for aligning columns.
size_t TextWidth(const std::string& utf8);

// "0x" and 8 hex digits.
std::string Hex32(uint32_t v);

// A packed time as "yyyy-mm-dd hh:nn:ss"; empty for 0 (never).
std::string PackedTimeOrEmpty(uint32_t packed);
// The same for a packed time kept in a double; a value that is not a whole
// number of 32 bits is "(not a packed time)".
std::string PackedTimeOrEmpty(double packed);

}  // namespace vtx::tools
