#include "engine/model/wide_text.h"

#include <string>

#include "engine/model/ansi_utf8.h"

namespace vtx::engine {

void SetWideText(char16_t* field, size_t n, std::string_view ansi) {
  // Every Windows-1252 character lies in the basic plane, so its UTF-8 form
  // has one to three bytes.
  const std::string utf8 = AnsiToUtf8(ansi);
  size_t out = 0;
  for (size_t i = 0; i < utf8.size() && out < n;) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    size_t len = 1;
    if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = (c & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = (c & 0x1Fu) << 6 | (utf8[i + 1] & 0x3Fu);
      len = 2;
    }
    field[out++] = static_cast<char16_t>(cp);
    i += len;
  }
  for (; out < n; ++out) field[out] = 0;
}

}  // namespace vtx::engine
