// Windows-1252, the 8-bit code page that the hive's texts are kept in, and
// its conversions to and from UTF-16LE, the form of texts in a registry file
// of Version 5.00.
//
// The five bytes that Windows-1252 leaves undefined (0x81, 0x8d, 0x8f, 0x90,
// 0x9d) map to the control characters of the same number, as Windows' own
// conversion does.  So every byte has exactly one character and back: any
// stored text survives a trip through UTF-16 unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::platform {

char32_t Cp1252ToCodePoint(uint8_t byte);
// The byte for a character, or -1 when Windows-1252 cannot hold it.
int Cp1252FromCodePoint(char32_t c);

// UTF-8 as Windows-1252: a character the code page cannot hold, and each
// byte that is not well-formed UTF-8, becomes unmappable.
std::string Utf8ToCp1252(std::string_view utf8, char unmappable = '?');

// Each byte as one UTF-16LE unit (two bytes).
std::vector<uint8_t> Cp1252ToUtf16le(const std::vector<uint8_t>& bytes);
// The reverse; an empty text on success, otherwise what is wrong (an odd
// number of bytes, a surrogate alone, a character outside Windows-1252).
std::string Utf16leToCp1252(const std::vector<uint8_t>& utf16, std::vector<uint8_t>* bytes);

// The character of UTF-16LE that starts at byte *pos (one unit or a
// surrogate pair), *pos moved past it; a surrogate without its pair comes
// back as itself (IsSurrogate tells).  Needs two bytes at *pos.
char32_t NextUtf16leChar(std::string_view utf16, size_t* pos);
bool IsSurrogate(char32_t c);

// "U+20AC" for messages.
std::string CodePointName(char32_t c);

}  // namespace vtx::platform
