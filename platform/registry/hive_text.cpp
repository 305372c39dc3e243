/*
 * Reads registry text into a Hive and writes a Hive back out as text. Parser goes through the
 * input line by line: a key header sets key_, the value lines below it store into that key, and a
 * hex list may pull in further lines. A fault is thrown as SyntaxError and leaves ParseHiveText as
 * a message with source and line. In the other direction SerializeKey writes the header line,
 * AppendKey walks from parent to child, and AppendValue picks a notation the parser can read back.
 */
#include "platform/registry/hive_text.h"

#include <cstdio>
#include <optional>

#include "platform/text/windows_1252.h"

namespace vtx::platform {
namespace {

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kRootShort = "HKLM";
// Hex lists break after the comma that reaches this column: 76 in our
// REGEDIT4 files, 77 in Version 5.00 files as Windows' registry editor does.
constexpr size_t kHexLineWidth4 = 76;
constexpr size_t kHexLineWidth5 = 77;

// The types whose hex lists are UTF-16LE in a Version 5.00 file and 8-bit
// text in the hive.
bool IsTextType(uint32_t type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Thrown inside the parser only; ParseHiveText turns it into "source:line: ...".
struct SyntaxError {
  std::string message;
};

// Serves one run over one text. The views in text_ and line_ point into the caller's buffer, which
// has to outlive the parser; pos_ is an offset in text_, col_ one in line_.
class Parser {
 public:
  Parser(std::string_view text, HiveTextMode mode, Hive* hive, RegFileForm form)
      : text_(text), mode_(mode), hive_(hive), form_(form) {}

  void Run() {
    std::string_view line;
    bool five = form_ == RegFileForm::kRegedit5;
    // The header has to match in letter case too; blanks and a CR after it are allowed. An empty
    // text also fails here with no line counted, which is why line_no_ is set to 1 for the
    // message.
    if (!NextLine(&line) || TrimRight(line) != (five ? kRegedit5Header : kRegedit4Header)) {
      line_no_ = 1;
      Fail(five ? "not a Version 5.00 file: the first line must be Windows Registry Editor "
                  "Version 5.00"
                : "not a REGEDIT4 file: the first line must be REGEDIT4");
    }
    while (NextLine(&line)) {
      line_ = TrimRight(line);
      col_ = 0;
      SkipBlanks();
      // A comment takes a whole line; a ';' after a value is refused by ExpectLineEnd or HexList.
      if (AtEnd() || Peek() == ';') continue;
      if (Peek() == '[') {
        KeyHeader();
      } else if (Peek() == '"' || Peek() == '@') {
        ValueLine();
      } else {
        Fail("expected a key header '[...]', a value '\"NAME\"=...' or a comment");
      }
    }
  }

  int line_no() const { return line_no_; }

 private:
  static std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
  }

  bool NextLine(std::string_view* line) {
    // A final LF gives no extra empty line: for "a\n" pos_ is 2 after the first line, equal to the
    // size. Without that LF pos_ ends one past the size, hence the >=.
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    *line = text_.substr(pos_, end - pos_);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    pos_ = end + 1;
    ++line_no_;
    if (line->size() > kMaxRegFileLineLength) {
      Fail("line longer than the " + std::to_string(kMaxRegFileLineLength >> 20) +
           " MiB a registry file's line may hold");
    }
    return true;
  }

  [[noreturn]] void Fail(std::string message) { throw SyntaxError{std::move(message)}; }

  bool AtEnd() const { return col_ >= line_.size(); }
  // Does not check the range: AtEnd() must be false before a call.
  char Peek() const { return line_[col_]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++col_;
  }
  bool Consume(char c) {
    if (AtEnd() || Peek() != c) return false;
    ++col_;
    return true;
  }
  void ExpectLineEnd() {
    SkipBlanks();
    if (!AtEnd()) Fail("unexpected text after the value");
  }

  void KeyHeader() {
    if (line_.back() != ']') Fail("missing ']' at the end of the key header");
    // The '[' at col_ and the ']' at the end are two characters, so the length cannot wrap. For
    // "[HKLM\A]" it is 8 - 0 - 2 = 6, giving "HKLM\A".
    std::string_view inner = line_.substr(col_ + 1, line_.size() - col_ - 2);
    bool remove = !inner.empty() && inner.front() == '-';
    if (remove) inner.remove_prefix(1);
    if (remove && mode_ != HiveTextMode::kImport) {
      Fail("deleting a key with '[-...]' is allowed only in an import file");
    }
    std::string_view path = StripRoot(inner);
    if (std::string e = CheckKeyPath(path); !e.empty()) Fail(e);
    if (remove) {
      if (path.empty()) Fail("HKEY_LOCAL_MACHINE itself cannot be deleted");
      hive_->Delete(path);
      // The pointer may lead into the deleted subtree, so it is dropped; value lines then fail
      // until another key header sets it.
      key_ = nullptr;
    } else {
      key_ = &hive_->Create(path);
    }
  }

  std::string_view StripRoot(std::string_view inner) {
    std::string_view rest;
    if (StartsWithNoCase(inner, kRootName)) {
      rest = inner.substr(kRootName.size());
    } else if (StartsWithNoCase(inner, kRootShort)) {
      rest = inner.substr(kRootShort.size());
    } else {
      Fail("key must be below HKEY_LOCAL_MACHINE");
    }
    if (rest.empty()) return rest;
    if (rest.front() != '\\') Fail("key must be below HKEY_LOCAL_MACHINE");
    rest.remove_prefix(1);
    if (rest.empty()) Fail("empty key name");
    return rest;
  }

  // Text between double quotes with the escapes \\ and \"; col_ is on the
  // opening quote.
  std::string QuotedText(const char* what) {
    ++col_;
    std::string out;
    while (true) {
      if (AtEnd()) Fail(std::string("missing closing '\"' of the ") + what);
      char c = line_[col_++];
      if (c == '"') return out;
      // The character after the backslash is consumed here, so an escaped quote does not end the
      // text.
      if (c == '\\') {
        if (AtEnd()) Fail(std::string("missing closing '\"' of the ") + what);
        c = line_[col_++];
        if (c != '\\' && c != '"') {
          Fail(std::string("bad escape '\\") + c + "' in the " + what +
               " (only \\\\ and \\\" are known)");
        }
      }
      out += c;
    }
  }

  void ValueLine() {
    std::string name;
    if (Consume('@')) {
      // The default value has the empty name.
    } else {
      name = QuotedText("value name");
    }
    if (std::string e = CheckValueName(name); !e.empty()) Fail(e);
    SkipBlanks();
    if (!Consume('=')) Fail("expected '=' after value name");
    SkipBlanks();
    if (!key_) Fail("value outside of any key: a key header '[...]' must come first");

    if (Consume('-')) {
      if (mode_ != HiveTextMode::kImport) {
        Fail("deleting a value with '=-' is allowed only in an import file");
      }
      ExpectLineEnd();
      key_->DeleteValue(name);
      return;
    }
    uint32_t type = kRegBinary;
    std::vector<uint8_t> data;
    if (!AtEnd() && Peek() == '"') {
      std::string text = QuotedText("text");
      ExpectLineEnd();
      type = kRegSz;
      data.assign(text.begin(), text.end());
      // The closing NUL is part of the stored data, so "" becomes one zero byte. QuotableText
      // relies on it when writing.
      data.push_back(0);
    } else if (StartsWithNoCase(line_.substr(col_), "dword:")) {
      col_ += 6;
      type = kRegDword;
      uint32_t v = HexNumber(8, "dword value needs 1 to 8 hex digits");
      ExpectLineEnd();
      // Lowest byte first, whatever the host's byte order: dword:00000102 becomes 02 01 00 00.
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    } else if (StartsWithNoCase(line_.substr(col_), "hex")) {
      col_ += 3;
      if (Consume('(')) {
        type = HexNumber(8, "type code in hex(N) needs 1 to 8 hex digits");
        if (!Consume(')')) Fail("expected ')' after the type code in hex(N)");
      }
      if (!Consume(':')) Fail("expected ':' after hex");
      bool utf16 = form_ == RegFileForm::kRegedit5 && IsTextType(type);
      // Twice the bytes in UTF-16LE, so that every stored text comes back.
      data = HexList(utf16 ? 2 * kMaxValueDataSize : kMaxValueDataSize);
      if (utf16) data = TextFromUtf16(name, type, data);
    } else {
      Fail("unknown value data: expected \"text\", dword:, hex: or hex(N):");
    }
    if (std::string e = CheckValueData(data.size()); !e.empty()) Fail(e);
    key_->SetValue(name, type, std::move(data));
  }

  std::vector<uint8_t> TextFromUtf16(const std::string& name, uint32_t type,
                                     const std::vector<uint8_t>& utf16) {
    std::vector<uint8_t> bytes;
    if (std::string e = Utf16leToCp1252(utf16, &bytes); !e.empty()) {
      // Only the types of IsTextType get here, with codes 1, 2 and 7, which look the same in
      // decimal as in the file's hex.
      Fail("the hex(" + std::to_string(type) + ") data of " +
           (name.empty() ? std::string("the default value") : "'" + name + "'") + " holds " + e);
    }
    return bytes;
  }

  uint32_t HexNumber(size_t max_digits, const char* message) {
    uint32_t v = 0;
    size_t n = 0;
    while (!AtEnd() && HexDigit(Peek()) >= 0) {
      // Leading zeros count as digits. With the limit of 8 that both callers pass, the shift below
      // cannot push bits out of the 32-bit number.
      if (++n > max_digits) Fail(message);
      v = v << 4 | static_cast<uint32_t>(HexDigit(line_[col_++]));
    }
    if (n == 0) Fail(message);
    return v;
  }

  // Bytes "01,ab,..." to the end of the line; "\" at the end of a line
  // continues the list on the next one.
  std::vector<uint8_t> HexList(size_t max_bytes) {
    // The state lives on across continued lines. The list may end in kStart, so hex: alone is an
    // empty value, and in kAfterByte. After a comma a byte must follow, so "01," is refused, also
    // when a backslash and an empty line come after it.
    enum class State { kStart, kAfterByte, kAfterComma } state = State::kStart;
    std::vector<uint8_t> out;
    while (true) {
      SkipBlanks();
      if (AtEnd()) {
        if (state == State::kAfterComma) Fail("expected a hex byte after ','");
        return out;
      }
      if (Peek() == '\\') {
        ++col_;
        SkipBlanks();
        if (!AtEnd()) Fail("unexpected text after '\\' in a hex list");
        std::string_view next;
        if (!NextLine(&next)) Fail("hex list continues past the end of the file");
        // Moves the parser itself on, so Run resumes after the whole list and messages carry the
        // number of the continued line.
        line_ = TrimRight(next);
        col_ = 0;
        continue;
      }
      if (state == State::kAfterByte) {
        if (!Consume(',')) Fail("expected ',' between hex bytes");
        state = State::kAfterComma;
        continue;
      }
      int hi = HexDigit(Peek());
      if (hi < 0) Fail("bad hex byte: expected two hex digits");
      ++col_;
      // One digit alone is a byte as well: "a,1f" gives 0a 1f.
      int lo = AtEnd() ? -1 : HexDigit(Peek());
      if (lo >= 0) ++col_;
      out.push_back(static_cast<uint8_t>(lo < 0 ? hi : hi * 16 + lo));
      // Tested at each byte, since continued lines let a list outgrow the line limit.
      if (out.size() > max_bytes) Fail(CheckValueData(kMaxValueDataSize + 1));
      state = State::kAfterByte;
    }
  }

  std::string_view text_;
  HiveTextMode mode_;
  Hive* hive_;
  size_t pos_ = 0;
  int line_no_ = 0;
  std::string_view line_;
  size_t col_ = 0;
  HiveKey* key_ = nullptr;
  RegFileForm form_;
};

std::string Escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The text of a REG_SZ when it can stand between quotes: NUL-terminated, with
// no NUL, CR or LF inside.
std::optional<std::string_view> QuotableText(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
  // The length is given because the set starts with a NUL; without it the view would be empty and
  // nothing would be found.
  if (text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  return text;
}

void AppendValue(const HiveValue& v, RegFileForm form, std::string* out) {
  std::string line = v.name.empty() ? "@=" : Escaped(v.name) + "=";
  char buf[32];
  // Quotes and dword: are used when they give back the exact bytes. Otherwise the value goes out
  // as hex: a REG_SZ with a line break as hex(1):, a REG_DWORD of 3 bytes as hex(4):.
  if (v.type == kRegSz && QuotableText(v.data)) {
    line += Escaped(*QuotableText(v.data));
  } else if (v.type == kRegDword && v.data.size() == 4) {
    uint32_t n = static_cast<uint32_t>(v.data[0]) | static_cast<uint32_t>(v.data[1]) << 8 |
                 static_cast<uint32_t>(v.data[2]) << 16 | static_cast<uint32_t>(v.data[3]) << 24;
    std::snprintf(buf, sizeof buf, "dword:%08x", n);
    line += buf;
  } else {
    if (v.type == kRegBinary) {
      line += "hex:";
    } else {
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      line += buf;
    }
    bool five = form == RegFileForm::kRegedit5;
    const std::vector<uint8_t>& data =
        five && IsTextType(v.type) ? Cp1252ToUtf16le(v.data) : v.data;
    size_t line_width = five ? kHexLineWidth5 : kHexLineWidth4;
    // Counts the characters of the line, name included. A continued line starts at 2 and grows by
    // 3 a byte, so it breaks after 25 bytes, at 77, in both forms. The forms differ on a first
    // line such as "ABC"=hex: with its 10 characters: 22 bytes reach 76, where REGEDIT4 breaks and
    // Version 5.00 takes one more byte.
    size_t width = line.size();
    for (size_t i = 0; i < data.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%02x", data[i]);
      line += buf;
      width += 2;
      // No comma after the last byte: HexList would refuse it.
      if (i + 1 == data.size()) break;
      line += ',';
      ++width;
      if (width >= line_width) {
        line += "\\\n  ";
        width = 2;
      }
    }
  }
  *out += line;
  *out += '\n';
}

void AppendKey(const HiveKey& key, const std::string& path, RegFileForm form, std::string* out) {
  std::vector<const HiveValue*> values = key.Values();
  // The root is implied; it gets a header only when it holds values.
  if (!path.empty() || !values.empty()) {
    *out += "[";
    *out += kRootName;
    if (!path.empty()) *out += "\\" + path;
    *out += "]\n";
    for (const HiveValue* v : values) AppendValue(*v, form, out);
    *out += "\n";
  }
  for (const HiveKey* child : key.Children()) {
    AppendKey(*child, path.empty() ? child->name() : path + "\\" + child->name(), form, out);
  }
}

}  // namespace

std::string ParseHiveText(std::string_view text, std::string_view source, HiveTextMode mode,
                          Hive* hive, RegFileForm form) {
  // Built outside the try block so that the handlers can still ask it for the line.
  Parser parser(text, mode, hive, form);
  try {
    parser.Run();
  } catch (const SyntaxError& e) {
    return std::string(source) + ":" + std::to_string(parser.line_no()) + ": " + e.message;
  } catch (const RegistryError& e) {
    // The parser checks names and sizes first; this is a safety net only.
    return std::string(source) + ":" + std::to_string(parser.line_no()) + ": " + e.what();
  }
  return "";
}

std::string SerializeHive(const Hive& hive) {
  return SerializeKey(hive, "");
}

std::string SerializeKey(const Hive& hive, std::string_view path, RegFileForm form) {
  const HiveKey* key = hive.Find(path);
  if (!key) throw RegistryError("key '" + std::string(path) + "' does not exist");
  std::string out(form == RegFileForm::kRegedit5 ? kRegedit5Header : kRegedit4Header);
  out += "\n\n";
  // Headers take their spelling from StoredPath, not from the path the caller passed.
  AppendKey(*key, hive.StoredPath(path), form, &out);
  return out;
}

}  // namespace vtx::platform
