#include "platform/text/windows_1252.h"

#include <cstdio>

#include "platform/text/utf8.h"

namespace vtx::platform {
namespace {

// 0x80 to 0x9f; the rest of the code page is Latin-1, byte for character.
constexpr char16_t kHigh[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

bool IsHighSurrogate(char32_t u) {
  return u >= 0xd800 && u <= 0xdbff;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xdc00 && u <= 0xdfff;
}

}  // namespace

char32_t Cp1252ToCodePoint(uint8_t byte) {
  return byte >= 0x80 && byte <= 0x9f ? kHigh[byte - 0x80] : byte;
}

int Cp1252FromCodePoint(char32_t c) {
  if (c < 0x80 || (c >= 0xa0 && c <= 0xff)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) return 0x80 + i;
  }
  return -1;
}

std::string Utf8ToCp1252(std::string_view utf8, char unmappable) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const int byte = Cp1252FromCodePoint(NextUtf8Char(utf8, &pos));
    out += byte < 0 ? unmappable : static_cast<char>(byte);
  }
  return out;
}

std::vector<uint8_t> Cp1252ToUtf16le(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    char32_t c = Cp1252ToCodePoint(b);
    out.push_back(static_cast<uint8_t>(c & 0xff));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

std::string Utf16leToCp1252(const std::vector<uint8_t>& utf16, std::vector<uint8_t>* bytes) {
  if (utf16.size() % 2 != 0) {
    return "UTF-16LE data of an odd number of bytes (" + std::to_string(utf16.size()) + ")";
  }
  bytes->clear();
  bytes->reserve(utf16.size() / 2);
  std::string_view in(reinterpret_cast<const char*>(utf16.data()), utf16.size());
  for (size_t pos = 0; pos < in.size();) {
    char32_t u = NextUtf16leChar(in, &pos);
    if (IsSurrogate(u)) {
      return "UTF-16LE data with an unpaired surrogate " + CodePointName(u);
    }
    int b = Cp1252FromCodePoint(u);
    if (b < 0) {
      return "the character " + CodePointName(u) + ", which Windows-1252 cannot hold";
    }
    bytes->push_back(static_cast<uint8_t>(b));
  }
  return "";
}

char32_t NextUtf16leChar(std::string_view utf16, size_t* pos) {
  auto unit = [&](size_t i) {
    return static_cast<char32_t>(static_cast<uint8_t>(utf16[i]) | static_cast<uint8_t>(utf16[i + 1])
                                                                      << 8);
  };
  char32_t u = unit(*pos);
  *pos += 2;
  if (IsHighSurrogate(u) && *pos + 1 < utf16.size() && IsLowSurrogate(unit(*pos))) {
    u = 0x10000 + ((u - 0xd800) << 10) + (unit(*pos) - 0xdc00);
    *pos += 2;
  }
  return u;
}

bool IsSurrogate(char32_t c) {
  return IsHighSurrogate(c) || IsLowSurrogate(c);
}

std::string CodePointName(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

}  // namespace vtx::platform
