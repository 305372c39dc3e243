#include "connector/device_inventory.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "engine/scan/connector_records.h"
#include "platform/text/windows_1252.h"

namespace vtx::connector {
namespace {

using nlohmann::json;

// An unsigned number of the object, cut to the width of its field; anything
// else leaves *out as it is.
template <typename T>
bool Number(const json& j, const char* key, T* out) {
  auto it = j.find(key);
  // The JSON parser marks only whole numbers without a sign as unsigned, so -1, 2.0 and "2" are
  // all refused. For a 16-bit field 65537 is accepted and stored as 1.
  if (it == j.end() || !it->is_number_unsigned()) return false;
  *out = static_cast<T>(it->get<uint64_t>());
  return true;
}

// A signed result code: a negative number, or an HRESULT written unsigned.
int32_t Code(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return 0;
  // Both spellings of a code meet here: -2147467259 and 2147500037 (0x80004005) give the same
  // negative int32_t.
  return static_cast<int32_t>(static_cast<uint32_t>(it->get<int64_t>()));
}

// The file is JSON, so its texts are UTF-8; the result block's are in the
// engine's 8-bit code page, Windows-1252.  A character that code page cannot
// hold becomes '?'.
std::string Ansi(const std::string& utf8, size_t limit) {
  const std::string t = platform::Utf8ToCp1252(utf8);
  return t.substr(0, std::min(limit, t.find('\0')));
}

std::string Text(const json& j, const char* key, size_t limit) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return Ansi(it->get_ref<const std::string&>(), limit);
}

// "M.m" gives 0xMMmm in bits 16..31; a number is the word itself.
uint32_t Version(const json& j) {
  // "6.1" with service_pack 1 gives 0x06010100, and "10" alone gives 0x0A000000. Whatever follows
  // the minor number is ignored, while a part that is no number or exceeds 255 makes the whole
  // version 0.
  uint32_t v = 0;
  if (Number(j, "os_version", &v)) return v;
  std::string text = Text(j, "os_version", 16);
  unsigned major = 0, minor = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  auto r = std::from_chars(p, end, major);
  if (r.ec != std::errc() || major > 255) return 0;
  if (r.ptr != end && *r.ptr == '.') {
    auto r2 = std::from_chars(r.ptr + 1, end, minor);
    if (r2.ec != std::errc() || minor > 255) return 0;
  }
  uint32_t pack = 0;
  Number(j, "service_pack", &pack);
  return (major << 24) | (minor << 16) | ((pack & 0xF) << 8);
}

}  // namespace

int ParseInventory(std::string_view bytes, DeviceInventory* out) {
  if (bytes.size() > kMaxInventoryFile) return kFailed;
  json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return kFailed;
  DeviceInventory d;
  d.Error = Code(j, "error");
  d.CleanResult = Code(j, "clean_memory_result");
  Number(j, "delay_ms", &d.DelayMs);
  d.DelayMs = std::min(d.DelayMs, kMaxDelayMs);
  Number(j, "total_memory", &d.TotalMemory);
  Number(j, "processor_mhz", &d.ProcessorMhz);
  d.Version = Version(j);
  if (Number(j, "processor_count", &d.ProcessorCount)) d.Status |= 0x20;
  Number(j, "build_number", &d.BuildNumber);
  Number(j, "locale", &d.Locale);
  Number(j, "product_type", &d.ProductType);
  Number(j, "product_suite", &d.ProductSuite);
  if (Number(j, "system_flags", &d.SystemFlags)) d.Status |= kValidBasic48;
  Number(j, "user_search", &d.UserSearch);
  d.Description = Text(j, "description", kMaxText);
  d.ComputerName = Text(j, "computer_name", kMaxText);
  d.Domain = Text(j, "domain", kMaxText);
  d.User = Text(j, "user", kMaxText);
  d.Caption = Text(j, "caption", kMaxText);
  d.Manufacturer = Text(j, "manufacturer", kMaxText);
  d.Model = Text(j, "model", kMaxText);
  d.Serial = Text(j, "serial", kMaxText);
  if (auto it = j.find("processes"); it != j.end() && it->is_array()) {
    for (const json& p : *it) {
      if (d.Processes.size() == kMaxProcesses) break;
      if (!p.is_string()) continue;
      d.Processes.push_back(Ansi(p.get_ref<const std::string&>(), kMaxProcessName));
    }
  }
  *out = std::move(d);
  return 1;
}

}  // namespace vtx::connector
