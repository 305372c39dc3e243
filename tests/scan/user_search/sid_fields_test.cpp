#include <gtest/gtest.h>

#include <vector>

#include "engine/scan/logged_on_user.h"

namespace vtx::engine {
namespace {

// Every shape a key name under HKEY_USERS can take against the pattern: the
// count decides whether the key is looked up (4 or more), the fields what
// identifier is.
TEST(SidFields, ReadsAsTheScannerDoes) {
  struct Case {
    const char* name;
    int count;
    std::vector<uint32_t> fields;
  } cases[] = {
      {"S-1-5-21-100-200-300-1001", 7, {1, 5, 21, 100, 200, 300, 1001}},
      {"S-1-5-18", 3, {1, 5, 18}},
      {"S-1-5-19", 3, {1, 5, 19}},
      {"S-1-5", 2, {1, 5}},
      {"S-1", 1, {1}},
      {"S-", 0, {}},
      {"S", 0, {}},
      {"", 0, {}},
      {".DEFAULT", 0, {}},
      {"s-1-5-21-1-2-3", 0, {}},  // the S is matched with its case
      {" S-1-5-21-1", 0, {}},     // nothing may stand before it
      {"S-1-5-21-1-2-3-1001_Classes", 7, {1, 5, 21, 1, 2, 3, 1001}},
      {"S-1-5-21-1-2-3-4-5-6-7-8-9-10", 10, {1, 5, 21, 1, 2, 3, 4, 5, 6, 7}},
      {"S-1-5-21--7", 4, {1, 5, 21, 0xFFFFFFF9u}},  // a minus negates
      {"S-1-5-21---7", 3, {1, 5, 21}},              // a sign with no digit after it
      {"S-1-10-21-1", 4, {1, 0x10, 21, 1}},         // the authority is hexadecimal
      {"S-1-0x1F-21-1", 4, {1, 0x1F, 21, 1}},       // with an optional 0x
      {"S-1-0x-21-1", 4, {1, 0, 21, 1}},            // 0x without a digit reads as 0
      {"S-1-ff-21-1", 4, {1, 0xFF, 21, 1}},
      {"S-1-5-21-4294967295", 4, {1, 5, 21, 0xFFFFFFFFu}},
      {"S-1-5-21-4294967296", 4, {1, 5, 21, 0}},  // the low 32 bits
      {"S-1-5-21--1", 4, {1, 5, 21, 0xFFFFFFFFu}},
      {"S--1-5-21-1", 4, {0xFFFFFFFFu, 5, 21, 1}},
      {"S-+1-5-21-1", 4, {1, 5, 21, 1}},
      {"S- 1-\t5- 21-\n1", 4, {1, 5, 21, 1}},  // white space before a number
      {"S-1 -5-21-1", 1, {1}},                 // but not before a dash
      {"S-1-5-21-1x", 4, {1, 5, 21, 1}},
      {"S-1-5-21-x", 3, {1, 5, 21}},
      {"S-a-5-21-1", 0, {}},
      {"S-1-5-21-1-", 4, {1, 5, 21, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t fields[10] = {};
    ASSERT_EQ(ReadSidFields(c.name, fields), c.count);
    EXPECT_EQ(std::vector<uint32_t>(fields, fields + c.count), c.fields);
  }
}

}  // namespace
}  // namespace vtx::engine
