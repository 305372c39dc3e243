#include "engine/mail/header_words.h"

#include <cstdint>

namespace vtx::engine {
namespace {

constexpr std::string_view kWordStart = "=?UTF-8?B?";
constexpr std::string_view kWordEnd = "?=";
constexpr std::string_view kFold = "\r\n ";

bool NeedsEncoding(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x7F || (byte < 0x20 && byte != '\t')) return true;
  }
  return text.find("=?") != std::string_view::npos;
}

// Bytes of the character that starts with `lead`; a byte that starts no
// character counts as one.
size_t CharLength(uint8_t lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += rest == 2 ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
}

// The most text bytes an encoded-word of at most `room` characters carries.
size_t PayloadFor(size_t room) {
  size_t overhead = kWordStart.size() + kWordEnd.size();
  return room > overhead ? (room - overhead) / 4 * 3 : 0;
}

// Length of the last line of a header value whose first line had `used`
// characters before it.
size_t LastLineLength(std::string_view value, size_t used) {
  size_t fold = value.rfind("\r\n");
  return fold == std::string_view::npos ? used + value.size() : value.size() - fold - 2;
}

}  // namespace

std::string EncodeHeaderText(std::string_view utf8, size_t used) {
  if (!NeedsEncoding(utf8)) return std::string(utf8);
  // The widest character (4 bytes) must fit into the first word, else the
  // words start on the next line.
  std::string out;
  size_t room = used < kMaxEncodedLine ? kMaxEncodedLine - used : 0;
  if (room > kMaxEncodedWord) room = kMaxEncodedWord;
  if (PayloadFor(room) < 4) {
    out += kFold;
    room = kMaxEncodedLine - 1;
  }
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t payload = PayloadFor(room);
    size_t end = at;
    while (end < utf8.size()) {
      size_t next = end + CharLength(static_cast<uint8_t>(utf8[end]));
      if (next > utf8.size()) next = utf8.size();  // a cut-off character ends the text
      if (next - at > payload) break;
      end = next;
    }
    if (at != 0) out += kFold;
    out += kWordStart;
    AppendBase64(out, utf8.substr(at, end - at));
    out += kWordEnd;
    at = end;
    room = kMaxEncodedLine - 1;  // the folded lines start with a space
  }
  return out;
}

std::string EncodeMailbox(std::string_view display_utf8, std::string_view address, size_t used) {
  std::string out = EncodeHeaderText(display_utf8, used);
  const std::string angle = "<" + std::string(address) + ">";
  if (NeedsEncoding(display_utf8) &&
      LastLineLength(out, used) + 1 + angle.size() > kMaxEncodedLine) {
    out += kFold;
  } else {
    out += ' ';
  }
  return out + angle;
}

}  // namespace vtx::engine
