// The REGEDIT4 text form of the hive: what the writer produces, what the
// parser accepts, and the errors it reports for broken input.
#include "platform/registry/hive_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vtx::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Copies the bytes with the view's own length, so NULs inside the data survive. Data holding a NUL
// needs an explicit length: string_view("abc\0", 4) gives 61 62 63 00, while a plain literal would
// stop before the NUL.
std::vector<uint8_t> B(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Parses into a fresh hive and reports a parse error as a non-fatal failure. The hive is returned
// even then, so a caller goes on with whatever the parser left in it.
Hive MustParse(std::string_view text, HiveTextMode mode = HiveTextMode::kHive) {
  Hive hive;
  std::string error = ParseHiveText(text, "t.reg", mode, &hive);
  EXPECT_EQ(error, "");
  return hive;
}

// One value and its text form. The label also becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores.
struct TypeCase {
  const char* label;
  uint32_t type;
  std::vector<uint8_t> data;
  const char* line;  // the value line the writer must produce
};

class HiveTypeRoundTrip : public ::testing::TestWithParam<TypeCase> {};

TEST_P(HiveTypeRoundTrip, WritesTheExpectedLineAndParsesBackEqual) {
  const TypeCase& c = GetParam();
  Hive hive;
  hive.Create("Software\\T").SetValue("V", c.type, c.data);
  std::string text = SerializeHive(hive);
  // The newlines on both sides make this a whole-line match. Without them the expected "hex(1):61"
  // would also be found in a wrongly written "hex(1):61,00".
  EXPECT_THAT(text, HasSubstr(std::string("\n") + c.line + "\n"));

  Hive back = MustParse(text);
  EXPECT_TRUE(back == hive) << text;
  const HiveValue* v = back.Find("Software\\T")->FindValue("V");
  ASSERT_NE(v, nullptr);
  // Type and bytes are checked on their own as well, so the round trip does not rest on the hive's
  // == alone.
  EXPECT_EQ(v->type, c.type);
  EXPECT_EQ(v->data, c.data);
}

// Bytes 0, 1, 2 and so on; the cast would wrap to 0 after 255. The rising values make a lost,
// doubled or swapped byte visible where a long list is split over lines.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

// The short forms are used just where they lose nothing. Text is quoted if its one NUL is at the
// end and it has no line break; otherwise its bytes go out as hex(1). A dword needs exactly 4
// bytes, lowest first, so 1e 00 00 00 becomes 0000001e, while 2 bytes become hex(4). In
// binary_long the first line takes 23 bytes: 8 characters of name and prefix, 69 of digits and
// commas, then the backslash. The other 17 bytes follow on a line indented by two spaces.
INSTANTIATE_TEST_SUITE_P(
    EveryType, HiveTypeRoundTrip,
    ::testing::Values(
        TypeCase{"sz", kRegSz, B(std::string_view("abc\0", 4)), "\"V\"=\"abc\""},
        TypeCase{"sz_escapes", kRegSz, B(std::string_view("a\\b\"c\0", 6)),
                 "\"V\"=\"a\\\\b\\\"c\""},
        TypeCase{"sz_ansi", kRegSz, {'c', 0xe9, 0xff, 0}, "\"V\"=\"c\xe9\xff\""},
        TypeCase{"sz_line_break", kRegSz, {'a', '\r', '\n', 0}, "\"V\"=hex(1):61,0d,0a,00"},
        TypeCase{"sz_inner_nul", kRegSz, {'a', 0, 'b', 0}, "\"V\"=hex(1):61,00,62,00"},
        TypeCase{"sz_without_nul", kRegSz, {'a'}, "\"V\"=hex(1):61"},
        TypeCase{"sz_empty_data", kRegSz, {}, "\"V\"=hex(1):"},
        TypeCase{"expand_sz", kRegExpandSz, B(std::string_view("%P%\0", 4)),
                 "\"V\"=hex(2):25,50,25,00"},
        TypeCase{"dword", kRegDword, {0x1e, 0, 0, 0}, "\"V\"=dword:0000001e"},
        TypeCase{"dword_all_bits", kRegDword, {0xff, 0xff, 0xff, 0xff}, "\"V\"=dword:ffffffff"},
        TypeCase{"dword_short", kRegDword, {1, 2}, "\"V\"=hex(4):01,02"},
        TypeCase{"binary", kRegBinary, {0x01, 0xab}, "\"V\"=hex:01,ab"},
        TypeCase{"binary_empty", kRegBinary, {}, "\"V\"=hex:"},
        TypeCase{
            "binary_long", kRegBinary, Counting(40),
            "\"V\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
            "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27"},
        TypeCase{"none", kRegNone, {7}, "\"V\"=hex(0):07"},
        TypeCase{"multi_sz", 7, {'a', 0, 0}, "\"V\"=hex(7):61,00,00"},
        TypeCase{"unknown_type", 0xffffffffu, {1}, "\"V\"=hex(ffffffff):01"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(HiveText, WritesTheDefaultValueAsAtAndEscapesNames) {
  Hive hive;
  HiveKey& k = hive.Create("A");
  k.SetValue("", kRegSz, B(std::string_view("d\0", 2)));
  k.SetValue("q\"\\", kRegDword, {1, 0, 0, 0});
  EXPECT_EQ(SerializeHive(hive),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n@=\"d\"\n\"q\\\"\\\\\"=dword:00000001\n\n");
  EXPECT_TRUE(MustParse(SerializeHive(hive)) == hive);
}

// The parser is looser than the writer: it takes CRLF, comments, the short root name, blanks
// around tokens, upper-case type words, numbers without leading zeros and an empty quoted name for
// the default value. Tightening any of these would reject files the test counts as valid.
TEST(HiveText, AcceptsWhatHandWrittenAndWindowsFilesContain) {
  Hive hive = MustParse(
      "REGEDIT4\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKLM\\Software\\Orvane Labs]   \r\n"
      "  \"Port\" = DWORD:1e\r\n"
      "\"\"=\"default\"\r\n"
      "\"Blob\"=HEX:1,02,\\\r\n"
      "    ff,\\\r\n"
      "  \\\r\n"
      "  10\r\n"
      "\"Empty\"=hex(2):\r\n");
  const HiveKey* k = hive.Find("software\\orvane labs");
  ASSERT_NE(k, nullptr);
  // The short number 1e is widened to 32 bits and stored lowest byte first.
  EXPECT_EQ(k->FindValue("port")->data, (std::vector<uint8_t>{0x1e, 0, 0, 0}));
  EXPECT_EQ(k->FindValue("")->data, B(std::string_view("default\0", 8)));
  // The line with nothing but a backslash adds no byte and keeps the list open, so 10 still
  // follows ff.
  EXPECT_EQ(k->FindValue("Blob")->data, (std::vector<uint8_t>{1, 2, 0xff, 0x10}));
  EXPECT_EQ(k->FindValue("Empty")->type, kRegExpandSz);
  EXPECT_TRUE(k->FindValue("Empty")->data.empty());
  EXPECT_NE(hive.Find("Software"), nullptr) << "parents of a header exist";
}

// The second header reopens the same key, and "NAME" replaces the data of "Name" without moving or
// renaming it. Output order of keys does not follow the input: Alpha is written before Zeta
// although it came later. Parents without values get a header of their own.
TEST(HiveText, KeysAndValuesIgnoreCaseAndKeepTheFirstWritersCase) {
  Hive hive = MustParse(
      "REGEDIT4\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Zeta]\n"
      "\"Name\"=\"1\"\n"
      "\"Other\"=\"x\"\n"
      "[hkey_local_machine\\SOFTWARE\\zeta]\n"
      "\"NAME\"=\"2\"\n"
      "[HKEY_LOCAL_MACHINE\\software\\Alpha\\Sub]\n");
  EXPECT_EQ(SerializeHive(hive),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Alpha]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Alpha\\Sub]\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Zeta]\n"
            "\"Name\"=\"2\"\n"
            "\"Other\"=\"x\"\n\n");
}

// A\Bz is the trap here: it starts with the same characters as A\B but is a sibling, so matching
// on the bare path prefix would wrongly include it. The parent A is left out too, and the headers
// show the stored case, not that of the argument. An absent key throws instead of giving an empty
// file.
TEST(HiveText, SerializesOneKeyWithItsSubkeysOnly) {
  Hive hive = MustParse("REGEDIT4\n[HKLM\\A\\B\\C]\n\"v\"=\"1\"\n[HKLM\\A\\Bz]\n[HKLM\\A\\B\\D]\n");
  EXPECT_EQ(SerializeKey(hive, "a\\b"),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A\\B]\n\n[HKEY_LOCAL_MACHINE\\A\\B\\C]\n"
            "\"v\"=\"1\"\n\n[HKEY_LOCAL_MACHINE\\A\\B\\D]\n\n");
  EXPECT_THROW(SerializeKey(hive, "A\\Nope"), RegistryError);
}

// Import works on a hive that already has content and changes just what the text names, so "y"
// stays. Deleting a key or value that does not exist is no error, which lets the same import run
// twice.
TEST(HiveText, ImportDeletesKeysAndValues) {
  Hive hive = MustParse("REGEDIT4\n[HKLM\\A\\B]\n\"x\"=\"1\"\n\"y\"=\"2\"\n[HKLM\\C]\n");
  std::string error = ParseHiveText(
      "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\c]\n[-HKLM\\Missing]\n[HKLM\\a\\b]\n\"X\"=-\n\"gone\"=-\n",
      "i.reg", HiveTextMode::kImport, &hive);
  EXPECT_EQ(error, "");
  EXPECT_EQ(hive.Find("C"), nullptr);
  EXPECT_EQ(hive.Find("A\\B")->FindValue("x"), nullptr);
  EXPECT_NE(hive.Find("A\\B")->FindValue("y"), nullptr);
}

// Names exactly at the limits must pass; the table of broken input below tries one more of each.
// The root does not count towards the depth: "d" is level 1 and the loop adds the rest.
TEST(HiveText, AcceptsNamesAtTheLimits) {
  std::string key(kMaxKeyNameLength, 'k');
  std::string value(kMaxValueNameLength, 'v');
  std::string deep = "d";
  for (size_t i = 1; i < kMaxKeyDepth; ++i) deep += "\\d";
  Hive hive =
      MustParse("REGEDIT4\n[HKLM\\" + key + "]\n\"" + value + "\"=\"\"\n[HKLM\\" + deep + "]\n");
  EXPECT_NE(hive.Find(key)->FindValue(value), nullptr);
  EXPECT_NE(hive.Find(deep), nullptr);
}

// Broken input with the 1-based line that the error must name and a part of its message. The mode
// comes last with a default, so that only cases about import need to give it.
struct BrokenCase {
  const char* label;
  std::string text;
  int line;
  const char* message;
  HiveTextMode mode = HiveTextMode::kHive;
};

// HexList(3) gives "00,00,00". The list stays on one line, so an error about its size is expected
// on the line where the value starts.
std::string HexList(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? ",00" : "00";
  return s;
}

// DeepPath(2) gives "HKLM\d\d": depth counts the keys below the root.
std::string DeepPath(size_t depth) {
  std::string s = "HKLM";
  for (size_t i = 0; i < depth; ++i) s += "\\d";
  return s;
}

class HiveBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(HiveBroken, NamesFileAndLine) {
  const BrokenCase& c = GetParam();
  Hive hive;
  std::string error = ParseHiveText(c.text, "/x/HKLM.reg", c.mode, &hive);
  EXPECT_THAT(error, StartsWith("/x/HKLM.reg:" + std::to_string(c.line) + ": "));
  EXPECT_THAT(error, HasSubstr(c.message));
}

const std::string kHead = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software]\n";

INSTANTIATE_TEST_SUITE_P(
    Table, HiveBroken,
    ::testing::Values(
        BrokenCase{"empty", "", 1, "not a REGEDIT4 file"},
        BrokenCase{"garbage",
                   "\x7f"
                   "ELF\x01\x02",
                   1, "not a REGEDIT4 file"},
        BrokenCase{"unicode_header", "Windows Registry Editor Version 5.00\n", 1, "REGEDIT4"},
        BrokenCase{"stray_text", kHead + "Name=1\n", 4, "expected a key header"},
        BrokenCase{"missing_bracket", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\n", 2,
                   "missing ']'"},
        BrokenCase{"other_root", "REGEDIT4\n[HKEY_CURRENT_USER\\x]\n", 2, "HKEY_LOCAL_MACHINE"},
        BrokenCase{"empty_component", "REGEDIT4\n[HKLM\\a\\\\b]\n", 2, "empty key name"},
        BrokenCase{"trailing_backslash", "REGEDIT4\n[HKLM\\]\n", 2, "empty key name"},
        BrokenCase{"value_first", "REGEDIT4\n\"a\"=\"b\"\n", 2, "value outside of any key"},
        BrokenCase{"no_equals", kHead + "\"a\" \"b\"\n", 4, "expected '=' after value name"},
        BrokenCase{"truncated_name", kHead + "\"abc", 4, "missing closing '\"' of the value name"},
        BrokenCase{"truncated_text", kHead + "\"a\"=\"abc\n", 4,
                   "missing closing '\"' of the text"},
        BrokenCase{"bad_escape", kHead + "\"a\"=\"x\\ny\"\n", 4, "bad escape '\\n'"},
        BrokenCase{"text_then_junk", kHead + "\"a\"=\"x\" y\n", 4, "unexpected text after"},
        BrokenCase{"unknown_data", kHead + "\"a\"=qword:1\n", 4, "unknown value data"},
        BrokenCase{"dword_empty", kHead + "\"a\"=dword:\n", 4, "1 to 8 hex digits"},
        BrokenCase{"dword_long", kHead + "\"a\"=dword:123456789\n", 4, "1 to 8 hex digits"},
        BrokenCase{"dword_junk", kHead + "\"a\"=dword:12g\n", 4, "unexpected text after"},
        BrokenCase{"bad_hex", kHead + "\"a\"=hex:zz\n", 4, "bad hex byte"},
        BrokenCase{"hex_three_digits", kHead + "\"a\"=hex:123\n", 4, "expected ','"},
        BrokenCase{"hex_trailing_comma", kHead + "\"a\"=hex:01,\n", 4, "after ','"},
        BrokenCase{"hex_continued_at_eof", kHead + "\"a\"=hex:01,\\\n", 4, "past the end"},
        BrokenCase{"hex_error_on_continuation", kHead + "\"a\"=hex:01,\\\r\n  02,x\r\n", 5,
                   "bad hex byte"},
        BrokenCase{"hex_junk_after_backslash", kHead + "\"a\"=hex:01,\\ 02\n", 4, "after '\\'"},
        BrokenCase{"hex_type_unclosed", kHead + "\"a\"=hex(2:00\n", 4, "expected ')'"},
        BrokenCase{"hex_type_empty", kHead + "\"a\"=hex():00\n", 4, "type code"},
        BrokenCase{"hex_no_colon", kHead + "\"a\"=hex 00\n", 4, "expected ':'"},
        BrokenCase{"crlf_line_count", "REGEDIT4\r\n\r\n[HKLM\\A]\r\n\"a\"=\"1\"\r\n\"b\"=?\r\n", 5,
                   "unknown value data"},
        BrokenCase{"long_key_name",
                   "REGEDIT4\n[HKLM\\" + std::string(kMaxKeyNameLength + 1, 'k') + "]\n", 2,
                   "longer than 255"},
        BrokenCase{"long_value_name",
                   kHead + "\"" + std::string(kMaxValueNameLength + 1, 'v') + "\"=\"\"\n", 4,
                   "longer than 16383"},
        BrokenCase{"data_too_big", kHead + "\"a\"=hex:" + HexList(kMaxValueDataSize + 1) + "\n", 4,
                   "larger than the limit"},
        BrokenCase{"text_too_big",
                   kHead + "\"a\"=\"" + std::string(kMaxValueDataSize, 't') + "\"\n", 4,
                   "larger than the limit"},
        BrokenCase{"too_deep", "REGEDIT4\n[" + DeepPath(kMaxKeyDepth + 1) + "]\n", 2,
                   "deeper than 512"},
        BrokenCase{"key_delete_in_hive", "REGEDIT4\n[-HKLM\\A]\n", 2, "only in an import file"},
        BrokenCase{"value_delete_in_hive", kHead + "\"a\"=-\n", 4, "only in an import file"},
        BrokenCase{"delete_root", "REGEDIT4\n[-HKLM]\n", 2, "cannot be deleted",
                   HiveTextMode::kImport},
        BrokenCase{"value_after_key_delete", "REGEDIT4\n[-HKLM\\A]\n\"a\"=\"1\"\n", 3,
                   "value outside of any key", HiveTextMode::kImport},
        BrokenCase{"value_delete_junk", kHead + "\"a\"=- x\n", 4, "unexpected text after",
                   HiveTextMode::kImport}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Every prefix of a valid hive either parses or fails with a message; none
// crashes or reads past the end (ASan watches the latter).
TEST(HiveText, EveryTruncationFailsCleanlyOrParses) {
  Hive hive;
  HiveKey& k = hive.Create("Software\\Orvane Labs\\Vantorix");
  k.SetValue("S", kRegSz, B(std::string_view("a \"q\" \\ b\0", 11)));
  k.SetValue("D", kRegDword, {1, 2, 3, 4});
  k.SetValue("B", kRegBinary, Counting(60));
  k.SetValue("", kRegExpandSz, B(std::string_view("%x%\0", 4)));
  std::string text = SerializeHive(hive);
  // The bound is inclusive, so both the empty text and the complete one are tried.
  for (size_t n = 0; n <= text.size(); ++n) {
    Hive h;
    std::string error =
        ParseHiveText(std::string_view(text).substr(0, n), "t", HiveTextMode::kHive, &h);
    if (error.empty()) {
      // An accepted prefix may hold less than the original hive, so it is compared with its own
      // round trip and not with the original.
      EXPECT_TRUE(MustParse(SerializeHive(h)) == h) << "prefix of " << n << " bytes";
    } else {
      // Only the file name is checked, because the line number depends on where the cut falls.
      EXPECT_THAT(error, StartsWith("t:")) << "prefix of " << n << " bytes";
    }
  }
}

}  // namespace
}  // namespace vtx::platform
