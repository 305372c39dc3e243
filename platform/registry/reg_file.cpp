#include "platform/registry/reg_file.h"

#include "platform/registry/hive_text.h"
#include "platform/text/windows_1252.h"

namespace vtx::platform {
namespace {

constexpr std::string_view kUtf16leBom = "\xff\xfe";
constexpr std::string_view kUtf16beBom = "\xfe\xff";
constexpr std::string_view kUtf8Bom = "\xef\xbb\xbf";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Turns the characters of a Version 5.00 file into the 8-bit text that the
// parser reads, counting lines for the messages.
class Decoder {
 public:
  explicit Decoder(std::string_view source) : source_(source) {}

  // UTF-16LE after its byte-order mark; false with error() set on a fault.
  bool FromUtf16le(std::string_view in) {
    for (size_t pos = 0; pos < in.size();) {
      if (pos + 1 == in.size()) {
        return Fail("the file ends in half a UTF-16 character (an odd number of bytes)");
      }
      char32_t c = NextUtf16leChar(in, &pos);
      if (IsSurrogate(c)) {
        return Fail(c < 0xdc00 ? "a UTF-16 high surrogate without its pair"
                               : "a UTF-16 low surrogate without its pair");
      }
      if (!Put(c)) return false;
    }
    return true;
  }

  // UTF-8, with any byte-order mark already removed.
  bool FromUtf8(std::string_view in) {
    for (size_t i = 0; i < in.size();) {
      auto b = static_cast<uint8_t>(in[i]);
      size_t n = b < 0x80             ? 1
                 : (b & 0xe0) == 0xc0 ? 2
                 : (b & 0xf0) == 0xe0 ? 3
                 : (b & 0xf8) == 0xf0 ? 4
                                      : 0;
      char32_t c = n == 1 ? b : n == 2 ? b & 0x1f : n == 3 ? b & 0x0f : b & 0x07;
      bool ok = n != 0 && i + n <= in.size();
      for (size_t k = 1; ok && k < n; ++k) {
        auto cont = static_cast<uint8_t>(in[i + k]);
        ok = (cont & 0xc0) == 0x80;
        c = c << 6 | (cont & 0x3f);
      }
      // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
      constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (!ok || c < kMin[n] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) {
        return Fail("bytes that are not UTF-8");
      }
      if (!Put(c)) return false;
      i += n;
    }
    return true;
  }

  // The 8-bit text, in Windows-1252.
  const std::string& text() const { return out_; }
  const std::string& error() const { return error_; }

 private:
  // One character becomes one byte, so the parser's line lengths and
  // numbers are the file's.
  bool Put(char32_t c) {
    int b = Cp1252FromCodePoint(c);
    if (b < 0) {
      return Fail("the character " + CodePointName(c) +
                  ", which the hive's code page Windows-1252 cannot hold; nothing is imported");
    }
    if (c == '\n') ++line_;
    out_ += static_cast<char>(b);
    return true;
  }

  bool Fail(const std::string& what) {
    error_ = std::string(source_) + ":" + std::to_string(line_) + ": " + what;
    return false;
  }

  std::string_view source_;
  std::string out_;
  std::string error_;
  size_t line_ = 1;
};

}  // namespace

std::string ParseRegFile(std::string_view bytes, std::string_view source, Hive* hive) {
  Decoder decoder(source);
  bool decoded = false;
  if (StartsWith(bytes, kUtf16leBom)) {
    decoded = decoder.FromUtf16le(bytes.substr(kUtf16leBom.size()));
  } else if (StartsWith(bytes, kUtf16beBom)) {
    return std::string(source) +
           ":1: a UTF-16 big-endian file; registry files are UTF-16LE (little-endian)";
  } else if (StartsWith(bytes, kUtf8Bom)) {
    decoded = decoder.FromUtf8(bytes.substr(kUtf8Bom.size()));
  } else if (StartsWith(bytes, kRegedit5Header)) {
    decoded = decoder.FromUtf8(bytes);
  } else if (bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0) {
    return std::string(source) +
           ":1: UTF-16 text without a byte-order mark; save the file with one (FF FE)";
  } else {
    // REGEDIT4: the hive's own 8-bit text, read as it is.
    return ParseHiveText(bytes, source, HiveTextMode::kImport, hive);
  }
  if (!decoded) return decoder.error();
  return ParseHiveText(decoder.text(), source, HiveTextMode::kImport, hive, RegFileForm::kRegedit5);
}

std::string SerializeKeyRegedit5(const Hive& hive, std::string_view path) {
  std::string text = SerializeKey(hive, path, RegFileForm::kRegedit5);
  std::string out(kUtf16leBom);
  out.reserve(2 + 2 * text.size() + text.size() / 16);
  for (char c : text) {
    // No text the writer quotes holds a CR or LF, so every LF ends a line.
    if (c == '\n') out.append("\r\0", 2);
    char32_t u = Cp1252ToCodePoint(static_cast<uint8_t>(c));
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

}  // namespace vtx::platform
