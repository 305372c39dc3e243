/*
 * Breaks a device's state records into lists of named fields, each with a number to compare, a
 * text and a JSON value. BasicFields and PlusFields build the lists in a fixed order, and
 * Differences relies on that order to pair the fields of two states. The time helpers at the end
 * serve the values shown beside the fields.
 */
#include "tools/vtx-db/state_fields.h"

#include <cstdio>

#include "engine/model/address_text.h"
#include "engine/model/dynamic_data.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/record_text.h"

namespace vtx::tools {
namespace {

// A negative v is sign-extended in the compared value, while text and JSON keep the sign.
StateField Plain(const char* name, int64_t v) {
  return {name, static_cast<uint64_t>(v), std::to_string(v), v};
}
StateField Flags(const char* name, uint32_t v) {
  return {name, v, Hex32(v), v};
}
StateField Word(const char* name, uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", v);
  return {name, v, text, v};
}

}  // namespace

std::vector<StateField> BasicFields(const engine::DynamicDataBasic& b, const StoredNames& names) {
  // Without the mask, a user change mark would count as a different user: 0x80000005 gives user 5.
  const uint32_t user = b.UserId & kUserIdMask;
  const int16_t domain = b.DomainId;
  return {
      {"DeviceType", b.DeviceType,
       std::to_string(b.DeviceType) + " " + engine::DeviceTypeName(b.DeviceType), b.DeviceType},
      Plain("MonitorEventCount", b.MonitorEventCount),
      {"DomainId", static_cast<uint16_t>(domain),
       std::to_string(domain) + " " + Printable(names.DomainOf(domain)), domain},
      Flags("ServerType", b.ServerType),
      Plain("OwnerId", b.OwnerId),
      {"UserId", user, user == 0 ? "0" : std::to_string(user) + " " + Printable(names.NameOf(user)),
       user},
      Flags("ReachStatus", b.ReachStatus),
      Plain("PresenceAlert", b.PresenceAlert),
      Plain("Word46", b.UsageCount),
      Flags("Dword48", b.Dword48),
  };
}

// Address is a dotted text in JSON, whereas the other fields here stay numbers.
std::vector<StateField> PlusFields(const engine::DynamicDataPlus& p) {
  const uint32_t address = p.Address;
  return {
      {"Qword8", p.Qword8, Hex16(p.Qword8), p.Qword8},
      {"Address", address, engine::DottedIPv4(address), engine::DottedIPv4(address)},
      Flags("Dword36", p.Dword36),
      Word("OsVersion", p.OsVersion),
      Word("Word42", p.Word42),
      Word("ProductSuite", p.ProductSuite),
      Word("Word46", p.Word46),
      Plain("WmiFilled", p.WmiFilled),
      Plain("Byte49", p.Byte49),
      Plain("Byte50", p.Byte50),
  };
}

// Fields are paired by position, so both lists must come from the same function. The result points
// into older and newer: the two vectors must outlive it and must not be changed meanwhile. Only
// value is compared, never the text.
std::vector<FieldChange> Differences(const std::vector<StateField>& older,
                                     const std::vector<StateField>& newer) {
  std::vector<FieldChange> out;
  for (size_t i = 0; i < older.size() && i < newer.size(); ++i) {
    if (older[i].value != newer[i].value) out.push_back({&older[i], &newer[i]});
  }
  return out;
}

}  // namespace vtx::tools

namespace vtx::tools {

// A packed 0 gives null under key and 0 under key + "_packed", so the stored number is kept even
// when there is no date.
void PutTime(nlohmann::ordered_json& j, const std::string& key, uint32_t packed) {
  const std::string text = PackedTimeOrEmpty(packed);
  j[key] = text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
  j[key + "_packed"] = packed;
}

std::string TimeCell(uint32_t packed) {
  return OrDash(PackedTimeOrEmpty(packed));
}

}  // namespace vtx::tools
