#include "engine/model/wide_text.h"

#include <cstdint>

#include "engine/model/ansi_utf8.h"

namespace vtx::engine {

void SetWideText(char16_t* field, size_t n, std::string_view ansi) {
  // Every Windows-1252 character lies in the basic plane: one unit each.
  size_t out = 0;
  for (; out < n && out < ansi.size(); ++out) {
    field[out] = static_cast<char16_t>(AnsiCharacter(static_cast<uint8_t>(ansi[out])));
  }
  for (; out < n; ++out) field[out] = 0;
}

}  // namespace vtx::engine
