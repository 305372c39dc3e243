#include "engine/model/ansi_utf8.h"

#include <cstdint>

#include "platform/text/utf8.h"
#include "platform/text/windows_1252.h"

namespace vtx::engine {

char32_t AnsiCharacter(uint8_t byte) {
  const char32_t c = platform::Cp1252ToCodePoint(byte);
  // What the code page leaves undefined comes back as its C1 control.
  return c >= 0x80 && c < 0xA0 ? char32_t{0xFFFD} : c;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (char c : ansi) platform::AppendUtf8(&out, AnsiCharacter(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace vtx::engine
