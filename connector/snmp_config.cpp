/*
 * Finds the SNMP settings for one device in a JSON file, checking the file strictly. FindSnmpAgent
 * reads and parses the file, then turns each entry into an SnmpAgent through ParseAgent, which
 * relies on Range, Names and Bounded for single values and then checks how the keys fit together.
 * SnmpAgentHolds decides whether an entry covers the device, and the first match is kept while the
 * remaining entries are still validated. The file is read anew on every call, so nothing is cached
 * between them.
 */
#include "connector/snmp_config.h"

#include <arpa/inet.h>
#include <fnmatch.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "connector/ldap_config.h"

namespace vtx::connector {
namespace {

using nlohmann::json;

// Takes a full dotted IPv4 address only, and gives it in host byte order so that ranges can be
// compared as plain numbers.
bool Address(const std::string& text, uint32_t* out) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *out = ntohl(a.s_addr);
  return true;
}

// "A.B.C.D", "A.B.C.D/N" or "A.B.C.D-E.F.G.H".
bool Range(const std::string& text, uint32_t* first, uint32_t* last) {
  if (size_t slash = text.find('/'); slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    // atoi would accept trailing junk such as "24x", so only one or two digits get through to it.
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != bits.npos)
      return false;
    const int n = std::atoi(bits.c_str());
    if (n > 32 || !Address(text.substr(0, slash), first)) return false;
    const uint32_t mask = n == 0 ? 0 : ~uint32_t{0} << (32 - n);
    *first &= mask;
    *last = *first | ~mask;
    return true;
  }
  if (size_t dash = text.find('-'); dash != std::string::npos)
    return Address(text.substr(0, dash), first) && Address(text.substr(dash + 1), last) &&
           *first <= *last;
  // A single address is a range whose two ends are equal.
  return Address(text, first) && (*last = *first, true);
}

bool Bounded(const json& v, int min, int max, int* out) {
  // Negative and fractional numbers are not of the unsigned type and fail here. Comparing in 64
  // bits, before the cast, keeps a huge number from wrapping into the permitted range.
  if (!v.is_number_unsigned() || v.get<uint64_t>() < uint64_t(min) ||
      v.get<uint64_t>() > uint64_t(max))
    return false;
  *out = static_cast<int>(v.get<uint64_t>());
  return true;
}

// A list of 1 to kMaxSnmpNames non-empty patterns of at most
// kMaxSnmpNameLength bytes.
bool Names(const json& v, std::vector<std::string>* out) {
  if (!v.is_array() || v.empty() || v.size() > kMaxSnmpNames) return false;
  for (const json& n : v) {
    if (!n.is_string() || n.get<std::string>().empty() ||
        n.get<std::string>().size() > kMaxSnmpNameLength)
      return false;
    out->push_back(n.get<std::string>());
  }
  return true;
}

// One entry into *a; false with *error naming the key at fault.
bool ParseAgent(const json& entry, SnmpAgent* a, std::string* error) {
  if (!entry.is_object()) {
    *error = "is not an object";
    return false;
  }
  std::string version, range;
  for (const auto& [key, value] : entry.items()) {
    // Keys with plain text values share one check through this pointer; null leaves the key to the
    // branches below.
    std::string* text = key == "range"                ? &range
                        : key == "version"            ? &version
                        : key == "community"          ? &a->community
                        : key == "user"               ? &a->user
                        : key == "auth_password_file" ? &a->auth_password_file
                        : key == "priv_password_file" ? &a->priv_password_file
                                                      : nullptr;
    bool ok;
    if (text != nullptr) {
      // Empty strings are refused, so an empty member after the loop can only mean that the key
      // was absent.
      ok = value.is_string() && !value.get<std::string>().empty();
      if (ok) *text = value.get<std::string>();
    } else if (key == "names") {
      ok = Names(value, &a->names);
    } else if (key == "port") {
      ok = Bounded(value, 1, 65535, &a->port);
    } else if (key == "timeout_ms") {
      ok = Bounded(value, 1, kMaxSnmpTimeoutMs, &a->timeout_ms);
    } else if (key == "retries") {
      ok = Bounded(value, 0, kMaxSnmpRetries, &a->retries);
    } else {
      *error = "has an unknown key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      *error = "has a bad value for \"" + key + "\"";
      return false;
    }
  }
  // With neither key present this stays false, and Range then fails on the empty text, which gives
  // the error below. A range that is present must be valid even when names are given too.
  a->any_address = range.empty() && !a->names.empty();
  if (!a->any_address && !Range(range, &a->first, &a->last)) {
    *error = "needs a \"range\" (A.B.C.D, A.B.C.D/N or A.B.C.D-E.F.G.H), \"names\" or both";
    return false;
  }
  a->v3 = version == "3";
  if (!a->v3 && version != "2c") {
    *error = "needs a \"version\": \"2c\" or \"3\"";
    return false;
  }
  // Any one of these keys is enough to make a 2c entry invalid, so settings of the two versions
  // cannot be mixed.
  const bool v3_keys =
      !a->user.empty() || !a->auth_password_file.empty() || !a->priv_password_file.empty();
  if (a->v3 && (a->user.empty() || a->auth_password_file.empty() || a->priv_password_file.empty() ||
                !a->community.empty())) {
    *error =
        "needs \"user\", \"auth_password_file\" and \"priv_password_file\" (and no "
        "\"community\") for version 3";
    return false;
  }
  if (!a->v3 && (a->community.empty() || v3_keys)) {
    *error = "needs a \"community\" (and no version 3 keys) for version 2c";
    return false;
  }
  // The first try counts as well: 5000 ms with 2 retries makes 15000 and passes, while 10000 ms
  // with 1 retry makes 20000 and is refused. The limits checked above keep the product at 60000 or
  // less, well within an int.
  if (a->timeout_ms * (a->retries + 1) > kMaxSnmpCallMs) {
    *error = "asks for more than " + std::to_string(kMaxSnmpCallMs) +
             " ms a request (timeout_ms times retries + 1)";
    return false;
  }
  return true;
}

}  // namespace

std::string SnmpConfigPath() {
  return ConfigFilePath("VTX_CONNECTOR_SNMP_CONFIG", "Pelmcon.snmp.json");
}

bool SnmpAgentHolds(const SnmpAgent& agent, uint32_t address, std::string_view name) {
  // Both ends belong to the range. An entry with a range and names must match on both, so failing
  // here settles it.
  if (!agent.any_address && (address < agent.first || address > agent.last)) return false;
  if (agent.names.empty()) return true;
  // fnmatch needs a terminated string, which a string_view does not promise.
  const std::string n(name);
  for (const std::string& pattern : agent.names) {
    if (::fnmatch(pattern.c_str(), n.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

int FindSnmpAgent(const std::string& path, uint32_t address, std::string_view name,
                  SnmpAgent* agent, std::string* error) {
  if (path.empty()) return 0;
  std::string bytes;
  int rc = ReadBounded(path, kMaxConfigFile, &bytes, error);
  if (rc <= 0) return rc;
  // The false argument turns exceptions off; malformed JSON comes back as a discarded value,
  // tested next.
  json doc = json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.size() > 1 ||
      (doc.size() == 1 && (!doc.contains("agents") || !doc["agents"].is_array()))) {
    *error = path + ": only \"agents\" (a list) belongs at the top";
    return -1;
  }
  // An empty object is valid and names no agents, so the answer is the same as for no match.
  if (doc.empty()) return 0;
  // Every entry is checked, so that a mistake shows whichever device is
  // asked for first.
  int found = 0;
  size_t i = 0;
  for (const json& entry : doc["agents"]) {
    // A fresh object for each entry, so that omitted keys take their defaults rather than the
    // previous entry's values.
    SnmpAgent a;
    std::string why;
    if (!ParseAgent(entry, &a, &why)) {
      *error = path + ": agent " + std::to_string(i) + " " + why;
      return -1;
    }
    // Once found is set, later matches are ignored, so a narrow entry has to stand before a wider
    // one that overlaps it.
    if (!found && SnmpAgentHolds(a, address, name)) {
      *agent = a;
      found = 1;
    }
    // Counts from 0, so the error message calls the first entry agent 0.
    ++i;
  }
  return found;
}

}  // namespace vtx::connector
