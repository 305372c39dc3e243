#include "connector/ldap_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vtx::connector {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at value[*pos] and moves *pos past it.  A byte that
// does not start a well-formed sequence (overlong forms, surrogates, values
// above U+10FFFF, a sequence cut short) gives U+FFFD and moves past the
// longest valid beginning, at least one byte.
char32_t Next(std::string_view value, size_t* pos) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(value[i]); };
  const uint8_t b0 = byte(*pos);
  ++*pos;
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    if (*pos >= value.size()) return kReplacement;
    const uint8_t b = byte(*pos);
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++*pos;
  }
  return cp;
}

char32_t Clean(char32_t cp) {
  switch (cp) {
    case U'[':
      return U'(';
    case U']':
      return U')';
    case U'|':
      return 0x00A6;
    case 0:
      return kReplacement;
    default:
      return cp;
  }
}

}  // namespace

void AppendField(std::string_view value, std::u16string* out) {
  size_t units = 0, pos = 0;
  while (pos < value.size()) {
    const char32_t cp = Clean(Next(value, &pos));
    if (cp >= 0x10000) {
      if (units + 2 > kMaxFieldUnits) break;
      const char32_t v = cp - 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      units += 2;
    } else {
      if (units + 1 > kMaxFieldUnits) break;
      out->push_back(static_cast<char16_t>(cp));
      ++units;
    }
  }
}

bool AsciiFromUtf16(const char16_t* text, size_t limit, std::string* out) {
  out->clear();
  if (text == nullptr) return false;
  for (size_t i = 0; i < limit; ++i) {
    if (text[i] == 0) return true;
    if (text[i] >= 0x80) return false;
    out->push_back(static_cast<char>(text[i]));
  }
  return false;
}

char16_t* MallocCopy(const std::u16string& text) {
  auto* p = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (p == nullptr) return nullptr;
  std::memcpy(p, text.data(), text.size() * sizeof(char16_t));
  p[text.size()] = 0;
  return p;
}

}  // namespace vtx::connector
