#include "engine/discovery/directory_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "engine/model/ansi_text.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/wide_text.h"

namespace vtx::engine {
namespace {

constexpr double kSecondsPerDay = 86400.0;
// ScanOptions bit of a user: its description may come from the directory.
constexpr uint32_t kUserDirectoryUpdates = 1u << 3;

// Lower case for the letters Windows-1252 has, the code page user names
// are kept in.
char16_t LowerWide(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  switch (c) {
    case 0x160:
    case 0x152:
    case 0x17D:
      return c + 1;
    case 0x178:
      return 0xFF;
    default:
      return c;
  }
}

std::u16string LowerWide(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) c = LowerWide(c);
  return lower;
}

}  // namespace

bool DirectorySyncDueAt(platform::DateTime last, uint16_t hours, int8_t spread,
                        platform::DateTime now, uint32_t random) {
  if (hours == 0) return false;
  const int64_t size = std::abs(static_cast<int>(spread));
  const int64_t r = size != 0 ? static_cast<int64_t>(random % static_cast<uint32_t>(2 * size)) : 0;
  // Whole seconds; the small addition keeps a time that is a whole second
  // in decimal from being cut to the second before.
  const int64_t last_s = static_cast<int64_t>(std::floor(last * kSecondsPerDay + 1e-6));
  const int64_t due_s = last_s + int64_t{hours} * 3600 + (size - r) * 60;
  return now * kSecondsPerDay > static_cast<double>(due_s);
}

std::vector<std::vector<std::u16string>> ReadDirectoryItems(std::u16string_view text) {
  std::vector<std::vector<std::u16string>> items;
  if (text.empty()) return items;
  size_t pos = 1;
  while (pos <= text.size()) {
    const size_t close = text.find(u']', pos);
    const std::u16string_view item = text.substr(
        pos, close == std::u16string_view::npos ? std::u16string_view::npos : close - pos);
    std::vector<std::u16string> fields;
    for (size_t start = 0;;) {
      const size_t bar = item.find(u'|', start);
      fields.emplace_back(item.substr(start, bar == std::u16string_view::npos ? bar : bar - start));
      if (bar == std::u16string_view::npos) break;
      start = bar + 1;
    }
    items.push_back(std::move(fields));
    if (close == std::u16string_view::npos) break;
    pos = close + 2;
  }
  return items;
}

int ApplyDirectoryUsers(EngineData& data, const DomainWorkGroup& domain,
                        const std::vector<std::vector<std::u16string>>& items,
                        uint32_t fixed_time) {
  int written = 0;
  for (const std::vector<std::u16string>& item : items) {
    if (item.size() != 2) continue;
    const std::u16string principal = LowerWide(item[1]);
    const size_t at = principal.find(u'@');
    if (at == std::u16string::npos || at == 0) continue;
    const std::u16string_view name(principal.data(), at);
    for (DynamicData* u = data.Users; u != nullptr; u = u->Next) {
      if (u->IsDeleted() || (u->ScanOptions & kUserDirectoryUpdates) == 0 ||
          u->DomainId() != domain.DomainId) {
        continue;
      }
      char16_t wide[sizeof u->Name + 1];
      SetWideText(wide, std::size(wide), TextOf(u->Name));
      if (LowerWide(std::u16string_view(wide)) != name) continue;
      const std::u16string& display = item[0];
      const size_t n = std::min(display.size(), std::size(u->Description) - 1);
      std::copy_n(display.data(), n, u->Description);
      std::fill(u->Description + n, std::end(u->Description), u'\0');
      u->DirectorySyncTime = fixed_time;
      ++written;
      break;
    }
  }
  return written;
}

}  // namespace vtx::engine
