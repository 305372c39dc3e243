/*
 * Checks the packing of a date and time into 32 bits, and the helpers for counted word arrays and
 * single bits. A packed time is the day number times 4096 plus the minute of the day, with the top
 * bit marking days before day zero.
 */
#include "engine/model/pack_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/model/word_array.h"

namespace vtx::engine {
namespace {

using platform::EncodeDateTime;

struct PackCase {
  const char* what;
  platform::DateTime t;
  uint32_t packed;
};

TEST(PackTimeTest, Table) {
  // 12:34:59 gives 12 * 60 + 34 = 754. For -1.25 the day is 1 and the quarter day gives 360
  // minutes, plus the sign bit. Day 524289 is 2^19 + 1 and wraps to 1.
  const PackCase cases[] = {
      {"1 January 2006 12:00", EncodeDateTime(2006, 1, 1, 12, 0, 0), 38718u * 4096 + 720},
      {"seconds are dropped", EncodeDateTime(2006, 1, 1, 12, 34, 59), 38718u * 4096 + 754},
      {"last minute of the day", EncodeDateTime(2006, 1, 1, 23, 59, 59), 38718u * 4096 + 1439},
      {"day zero, midnight", 0.0, 0},
      {"day zero, noon", 0.5, 720},
      {"before day zero: sign bit", -1.25, 0x80000000u + 4096 + 360},
      {"less than a day before: day 0, no sign", -0.5, 720},
      {"day number wraps at 2^19", 524289.0 + 0.25, 4096 + 360},
      {"rounds up to the next midnight", 38718.0 + (86400000.0 - 0.2) / 86400000.0, 38719u * 4096},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
      {"infinite", std::numeric_limits<double>::infinity(), 0},
  };
  for (const PackCase& c : cases) {
    EXPECT_EQ(PackTime(c.t), c.packed) << c.what;
  }
  EXPECT_EQ(PackTime(EncodeDateTime(2006, 1, 1, 12, 0, 0)), 158589648u);
}

TEST(WordArrayTest, AppendWordsGrowsACountedArray) {
  WordArray a;
  EXPECT_EQ(AppendWords(a, 0, 5), 0u);
  EXPECT_TRUE(a.empty()) << "appending nothing leaves an absent array absent";

  // Word 0 holds the count, which is also the return value. Only the first new word gets the given
  // value; the others are zero.
  EXPECT_EQ(AppendWords(a, 3, 7), 3u);
  EXPECT_EQ(a, (WordArray{3, 7, 0, 0}));
  EXPECT_EQ(AppendWords(a, 1, 9), 4u);
  EXPECT_EQ(a, (WordArray{4, 7, 0, 0, 9}));
  EXPECT_EQ(WordCount(a), 4u);
  EXPECT_EQ(WordCount(WordArray{}), 0u);
}

TEST(WordArrayTest, SetBit) {
  struct Case {
    uint32_t word, bit, value, result;
  };
  // Bit 35 becomes 35 - 32 = 3, and a value of 2 sets the bit just as 1 does.
  const Case cases[] = {
      {0, 3, 1, 0x8},   {0xFF, 3, 0, 0xF7},
      {0x8, 3, 1, 0x8}, {0, 31, 1, 0x80000000u},
      {0, 35, 1, 0x8},  // bit taken mod 32
      {0, 4, 2, 0x10},  {0xFFFFFFFFu, 0, 0, 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetBit(c.word, c.bit, c.value), c.result)
        << c.word << " bit " << c.bit << " := " << c.value;
  }
}

}  // namespace
}  // namespace vtx::engine
