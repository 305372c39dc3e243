// The engine's 8-bit ANSI text (Windows-1252, the Western European code
// page) as UTF-8, for what leaves the engine in a UTF-8 envelope: a
// notification mail, the inspection tools' output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vtx::engine {

// Each byte becomes its Windows-1252 character in UTF-8: 0x00..0x7F stay as
// they are, 0x80..0x9F are the typographic characters of the code page
// (0x80 the euro sign, 0x96 the en dash, ...), 0xA0..0xFF are U+00A0..U+00FF.
// The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) become U+FFFD: their C1 code points would be invisible, and two of
// them (DCS, OSC) start control strings in terminals that show mail.
std::string AnsiToUtf8(std::string_view ansi);

// The character of one byte, as AnsiToUtf8 converts it.
char32_t AnsiCharacter(uint8_t byte);

}  // namespace vtx::engine
