// The text of a mail: Windows-1252 to UTF-8, and header texts as MIME
// encoded-words.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/ansi_utf8.h"
#include "engine/mail/header_words.h"

namespace vtx::engine {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// glibc's own converter, for the bytes the code page defines.
std::string IconvFrom1252(uint8_t byte) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  // The "?" makes a missing converter show up as a mismatch for every defined byte but the
  // question mark itself.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* in_at = in;
  char* out_at = out;
  size_t in_left = 1, out_left = sizeof out;
  size_t rc = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  return rc == static_cast<size_t>(-1) ? "" : std::string(out, out_at);
}

TEST(AnsiToUtf8, EveryByteAsTheCodePageDefinesIt) {
  // Windows-1252 assigns no character to these five bytes, so they are compared with the
  // replacement character and not with iconv.
  const uint8_t undefined[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    const std::string got = AnsiToUtf8(std::string(1, static_cast<char>(byte)));
    if (std::find(std::begin(undefined), std::end(undefined), byte) != std::end(undefined)) {
      EXPECT_EQ(got, kReplacement) << "byte " << b;
    } else {
      EXPECT_EQ(got, IconvFrom1252(byte)) << "byte " << b;
    }
  }
  EXPECT_EQ(AnsiToUtf8("Ger\xE4t ausgefallen \x96 5 \x80"),
            "Ger\xC3\xA4t ausgefallen \xE2\x80\x93 5 \xE2\x82\xAC");
  // The length is given because a plain literal would end at the NUL, which must pass through like
  // other bytes.
  EXPECT_EQ(AnsiToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// --- encoded-words -------------------------------------------------------

std::string Base64Decode(std::string_view text) {
  // Gathers six bits per digit and writes three bytes after every fourth one. Decoding stops at
  // the first "=", and a character outside the alphabet returns a marker text.
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t v = kDigits.find(c);
    if (v == std::string::npos) return "<bad base64>";
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // Leftover digits carry spare low bits: three digits hold 18 bits for two bytes, two hold 12
  // bits for one. For "QQ==" bits is 16 * 64 + 16 = 1040, and 1040 >> 4 is 65, the letter A.
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (count == 2) {
    out += static_cast<char>(bits >> 4);
  }
  return out;
}

bool IsWholeUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto lead = static_cast<uint8_t>(bytes[i]);
    size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // A length of zero means a continuation byte where a character should start; running past the
    // end means a character that was cut off.
    if (n == 0 || i + n > bytes.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

struct Decoded {
  std::string text;
  std::vector<std::string> lines;  // as written, "used" columns counted in the first
  bool words_ok = true;            // every word well formed, whole characters, <= 75
};

// Splits a header value at its folds, checks each encoded-word and joins
// what they carry.
Decoded DecodeValue(const std::string& value, size_t used) {
  Decoded d;
  size_t start = 0;
  while (true) {
    size_t fold = value.find("\r\n", start);
    d.lines.push_back(value.substr(start, fold == std::string::npos ? fold : fold - start));
    if (fold == std::string::npos) break;
    start = fold + 2;
  }
  // Pads the first line by the width of the field name, so that its size can be compared with the
  // line limit directly. The padding is taken off again before the word is checked.
  d.lines.front().insert(0, std::string(used, 'x'));
  for (size_t i = 0; i < d.lines.size(); ++i) {
    std::string_view line = d.lines[i];
    if (i == 0) line.remove_prefix(used);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty()) continue;
    const std::string_view start_tag = "=?UTF-8?B?";
    // Ten characters open a word and two close it. The check for 12 rejects "=?UTF-8?B?=", whose
    // last "?" would count for both ends, and keeps size() - 12 below from wrapping around.
    if (line.substr(0, start_tag.size()) != start_tag || line.size() < 12 ||
        line.substr(line.size() - 2) != "?=" || line.size() > kMaxEncodedWord) {
      d.words_ok = false;
      continue;
    }
    std::string bytes = Base64Decode(line.substr(10, line.size() - 12));
    // Each word is checked on its own, so a character split between two words fails even though
    // the joined text would be right.
    if (!IsWholeUtf8(bytes)) d.words_ok = false;
    d.text += bytes;
  }
  return d;
}

TEST(EncodeHeaderText, PlainAsciiStaysAsItIs) {
  const std::string long_ascii(300, 'a');
  for (const std::string& text : {std::string("[Quillmarch Light] Response message"),
                                  std::string("tab\tinside"), long_ascii, std::string()}) {
    EXPECT_EQ(EncodeHeaderText(text, 9), text);
  }
}

TEST(EncodeHeaderText, WordsCarryWholeCharactersWithinTheLineLimits) {
  struct Case {
    std::string text;
    size_t used;
    size_t min_lines;
  };
  std::string euros, mixed;
  for (int i = 0; i < 40; ++i) euros += "\xE2\x82\xAC";               // 3 bytes each
  for (int i = 0; i < 30; ++i) mixed += "a\xC3\xA4\xF0\x9F\x98\x80";  // 1, 2 and 4 bytes
  // A word of 75 characters holds 60 base64 digits, or 45 bytes. The 120 bytes of euros thus need
  // at least three words and the 210 of mixed at least five, plus an empty first line when 74
  // columns are used. Plain ASCII is encoded too when it looks like an encoded-word or holds a
  // control character such as the bell.
  const Case cases[] = {
      {"Ger\xC3\xA4t ausgefallen \xE2\x80\x93 5 \xE2\x82\xAC", 9, 1},
      {euros, 9, 3},
      {mixed, 9, 5},
      {mixed, 74, 6},  // no room for a word on the first line
      {"looks =?UTF-8?B?QQ==?= encoded", 9, 1},
      {"bell\x07", 10, 1},
  };
  for (const Case& c : cases) {
    const std::string value = EncodeHeaderText(c.text, c.used);
    for (char ch : value) {
      EXPECT_TRUE((ch >= 0x20 && ch < 0x7F) || ch == '\r' || ch == '\n') << value;
    }
    Decoded d = DecodeValue(value, c.used);
    EXPECT_TRUE(d.words_ok) << value;
    EXPECT_EQ(d.text, c.text) << value;
    EXPECT_GE(d.lines.size(), c.min_lines) << value;
    for (size_t i = 0; i < d.lines.size(); ++i) {
      EXPECT_LE(d.lines[i].size(), kMaxEncodedLine) << value;
      if (i > 0) {
        EXPECT_EQ(d.lines[i].front(), ' ') << value;
      }
    }
  }
}

TEST(EncodeMailbox, AddressFollowsTheNameOrGetsALineOfItsOwn) {
  EXPECT_EQ(EncodeMailbox("Quillmarch Light", "engine@example.org", 6),
            "Quillmarch Light <engine@example.org>");
  const std::string short_name = EncodeMailbox("J\xC3\xB6rg", "j@example.org", 6);
  EXPECT_EQ(short_name, "=?UTF-8?B?SsO2cmc=?= <j@example.org>");
  const std::string long_address(60, 'x');
  // 6 columns, a word of 20 characters, a space and the 74 characters of the bracketed address
  // make 101, too many for one line, so the address moves to the next.
  const std::string folded = EncodeMailbox("J\xC3\xB6rg", long_address + "@example.org", 6);
  EXPECT_EQ(folded, "=?UTF-8?B?SsO2cmc=?=\r\n <" + long_address + "@example.org>");
}

}  // namespace
}  // namespace vtx::engine
