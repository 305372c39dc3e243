#include "connector/snmp_text.h"

#include <charconv>

namespace vtx::connector {
namespace {

// A decimal number at *p no larger than max; advances *p past it.
bool Number(std::string_view s, size_t* p, unsigned max, unsigned* out) {
  const char* begin = s.data() + *p;
  auto r = std::from_chars(begin, s.data() + s.size(), *out);
  if (r.ec != std::errc() || *out > max) return false;
  *p += static_cast<size_t>(r.ptr - begin);
  return true;
}

}  // namespace

WindowsVersion ParseWindowsDescr(std::string_view descr) {
  // Windows 2000 and XP say "Windows 2000 Version 5.x", NT says "Windows NT
  // Version 4.0 (Build Number: 1381 ...)", later systems "Windows Version
  // 6.3 (Build 17763 ...)": a short product name may stand between.
  static constexpr std::string_view kSoftware = "Software: Windows ";
  static constexpr std::string_view kVersion = "Version ";
  static constexpr size_t kMaxProductName = 24;
  WindowsVersion v;
  if (descr.rfind("Hardware: ", 0) != 0) return v;
  size_t p = descr.find(kSoftware);
  if (p == std::string_view::npos) return v;
  p += kSoftware.size();
  const size_t version = descr.substr(p, kMaxProductName + kVersion.size()).find(kVersion);
  if (version == std::string_view::npos) return v;
  if (version > 0 && descr[p + version - 1] != ' ') return v;
  p += version + kVersion.size();
  unsigned major = 0, minor = 0, build = 0;
  if (!Number(descr, &p, 255, &major) || p >= descr.size() || descr[p] != '.') return v;
  ++p;
  if (!Number(descr, &p, 255, &minor)) return v;
  v.Version = (major << 24) | (minor << 16);
  // The build is optional: an agent may leave it out, the version stays.
  for (std::string_view build_text : {" (Build Number: ", " (Build "}) {
    if (descr.substr(p, build_text.size()) != build_text) continue;
    p += build_text.size();
    if (Number(descr, &p, 65535, &build)) v.Build = static_cast<uint16_t>(build);
    break;
  }
  return v;
}

uint16_t WindowsProductType(const uint64_t* oid, size_t length) {
  static constexpr uint64_t kFamily[] = {1, 3, 6, 1, 4, 1, 311, 1, 1, 3, 1};
  constexpr size_t n = sizeof kFamily / sizeof kFamily[0];
  if (oid == nullptr || length != n + 1) return 0;
  for (size_t i = 0; i < n; ++i)
    if (oid[i] != kFamily[i]) return 0;
  switch (oid[n]) {
    case 1:
      return 1;
    case 2:
      return 3;
    case 3:
      return 2;
    default:
      return 0;
  }
}

}  // namespace vtx::connector
