/*
 * Folds and trims 8-bit text byte by byte through a fixed Windows-1252 mapping, independent of the
 * process locale.
 */
#include "engine/model/ansi_text.h"

namespace vtx::engine {

char AnsiLowerChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Capitals lie 0x20 below their small letters: 0xC4 becomes 0xE4. 0xD7 is no letter and stays.
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
    u += 0x20;
  else if (u == 0x8A || u == 0x8C || u == 0x8E)
    u += 0x10;  // S, OE, Z with caron/ligature
  else if (u == 0x9F)
    u = 0xFF;  // Y with diaeresis
  return static_cast<char>(u);
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so texts of different length can't match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AnsiLowerChar(a[i]) != AnsiLowerChar(b[i])) return false;
  }
  return true;
}

std::string AnsiLowerText(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AnsiLowerChar(c);
  return lower;
}

std::string_view TrimText(std::string_view text) {
  // Without the cast, accented letters would be negative where char is signed and be trimmed as
  // blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace vtx::engine
