// UTF-8 that arrives from outside into the engine's 8-bit code page: every
// character the code page holds arrives, and nothing else passes as bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/windows_1252.h"

namespace vtx::platform {
namespace {

TEST(Utf8ToCp1252, CharactersAndBadBytes) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp1252;
  };
  const Case cases[] = {
      {"ASCII", "PC-01 \x7f", "PC-01 \x7f"},
      {"Latin-1", "\xC3\xA9t\xC3\xA9", "\xE9t\xE9"},
      {"the code page's own", "\xE2\x82\xAC \xE2\x80\x9C\xC5\xA0", "\x80 \x93\x8A"},
      {"C1 controls it maps to themselves", "\xC2\x81", "\x81"},
      {"outside the code page", "\xE6\x97\xA5 \xF0\x9F\x98\x80", "? ?"},
      {"a continuation byte alone", "a\x80z", "a?z"},
      {"an overlong form", "\xC0\xAF", "??"},
      {"a surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"cut short at the end", "ok\xE2\x82", "ok?"},
      {"a NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
  }
  EXPECT_EQ(Utf8ToCp1252("\xE6\x97\xA5", '_'), "_");
}

}  // namespace
}  // namespace vtx::platform
