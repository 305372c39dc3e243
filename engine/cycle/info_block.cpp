/*
 * Fills a zeroed 13-word header, appends each code and text pair, and sets word 0 last, when the
 * final size is known.
 */
#include "engine/cycle/info_block.h"

#include <charconv>
#include <cstring>

namespace vtx::engine {
namespace {

int32_t CodeOf(const std::string& text) {
  int32_t code = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  // Parsing stops at the first non-digit, so only the end check turns "12x" into -1.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? code : -1;
}

}  // namespace

std::vector<uint32_t> BuildInfoBlock(const InfoBlockInput& in,
                                     const std::vector<std::string>& messages) {
  std::vector<uint32_t> w(13, 0);
  w[1] = in.fixed_time;
  w[2] = in.previous_words;
  w[3] = static_cast<uint32_t>(in.previous_address);
  w[4] = static_cast<uint32_t>(in.previous_address >> 32);
  w[5] = in.users_seen;
  w[6] = in.devices_seen;
  w[8] = in.engine_seconds;
  for (size_t i = 0; i + 1 < messages.size(); i += 2) {
    const std::string& text = messages[i + 1];
    // Leaves room for the zero byte: 3 characters take 1 word, 4 take 2.
    const size_t n = (text.size() + 4) / 4;
    w.push_back(static_cast<uint32_t>(n));
    w.push_back(static_cast<uint32_t>(CodeOf(messages[i])));
    size_t at = w.size();
    w.resize(at + n, 0);
    std::memcpy(&w[at], text.data(), text.size());
  }
  // One 4-character message gives 13 + 2 + 2 = 17 words, so N is 16.
  w[0] = static_cast<uint32_t>(w.size() - 1);
  return w;
}

}  // namespace vtx::engine
