// Directory values into the result text's fields: UTF-8 decoding with
// U+FFFD for every ill-formed part, the separators, and the length bound.
#include "connector/ldap_text.h"

#include <gtest/gtest.h>

namespace vtx::connector {
namespace {

struct FieldCase {
  const char* name;
  std::string value;
  std::u16string field;
};

class AppendFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(AppendFieldTest, Decodes) {
  std::u16string out = u"<";
  AppendField(GetParam().value, &out);
  EXPECT_EQ(out, u"<" + GetParam().field);
}

const std::u16string kCut(kMaxFieldUnits, u'a');

INSTANTIATE_TEST_SUITE_P(
    Values, AppendFieldTest,
    ::testing::Values(
        FieldCase{"Ascii", "Ann Smith", u"Ann Smith"}, FieldCase{"Empty", "", u""},
        FieldCase{"TwoThreeFourBytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                  u"\u00E9\u20AC\U0001F600"},
        FieldCase{"Separators", "[a|b]", u"(a\u00A6b)"},
        FieldCase{"Nul", std::string("a\0b", 3), u"a\uFFFDb"},
        FieldCase{"StrayContinuation", "\x80z", u"\uFFFDz"},
        FieldCase{"InvalidLeadBytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        FieldCase{"Overlong", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        FieldCase{"Surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        FieldCase{"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // A sequence cut short is one U+FFFD, and the byte that cut it stays.
        FieldCase{"CutByAscii", "\xE2\x82z", u"\uFFFDz"},
        FieldCase{"CutAtTheEnd", "a\xF0\x9F\x98", u"a\uFFFD"},
        FieldCase{"LongValueIsCut", std::string(10000, 'a'), kCut},
        // A pair that does not fit whole is left out.
        FieldCase{"PairAtTheLimit", std::string(kMaxFieldUnits - 1, 'a') + "\xF0\x9F\x98\x80",
                  kCut.substr(1)},
        FieldCase{"BadBytesCountToo", std::string(2000, '\xFF'),
                  std::u16string(kMaxFieldUnits, u'\uFFFD')}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AsciiFromUtf16, TakesAsciiUpToTheNulWithinTheLimit) {
  std::string out;
  EXPECT_TRUE(AsciiFromUtf16(u"eco.test", 16, &out));
  EXPECT_EQ(out, "eco.test");
  EXPECT_FALSE(AsciiFromUtf16(u"\u00E9co", 16, &out));
  EXPECT_FALSE(AsciiFromUtf16(u"toolong", 4, &out));
  EXPECT_FALSE(AsciiFromUtf16(nullptr, 4, &out));
}

}  // namespace
}  // namespace vtx::connector
