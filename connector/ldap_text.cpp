/*
 * Converts text in both directions while keeping the result format unambiguous. AppendField
 * decodes one character at a time, passes it through Clean and appends it as UTF-16 until the
 * field is full. AsciiFromUtf16 accepts only terminated ASCII input, and MallocCopy produces a
 * buffer that the caller releases with free.
 */
#include "connector/ldap_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/text/utf8.h"

namespace vtx::connector {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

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
    const char32_t cp = Clean(platform::NextUtf8Char(value, &pos));
    if (cp >= 0x10000) {
      if (units + 2 > kMaxFieldUnits) break;
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00. Both units are checked for
      // room together, so a pair is never halved.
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
  // No NUL within limit units counts as failure, though *out already holds the characters read.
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
