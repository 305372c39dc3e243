// Small helpers on 32-bit words: counted word arrays and single bits.
#pragma once

#include <cstdint>
#include <vector>

namespace vtx::engine {

// A counted word array: element 0 holds the count n, elements 1..n the
// values.  An empty vector is an absent array and counts as empty.
using WordArray = std::vector<uint32_t>;

// Grows `array` by `n` words, the first new word being `value` and the
// others 0, and updates the count.  n = 0 changes nothing.  Returns the new
// count.
uint32_t AppendWords(WordArray& array, uint32_t n, uint32_t value);

// The number of values of a counted array (0 when absent).
inline uint32_t WordCount(const WordArray& array) {
  return array.empty() ? 0 : array[0];
}

// `word` with bit (bit mod 32) set to `value` (0 clears, anything else
// sets).  Returns the new word rather than changing it in place, because
// record fields are packed and cannot be bound to a reference:
//   dev->DeviceFlags = SetBit(dev->DeviceFlags, 19, 0);
[[nodiscard]] constexpr uint32_t SetBit(uint32_t word, uint32_t bit, uint32_t value) {
  uint32_t mask = 1u << (bit % 32);
  return value != 0 ? (word | mask) : (word & ~mask);
}

}  // namespace vtx::engine
