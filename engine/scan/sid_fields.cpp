#include <cctype>

#include "engine/scan/logged_on_user.h"

namespace vtx::engine {

namespace {

int Digit(char c, int base) {
  int d = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
          : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                         : 99;
  return d < base ? d : -1;
}

// One number at *at: white space, a sign, for base 16 an optional "0x", then
// digits.  False (nothing read) without a digit; a "0x" with no hexadecimal
// digit after it reads as 0, the x taken with it, as the C library does.
bool Number(std::string_view s, size_t* at, int base, uint32_t* out) {
  size_t i = *at;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool minus = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) minus = s[i++] == '-';
  bool digits = false;
  if (base == 16 && i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    i += 2;
    digits = true;
  }
  uint32_t v = 0;
  for (int d; i < s.size() && (d = Digit(s[i], base)) >= 0; ++i, digits = true)
    v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  if (!digits) return false;
  *out = minus ? 0u - v : v;
  *at = i;
  return true;
}

}  // namespace

int ReadSidFields(std::string_view name, uint32_t fields[10]) {
  size_t at = 0;
  if (name.empty() || name[0] != 'S') return 0;
  at = 1;
  int read = 0;
  for (; read < 10; ++read) {
    if (at >= name.size() || name[at] != '-') break;
    ++at;
    if (!Number(name, &at, read == 1 ? 16 : 10, &fields[read])) break;
  }
  return read;
}

}  // namespace vtx::engine
