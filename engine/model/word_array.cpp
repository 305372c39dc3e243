/*
 * Appends to a counted word array, creating its count word first when the array is absent.
 */
#include "engine/model/word_array.h"

namespace vtx::engine {

uint32_t AppendWords(WordArray& array, uint32_t n, uint32_t value) {
  if (n == 0) return WordCount(array);
  if (array.empty()) array.push_back(0);
  array.push_back(value);
  array.resize(array.size() + (n - 1), 0);
  array[0] += n;
  return array[0];
}

}  // namespace vtx::engine
