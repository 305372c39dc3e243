#include "tools/vtx-db/record_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/model/address_text.h"
#include "engine/model/ansi_utf8.h"
#include "tools/vtx-db/db_summary.h"
#include "tools/vtx-db/engine_view.h"

namespace vtx::tools {

std::string AnsiFieldText(const char* field, size_t n) {
  return engine::AnsiToUtf8(FieldText(field, n));
}

namespace {

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string WideFieldText(const void* field, size_t n) {
  std::vector<char16_t> units(n);
  std::memcpy(units.data(), field, n * sizeof(char16_t));
  std::string out;
  for (size_t i = 0; i < n && units[i] != 0; ++i) {
    const char16_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(&out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendUtf8(&out, 0xFFFD);
    } else {
      AppendUtf8(&out, c);
    }
  }
  return out;
}

std::string Printable(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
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
  if (!std::isfinite(packed) || packed < 0 || packed > 4294967295.0 ||
      packed != std::floor(packed)) {
    return "(not a packed time)";
  }
  return PackedTimeText(static_cast<uint32_t>(packed));
}

}  // namespace vtx::tools
