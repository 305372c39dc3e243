// Registry files of both forms: what Windows' registry editor (here Wine's,
// in regedit5/) exports comes into the hive with its types and its texts in
// Windows-1252, goes out again byte for byte, and broken files are refused
// with the line of the fault.
#include "platform/registry/reg_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/registry/hive_text.h"
#include "tests/support/temp_dir.h"

namespace vtx::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vtx::testing::ReadFileOrEmpty;

// Feeds registry files to ParseRegFile and compares the resulting Hive, or the error text, with
// what is expected, then sends hives back out through SerializeKeyRegedit5. Input comes from
// fixture files, from byte strings spelled out in the tests, and from UTF-16 files built by
// Utf16File. An empty result from ParseRegFile means success; otherwise it starts with the file
// name and the line number. Expected texts are in Windows-1252 with their NULs, as the hive stores
// them, while Version 5.00 output is UTF-16LE.
constexpr const char* kFixtureKey = "Software\\Vantorix Fixture";

std::string Fixture(const std::string& name) {
  // A missing file reads as empty, so the check below is what names it; the test still goes on
  // with the empty text.
  std::string bytes = ReadFileOrEmpty(std::string(VTX_REGEDIT5_FIXTURES) + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

std::vector<uint8_t> B(std::string_view s) {
  // Takes the view's full length, so embedded NULs survive only when the caller builds the view
  // with an explicit length. B("ab") is two bytes without a terminator.
  return std::vector<uint8_t>(s.begin(), s.end());
}

// UTF-16LE with a byte-order mark, CRLF for every LF: a file as regedit
// writes it.
std::string Utf16File(std::u16string_view text) {
  std::string out = "\xff\xfe";
  for (char16_t c : text) {
    // The length 2 is needed because the second byte is a NUL. One LF thus becomes the four bytes
    // 0d 00 0a 00.
    if (c == u'\n') out.append("\r\0", 2);
    // Low byte first: U+00FC goes out as fc 00. Characters beyond U+FFFF arrive as two units and
    // need no special care.
    out += static_cast<char>(c & 0xff);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

Hive MustParse(std::string_view bytes) {
  Hive hive;
  // The failure is not fatal: the hive is returned in any case, and the caller's own checks run on
  // whatever was parsed.
  EXPECT_EQ(ParseRegFile(bytes, "t.reg", &hive), "");
  return hive;
}

struct StoredValue {
  const char* name;
  uint32_t type;
  std::vector<uint8_t> data;  // texts in Windows-1252
};

const std::vector<StoredValue>& WineFixtureValues() {
  // The order matters, since the values are compared with the key's by position; the default
  // value, with its empty name, comes first. The explicit lengths count the terminating NULs, so
  // "default" is 8 bytes. Numbers stand as stored: Dword is 1e 00 00 00, and type 5 keeps its
  // bytes 00 00 00 2a unswapped.
  static const std::vector<StoredValue> values = {
      {"", kRegSz, B(std::string_view("default\0", 8))},
      {"Binary", kRegBinary, {0x01, 0x02, 0xab, 0xff}},
      {"Dword", kRegDword, {0x1e, 0, 0, 0}},
      {"Dword BE", 5, {0, 0, 0, 0x2a}},
      {"Empty", kRegSz, {0}},
      {"Euro", kRegSz, B(std::string_view("\x80 5\0", 4))},
      {"Expand", kRegExpandSz, B(std::string_view("%SystemRoot%\\B\xfcro\0", 18))},
      {"LongBinary", kRegBinary, {}},
      {"Multi", kRegMultiSz, B(std::string_view("B\xfcro\0\x80 5\0na\xefve\0\0", 16))},
      {"Naive", kRegSz, B(std::string_view("na\xefve\0", 6))},
      {"None", kRegNone, {0xde, 0xad}},
      {"Quoted", kRegSz, B(std::string_view("c:\\scan \"data\"\0", 15))},
      {"Qword", kRegQword, {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {"Text", kRegSz, B(std::string_view("B\xfcro\0", 5))},
  };
  return values;
}

void ExpectWineFixtureHive(const Hive& hive) {
  const HiveKey* key = hive.Find(kFixtureKey);
  ASSERT_NE(key, nullptr);
  std::vector<const HiveValue*> values = key->Values();
  // Must be fatal, because the loop below indexes the expected list with the key's positions.
  ASSERT_EQ(values.size(), WineFixtureValues().size());
  for (size_t i = 0; i < values.size(); ++i) {
    const StoredValue& want = WineFixtureValues()[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(values[i]->name, want.name);
    EXPECT_EQ(values[i]->type, want.type);
    // Its entry in the table is left empty; the real data is the 100 bytes 0 to 99, enough to make
    // the exported hex list run over several lines.
    if (want.name == std::string("LongBinary")) {
      ASSERT_EQ(values[i]->data.size(), 100u);
      for (size_t b = 0; b < 100; ++b) EXPECT_EQ(values[i]->data[b], b);
    } else {
      EXPECT_EQ(values[i]->data, want.data);
    }
  }
  // The literal is split after \xfc because a hex escape swallows all hex digits that follow, and
  // the "c" of "che" is one.
  const HiveKey* sub = hive.Find(std::string(kFixtureKey) +
                                 "\\Sub K\xfc"
                                 "che");
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(sub->FindValue("Na\xefve name"), nullptr);
  EXPECT_EQ(sub->FindValue("Na\xefve name")->data, B(std::string_view("x\0", 2)));
}

TEST(RegFile, WindowsExportComesInWithEveryTypeInWindows1252) {
  ExpectWineFixtureHive(MustParse(Fixture("wine-export.reg")));
}

TEST(RegFile, Utf8WithOrWithoutByteOrderMarkReadsAsTheUtf16File) {
  std::string utf8 = Fixture("wine-export-utf8.reg");
  // Also makes sure that the three bytes cut off below are the byte-order mark and nothing else.
  ASSERT_THAT(utf8, StartsWith("\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n"));
  ExpectWineFixtureHive(MustParse(utf8));
  ExpectWineFixtureHive(MustParse(utf8.substr(3)));
}

TEST(RegFile, ExportGivesBackWhatWindowsWroteByteForByte) {
  std::string fixture = Fixture("wine-export.reg");
  Hive hive = MustParse(fixture);
  // Equality of the whole file covers the order of keys and values, the escapes, the wrapping of
  // hex lists, the blank lines and the line ends at once.
  EXPECT_EQ(SerializeKeyRegedit5(hive, kFixtureKey), fixture);
}

TEST(RegFile, HexListsWrapAfterTheCommaThatReachesColumn77) {
  // As Windows' registry editor writes them, a long name included (Wine's
  // export of these values).
  Hive hive;
  HiveKey& key = hive.Create("Software\\W");
  key.SetValue(std::string(90, 'N'), kRegBinary, {1, 2, 3, 4});
  // The start "A76"=hex: takes 10 columns and each byte with its comma 3. The comma after byte 22
  // is at column 76, so the line goes on, and byte 23 is the last and has no comma.
  key.SetValue("A76", kRegBinary, std::vector<uint8_t>(23, 0xaa));
  // One byte more puts a comma after byte 23, at column 79. That is past 77, so the 24th byte
  // moves to a new line.
  key.SetValue("A77", kRegBinary, std::vector<uint8_t>(24, 0xaa));
  std::string out = SerializeKeyRegedit5(hive, "Software\\W");
  // Widens each char to one UTF-16 unit, which is right for the plain ASCII used here. Callers
  // drop the first two bytes, the byte-order mark, since the text is looked for in the middle of a
  // file.
  auto line = [](const std::string& s) { return Utf16File(std::u16string(s.begin(), s.end())); };
  std::string aa23;
  for (int i = 0; i < 23; ++i) aa23 += i ? ",aa" : "aa";
  // The long name and =hex: fill 97 columns before any data, so the first comma already forces the
  // break and the rest fits on one line.
  EXPECT_THAT(
      out, HasSubstr(line("\"" + std::string(90, 'N') + "\"=hex:01,\\\n  02,03,04\n").substr(2)));
  EXPECT_THAT(out, HasSubstr(line("\"A76\"=hex:" + aa23 + "\n").substr(2)));
  EXPECT_THAT(out, HasSubstr(line("\"A77\"=hex:" + aa23 + ",\\\n  aa\n").substr(2)));
}

TEST(RegFile, EveryStoredValueSurvivesTheVersion5RoundTrip) {
  std::vector<uint8_t> all_bytes;
  // Every byte but NUL, then the terminator. The range includes 81, 8d, 8f, 90 and 9d, to which
  // Windows-1252 assigns no character but which must still come back unchanged.
  for (int b = 1; b < 256; ++b) all_bytes.push_back(static_cast<uint8_t>(b));
  all_bytes.push_back(0);
  std::vector<uint8_t> line_break = B(std::string_view("a\r\nb\0", 5));
  Hive hive;
  HiveKey& key = hive.Create("Software\\R\xe9sum\xe9\\\x80\x81\x8d\x8f\x90\x9d");
  key.SetValue("sz all bytes", kRegSz, all_bytes);
  key.SetValue("sz line break", kRegSz, line_break);
  // Texts without a terminating NUL, of even and odd length, must not gain one on the way.
  key.SetValue("sz no nul", kRegSz, B("ab"));
  key.SetValue("sz odd", kRegSz, B("abc"));
  key.SetValue("expand all bytes", kRegExpandSz, all_bytes);
  key.SetValue("multi", kRegMultiSz, B(std::string_view("\xfc\0\x80\0\0", 5)));
  key.SetValue("multi empty", kRegMultiSz, {});
  // Three bytes do not make a 32-bit number, yet both the type and the length have to survive.
  key.SetValue("dword short", kRegDword, {1, 2, 3});
  key.SetValue("qword", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8});
  key.SetValue("link", 6, {0x41, 0x00});
  // Quote and backslash have a meaning of their own in a quoted name and must be escaped. The data
  // byte 9f is U+0178, whose UTF-16 form 78 01 has a high byte that is not zero.
  key.SetValue("\xe4\"\\", kRegSz, B(std::string_view("\x9f\0", 2)));
  // At the size limit: twice as many bytes in UTF-16LE.
  std::vector<uint8_t> big(kMaxValueDataSize, 0xe9);
  // The size limit therefore has to be applied to the stored bytes; measured on the file's hex
  // data, this value would be refused.
  key.SetValue("expand at the limit", kRegExpandSz, big);

  // An empty key path stands for the whole hive, which is why the result can be compared with the
  // complete original.
  std::string out = SerializeKeyRegedit5(hive, "");
  ASSERT_THAT(out, StartsWith(std::string_view("\xff\xfeW\0i\0", 6)));
  Hive again = MustParse(out);
  EXPECT_TRUE(again == hive);
  // Writing the parsed hive a second time must give the same bytes, so the output depends only on
  // the contents and not on how the hive was built.
  EXPECT_EQ(SerializeKeyRegedit5(again, ""), out);
}

TEST(RegFile, HexTextsAreUtf16OnlyInVersion5Files) {
  // The same value line: 8-bit bytes as they stand in REGEDIT4, UTF-16LE in
  // a Version 5.00 file.
  const char* value = "[HKLM\\T]\n\"V\"=hex(2):25,00,fc,00,00,00\n";
  Hive four = MustParse(std::string("REGEDIT4\n") + value);
  EXPECT_EQ(four.Find("T")->FindValue("V")->data, B(std::string_view("%\0\xfc\0\0\0", 6)));
  // This file is 8-bit text, so it is the header and not the file's encoding that makes hex(2)
  // UTF-16LE: 25 00, fc 00, 00 00 become the three bytes 25 fc 00.
  Hive five = MustParse(std::string("Windows Registry Editor Version 5.00\n") + value);
  EXPECT_EQ(five.Find("T")->FindValue("V")->data, B(std::string_view("%\xfc\0", 3)));
  // Other types keep their bytes in both.
  Hive bin = MustParse("Windows Registry Editor Version 5.00\n[HKLM\\T]\n\"V\"=hex:25,00,fc\n");
  // Three bytes would be refused in a hex(2) text as half a character; as plain binary they are
  // kept.
  EXPECT_EQ(bin.Find("T")->FindValue("V")->data, B(std::string_view("%\0\xfc", 3)));
}

TEST(RegFile, DeletionsCommentsAndContinuationsWorkInVersion5Files) {
  Hive hive =
      MustParse(Utf16File(u"Windows Registry Editor Version 5.00\n\n"
                          u"[HKEY_LOCAL_MACHINE\\A\\Gone]\n\"x\"=\"1\"\n"
                          u"; Kommentar: Grüße\n"
                          u"[HKEY_LOCAL_MACHINE\\A]\n\"Keep\"=\"ü\"\n\"Drop\"=\"1\"\n\"Drop\"=-\n"
                          u"\"Multi\"=hex(7):61,00,00,00,\\\n  62,00,00,00,00,00\n"
                          u"[-HKEY_LOCAL_MACHINE\\A\\Gone]\n"));
  // Lines act in file order: the key is filled first and removed by the last line. The root name
  // is not part of the path that Find takes.
  EXPECT_EQ(hive.Find("A\\Gone"), nullptr);
  const HiveKey* a = hive.Find("A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->FindValue("Drop"), nullptr);
  EXPECT_EQ(a->FindValue("Keep")->data, B(std::string_view("\xfc\0", 2)));
  // The list goes on across the backslash: 61 00, 00 00 and then 62 00, 00 00, 00 00 give a, NUL,
  // b, NUL, NUL.
  EXPECT_EQ(a->FindValue("Multi")->data, B(std::string_view("a\0b\0\0", 5)));
}

struct BadCase {
  const char* label;
  std::string bytes;
  // Counted from 1, as in the error text.
  int line;
  const char* what;
};

std::string Header5() {
  return Utf16File(u"Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\T]\n");
}

std::vector<BadCase> BadCases() {
  // Cases add their text through Utf16File and drop its first two bytes, because a second
  // byte-order mark would otherwise stand in the middle of the file.
  std::string header = Header5();
  // The quotes, the name and the equals sign add 6 characters to the filler, which puts the line
  // over the limit.
  std::string huge = "Windows Registry Editor Version 5.00\n[HKLM\\T]\n\"V\"=\"" +
                     std::string(kMaxRegFileLineLength, 'x') + "\"\n";
  // The expected line is that of the fault and not of the value's start: in
  // hex7_unpaired_surrogate the bytes 3d,d8 stand on the continuation, hence 5. Of the UTF-8
  // cases, c1 81 is an overlong "A", ed a0 80 encodes the surrogate U+D800, and e2 82 lacks the
  // last of three bytes.
  return {
      {"odd_byte_count", header + "\"", 4, "half a UTF-16 character"},
      {"high_surrogate_alone", header + Utf16File(u"\"V\"=\"\xd83d\"\n").substr(2), 4,
       "high surrogate without its pair"},
      {"low_surrogate_alone", header + Utf16File(u"\"V\"=\"\xde00\"\n").substr(2), 4,
       "low surrogate without its pair"},
      {"surrogate_at_the_end", header + Utf16File(u"\xd83d").substr(2), 4,
       "high surrogate without its pair"},
      {"outside_windows_1252", header + Utf16File(u"\"V\"=\"Ω\"\n").substr(2), 4,
       "U+03A9, which the hive's code page Windows-1252 cannot hold"},
      {"emoji", header + Utf16File(u"\"V\"=\"\U0001F600\"\n").substr(2), 4, "U+1F600"},
      {"utf16_regedit4_header", Utf16File(u"REGEDIT4\n"), 1, "not a Version 5.00 file"},
      {"utf16_wrong_header", Utf16File(u"Windows Registry Editor Version 4.00\n"), 1,
       "not a Version 5.00 file"},
      {"utf16_big_endian", "\xfe\xff\0W\0i", 1, "big-endian"},
      {"utf16_without_bom", std::string("W\0i\0n\0", 6), 1, "without a byte-order mark"},
      {"eight_bit_unknown_header", "REGEDIT5\n", 1, "the first line must be REGEDIT4"},
      {"utf8_invalid", "Windows Registry Editor Version 5.00\n[HKLM\\T]\n\"V\"=\"\xfc\"\n", 3,
       "not UTF-8"},
      {"utf8_overlong", "\xef\xbb\xbfWindows Registry Editor Version 5.00\n\xc1\x81", 2,
       "not UTF-8"},
      {"utf8_surrogate", "Windows Registry Editor Version 5.00\n\xed\xa0\x80", 2, "not UTF-8"},
      {"utf8_cut_short", "Windows Registry Editor Version 5.00\n\xe2\x82", 2, "not UTF-8"},
      {"hex2_odd_bytes", header + Utf16File(u"\"V\"=hex(2):41,00,00\n").substr(2), 4,
       "hex(2) data of 'V' holds UTF-16LE data of an odd number of bytes (3)"},
      {"hex7_unpaired_surrogate",
       header + Utf16File(u"\"V\"=hex(7):41,00,\\\n  3d,d8,00,00\n").substr(2), 5,
       "unpaired surrogate U+D83D"},
      {"hex1_not_windows_1252", header + Utf16File(u"@=hex(1):a9,03,00,00\n").substr(2), 4,
       "the default value holds the character U+03A9"},
      {"hex2_emoji", header + Utf16File(u"\"V\"=hex(2):3d,d8,00,de\n").substr(2), 4, "U+1F600"},
      {"huge_line", huge, 3, "line longer than the 4 MiB"},
      {"huge_line_regedit4", "REGEDIT4\n" + huge.substr(huge.find('\n') + 1), 3,
       "line longer than the 4 MiB"},
  };
}

class RegFileRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(RegFileRefuses, NamingTheLine) {
  const BadCase& c = GetParam();
  Hive hive;
  std::string error = ParseRegFile(c.bytes, "bad.reg", &hive);
  EXPECT_THAT(error, StartsWith("bad.reg:" + std::to_string(c.line) + ": "));
  EXPECT_THAT(error, HasSubstr(c.what));
}

INSTANTIATE_TEST_SUITE_P(BadInput, RegFileRefuses, ::testing::ValuesIn(BadCases()),
                         [](const auto& p) { return std::string(p.param.label); });

TEST(RegFile, WineFileWithACharacterOutsideWindows1252IsRefused) {
  Hive hive;
  // Compares the complete message, so its ending, that nothing is imported, is checked here; the
  // table above looks only for parts.
  EXPECT_EQ(ParseRegFile(Fixture("wine-not-cp1252.reg"), "g.reg", &hive),
            "g.reg:4: the character U+03A9, which the hive's code page Windows-1252 cannot "
            "hold; nothing is imported");
}

}  // namespace
}  // namespace vtx::platform
