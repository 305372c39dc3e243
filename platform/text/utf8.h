// UTF-8 out of code points and UTF-16, for what leaves in a UTF-8 envelope.
#pragma once

#include <string>
#include <string_view>

namespace vtx::platform {

// Appends code point c (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string* out, char32_t c);

// UTF-16 as UTF-8: a surrogate pair becomes its character, a surrogate
// without its pair U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace vtx::platform
