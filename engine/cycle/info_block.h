// The information block: one record of the Information section per cycle
// that collected coded log messages.  32-bit little-endian words:
//   0 N (words after word 0), 1 FixedTime, 2 the previous block's size in
//   words, 3-4 its packed address (low, high), 5 users seen, 6 devices seen,
//   7 0, 8 engine seconds, 9-12 0, then per message: n (text words), the
//   code (signed; -1 when the collected text is not a number), the text and
//   a zero byte padded to n words, n = (length + 4) / 4.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtx::engine {

struct InfoBlockInput {
  uint32_t fixed_time = 0;
  uint32_t previous_words = 0;
  uint64_t previous_address = 0;
  uint32_t users_seen = 0;
  uint32_t devices_seen = 0;
  uint32_t engine_seconds = 0;
};

// messages: two entries per message, code text then text.
std::vector<uint32_t> BuildInfoBlock(const InfoBlockInput& in,
                                     const std::vector<std::string>& messages);

}  // namespace vtx::engine
