// Texts between the directory and the engine: directory values are UTF-8
// (or should be), the engine's texts UTF-16.
//
// A search's result text is "[" item "]" "[" item "]" ..., an item being the
// requested values joined by "|".  The format has no escapes, so a value
// never carries the three separators: "[" and "]" become "(" and ")", "|"
// becomes U+00A6 (broken bar).  A NUL becomes U+FFFD, as does every byte
// that is not part of well-formed UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vtx::connector {

// The longest field of an item, in UTF-16 code units; a longer value is cut
// there (never inside a surrogate pair).
inline constexpr size_t kMaxFieldUnits = 1024;
// The longest result text, in code units without the terminating NUL.
// Entries that do not fit are still counted but leave no item.
inline constexpr size_t kMaxResultUnits = 4u << 20;

// Appends value, decoded from UTF-8, to *out as one field: at most
// kMaxFieldUnits units, separators replaced, bad bytes as U+FFFD.
void AppendField(std::string_view value, std::u16string* out);

// The text up to the first NUL (at most limit units), as ASCII; false when it
// holds anything else.
bool AsciiFromUtf16(const char16_t* text, size_t limit, std::string* out);

// A malloc'ed copy of text with a terminating NUL; none when out of memory.
char16_t* MallocCopy(const std::u16string& text);

}  // namespace vtx::connector
