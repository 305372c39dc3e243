/*
 * Turns the raw bytes and numbers of stored fields into text for the listings. Names are first
 * converted to UTF-8, and Printable and TextWidth then work on that UTF-8, one byte at a time. The
 * functions keep no state, so they can be called in any order.
 */
#include "tools/vtx-db/record_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/model/address_text.h"
#include "engine/model/ansi_utf8.h"
#include "platform/text/utf8.h"
#include "tools/vtx-db/db_summary.h"
#include "tools/vtx-db/engine_view.h"

namespace vtx::tools {

std::string AnsiFieldText(const char* field, size_t n) {
  return engine::AnsiToUtf8(FieldText(field, n));
}

std::string WideFieldText(const void* field, size_t n) {
  std::u16string units(n, u'\0');
  std::memcpy(units.data(), field, n * sizeof(char16_t));
  // Without a zero unit find returns npos, and the minimum with n then keeps the whole field.
  units.resize(std::min(units.find(u'\0'), n));
  return platform::Utf16ToUtf8(units);
}

std::string Printable(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    // Bytes from 0x80 up pass unchanged, since they belong to multi-byte UTF-8 sequences; a tab
    // (0x09) becomes the four characters \x09.
    if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

size_t TextWidth(const std::string& utf8) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes (binary 10xxxxxx): "é" is stored as C3 A9,
  // and only C3 counts, so its width is 1.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

std::string PackedTimeOrEmpty(uint32_t packed) {
  return packed == 0 ? std::string() : PackedTimeText(packed);
}

std::string PackedTimeOrEmpty(double packed) {
  if (packed == 0) return {};
  // These tests must come before the cast below, because converting a NaN, a negative or a too
  // large double to uint32_t is undefined. 4294967295.0 is the largest value let through; 1.5
  // fails the comparison with its floor.
  if (!std::isfinite(packed) || packed < 0 || packed > 4294967295.0 ||
      packed != std::floor(packed)) {
    return "(not a packed time)";
  }
  return PackedTimeText(static_cast<uint32_t>(packed));
}

}  // namespace vtx::tools
