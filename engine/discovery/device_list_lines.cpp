#include "engine/discovery/device_list_lines.h"

#include <cstring>

#include "engine/model/ansi_text.h"

namespace vtx::engine {
namespace {

bool IsListBlank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

// A decimal number below 256 made of digits only; empty text is none.
// Long runs of digits cannot overflow: the value stops growing at 256.
bool SmallDecimal(std::string_view text, uint32_t* value) {
  if (text.empty()) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (v < 256) v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v >= 256) return false;
  *value = v;
  return true;
}

}  // namespace

int ListLineReader::Next(std::string_view* line) {
  size_t length = 0;
  bool any = false;  // a byte of this line (its LF included) was taken
  for (;;) {
    if (begin_ == end_) {
      if (error_ < 0) return static_cast<int>(error_);
      if (at_end_) break;
      int64_t n = source_(buffer_.data(), buffer_.size());
      if (n < 0) {
        error_ = n < INT32_MIN ? INT32_MIN : n;
        return static_cast<int>(error_);
      }
      if (n == 0) {
        at_end_ = true;
        break;
      }
      begin_ = 0;
      // A count beyond the buffer would be the source's fault; never trust it.
      end_ = static_cast<size_t>(n) < buffer_.size() ? static_cast<size_t>(n) : buffer_.size();
    }
    any = true;
    const char* from = buffer_.data() + begin_;
    size_t room = kMaxListLine - length;
    size_t avail = end_ - begin_;
    size_t scan = avail < room ? avail : room;
    const void* lf = std::memchr(from, '\n', scan);
    size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from) : scan;
    std::memcpy(line_.data() + length, from, take);
    length += take;
    begin_ += take;
    if (lf != nullptr) {
      ++begin_;  // the LF ends the line and belongs to no piece
      break;
    }
    if (length == kMaxListLine) break;
  }
  if (!any) return 0;
  const void* nul = std::memchr(line_.data(), '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - line_.data());
  *line = std::string_view(line_.data(), length);
  return 1;
}

std::string_view TrimListText(std::string_view text) {
  while (!text.empty() && IsListBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsListBlank(text.back())) text.remove_suffix(1);
  return text;
}

ListLine SplitListLine(std::string_view line) {
  line = TrimListText(line);
  size_t eq = line.find('=');
  // An empty value still points into the line: no caller meets a null view.
  if (eq == std::string_view::npos) return {line, line.substr(line.size())};
  return {TrimListText(line.substr(0, eq)), TrimListText(line.substr(eq + 1))};
}

bool IsListComment(std::string_view key) {
  return !key.empty() && key.front() == '#';
}

bool IsListHeader(std::string_view key) {
  return key.size() >= kListHeader.size() &&
         AnsiSameText(key.substr(0, kListHeader.size()), kListHeader);
}

bool ParseListAddress(std::string_view key, uint32_t* address) {
  uint32_t value = 0;
  size_t from = 0;
  for (int part = 0; part < 3; ++part) {
    size_t dot = key.find('.', from);
    uint32_t byte = 0;
    if (dot == std::string_view::npos || !SmallDecimal(key.substr(from, dot - from), &byte)) {
      return false;
    }
    value = (value << 8) | byte;
    from = dot + 1;
  }
  uint32_t last = 0;
  if (!SmallDecimal(key.substr(from, 3), &last)) return false;
  value = (value << 8) | last;
  if (value == 0xFFFFFFFFu) return false;
  *address = value;
  return true;
}

}  // namespace vtx::engine
