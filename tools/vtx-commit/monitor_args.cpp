/*
 * Turns the monitor options of the command line into MonitorArgs and DeviceMonitorArgs, and these
 * into payloads of fixed size. ParseMonitorOption takes one option at a time and checks what that
 * option alone can show, including the list lengths that the payload builders rely on when they
 * copy. Checks that involve several options, such as an exclusion against its range, wait for the
 * builders, so the options may come in any order.
 */
#include "tools/vtx-commit/monitor_args.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "engine/model/dynamic_data.h"
#include "engine/model/monitor_object.h"

namespace vtx::tools {
namespace {

// Reads into 64 bits and checks the range before narrowing, so 70000 for a 16-bit field is refused
// and does not wrap to 4464. Signs and spaces are refused too, as from_chars takes neither for an
// unsigned number.
template <class T>
bool Number(std::string_view text, uint64_t min, uint64_t max, T* out, int base = 10) {
  uint64_t v = 0;
  // from_chars does not know the 0x prefix, so it is removed first; a bare "0x" leaves an empty
  // text and fails.
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min || v > max)
    return false;
  *out = static_cast<T>(v);
  return true;
}

// A dotted IPv4 address as a number whose most significant byte is the
// first octet; nothing is looked up.
bool Address(std::string_view text, uint32_t* out) {
  in_addr a{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

// "N,N,..." of numbers from 1 to max, at most `most` of them.
bool List(std::string_view text, uint32_t max, size_t most, std::vector<uint16_t>* out) {
  // Clearing first means that a repeated option replaces the earlier list.
  out->clear();
  while (!text.empty()) {
    const size_t comma = text.find(',');
    uint16_t v = 0;
    if (!Number(text.substr(0, comma), 1, max, &v)) return false;
    out->push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // Catches a trailing comma: "80," leaves nothing after the comma is removed. An empty item, as
    // in "80,,443", already fails in Number.
    if (text.empty()) return false;
  }
  return !out->empty() && out->size() <= most;
}

}  // namespace

bool ParseMonitorOption(std::string_view arg, const char* value, MonitorArgs* m,
                        DeviceMonitorArgs* d, bool* used, std::string* error) {
  *used = false;
  // No error text is set, which lets the caller report a missing value in its own words.
  if (value == nullptr) return false;
  const std::string_view v = value;
  auto fail = [&](const std::string& why) {
    *error = std::string(arg) + " " + why;
    return false;
  };
  if (arg == "--id") {
    // emplace() makes the value before it is read, so a refused number leaves a 0 behind; parsing
    // must stop on failure.
    if (!Number(v, 1, 0xFFFF, &m->id.emplace())) return fail("takes a monitor id from 1 to 65535");
  } else if (arg == "--kind") {
    if (!Number(v, 1, 255, &m->kind.emplace())) return fail("takes a monitor kind from 1 to 255");
  } else if (arg == "--flags") {
    if (!Number(v, 0, 0x7FFFFFFF, &m->flags, 16))
      return fail("takes hexadecimal flag bits (bit 31, deleted, is the engine's)");
  } else if (arg == "--budget") {
    if (!Number(v, 0, kMaxProbeBudget, &m->budget)) return fail("takes 0 to 16383 seconds");
  } else if (arg == "--range") {
    const size_t dash = v.find('-');
    uint32_t first = 0, last = 0;
    if (dash == std::string_view::npos || !Address(v.substr(0, dash), &first) ||
        !Address(v.substr(dash + 1), &last))
      return fail("takes FIRST-LAST, two dotted IPv4 addresses");
    if (last < first) return fail("ends below its start");
    if (uint64_t{last} - first + 1 > kMaxRangeAddresses)
      return fail("spans more than 65536 addresses");
    // Both ends are set together, so MonitorPayload need only test the first.
    m->range_first = first;
    m->range_last = last;
  } else if (arg == "--exclude") {
    uint32_t a = 0;
    if (!Address(v, &a)) return fail("takes a dotted IPv4 address");
    // Exclusions add up over repeated options, unlike the lists.
    m->excluded.push_back(a);
  } else if (arg == "--ports") {
    if (!List(v, 65535, kMaxMonitorPorts, &m->ports))
      return fail("takes 1 to 128 ports from 1 to 65535, separated by commas");
  } else if (arg == "--device-id") {
    if (!Number(v, 1, 0xFFFFFFFF, &d->device_id.emplace())) return fail("takes a device id");
    d->any = true;
  } else if (arg == "--monitors" || arg == "--monitors2") {
    const bool first = arg == "--monitors";
    // These limits also bound the copies in DeviceMonitorsPayload: 64 and 32 ids of two bytes fill
    // 128 and 64 bytes, together the 192 of both lists.
    if (!List(v, 0xFFFF, first ? 64 : 32, first ? &d->monitors : &d->monitors2))
      return fail(std::string("takes 1 to ") + (first ? "64" : "32") +
                  " monitor ids, separated by commas");
    d->any = true;
  } else {
    return false;
  }
  if (arg != "--device-id" && arg != "--monitors" && arg != "--monitors2") m->any = true;
  *used = true;
  return true;
}

std::string MonitorPayload(const MonitorArgs& m, std::string* error) {
  if (!m.id || !m.kind) {
    *error = "a monitor needs --id and --kind";
    return "";
  }
  engine::MonitorObjectRecord r{};
  r.MonitorId = *m.id;
  r.MonitorKind = *m.kind;
  r.MonitorFlags = m.flags;
  r.ProbeBudget = m.budget;
  if (m.range_first) {
    r.RangeFirst = *m.range_first;
    r.RangeLast = *m.range_last;
  } else if (!m.excluded.empty()) {
    *error = "--exclude needs a --range";
    return "";
  }
  for (uint32_t a : m.excluded) {
    // Only the first 256 addresses of a range have an exclusion mark.
    if (a < r.RangeFirst || a > r.RangeLast || a - r.RangeFirst >= sizeof r.RangeExcluded) {
      *error = "an excluded address must be one of the first 256 of the range";
      return "";
    }
    r.RangeExcluded[a - r.RangeFirst] |= 1;
  }
  // Ports take the slots from 0 on, and the rest stay zero and disabled. The list limit of 128
  // keeps the index inside the arrays.
  for (size_t i = 0; i < m.ports.size(); ++i) {
    r.Ports[i] = m.ports[i];
    r.PortEnabled[i] = 1;
  }
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string DeviceMonitorsPayload(const DeviceMonitorArgs& d, std::string* error) {
  if (!d.device_id || d.monitors.empty()) {
    *error = "device-monitors needs --device-id and --monitors";
    return "";
  }
  // The offsets come from the engine's own record, so the payload keeps the spacing its lists have
  // there. The assertion stops the build if that layout no longer spans 192 bytes.
  constexpr size_t kFirst = offsetof(engine::DynamicDataRecord, MonitorIds);
  constexpr size_t kSecond = offsetof(engine::DynamicDataRecord, MonitorIds2);
  constexpr size_t kListsSize = 192;
  static_assert(kSecond + sizeof(engine::DynamicDataRecord::MonitorIds2) - kFirst == kListsSize);
  // Starts as zeros, so unused places hold id 0, which the option does not accept as a monitor id.
  // With "--monitors 5,9" the ids take bytes 4 to 7, and an absent second list stays all zero.
  std::string out(4 + kListsSize, '\0');
  std::memcpy(out.data(), &*d.device_id, 4);
  std::memcpy(out.data() + 4, d.monitors.data(), d.monitors.size() * 2);
  std::memcpy(out.data() + 4 + (kSecond - kFirst), d.monitors2.data(), d.monitors2.size() * 2);
  return out;
}

}  // namespace vtx::tools
