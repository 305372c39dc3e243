/*
 * Converts Windows-1252 text to UTF-8 one byte at a time: AnsiToUtf8 finds the code point, through
 * the table for 0x80..0x9F and by value otherwise, and AppendUtf8 encodes it.
 */
#include "engine/model/ansi_utf8.h"

#include <cstdint>

namespace vtx::engine {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252.
constexpr char16_t k80To9F[32] = {
    0x20AC,       kReplacement, 0x201A, 0x0192, 0x201E, 0x2026,       0x2020, 0x2021,
    0x02C6,       0x2030,       0x0160, 0x2039, 0x0152, kReplacement, 0x017D, kReplacement,
    kReplacement, 0x2018,       0x2019, 0x201C, 0x201D, 0x2022,       0x2013, 0x2014,
    0x02DC,       0x2122,       0x0161, 0x203A, 0x0153, kReplacement, 0x017E, 0x0178,
};

// Three bytes are enough for a 16-bit value; surrogates are not handled, and the callers' values
// contain none. 0xE9 gives C3 A9, and 0x20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char16_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  // Only a lower bound: bytes from 0x80 on grow to two or three.
  out.reserve(ansi.size());
  for (char c : ansi) {
    auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x80 && byte < 0xA0) {
      AppendUtf8(out, k80To9F[byte - 0x80]);
    } else {
      AppendUtf8(out, byte);
    }
  }
  return out;
}

}  // namespace vtx::engine
