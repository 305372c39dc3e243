// UTF-8 out of code points and UTF-16, for what leaves in a UTF-8 envelope,
// and code points out of UTF-8, for what arrives in one.
#pragma once

#include <string>
#include <string_view>

namespace vtx::platform {

// Appends code point c (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string* out, char32_t c);

// Decodes the code point at value[*pos] (*pos < value.size()) and moves
// *pos past it.  A byte that does not start a well-formed sequence (overlong
// forms, surrogates, values above U+10FFFF, a sequence cut short) gives
// U+FFFD and moves past the longest valid beginning, at least one byte.
char32_t NextUtf8Char(std::string_view value, size_t* pos);

// UTF-16 as UTF-8: a surrogate pair becomes its character, a surrogate
// without its pair U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace vtx::platform
