// Texts compared without regard to the letter case of ASCII letters, as
// Windows compares the names of servers, shares and registry keys.
#pragma once

#include <cctype>
#include <string_view>

namespace vtx::platform {

inline bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace vtx::platform
