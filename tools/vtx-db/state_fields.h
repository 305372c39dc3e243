// The fields of a device's two state records (basic and extended) as the
// history shows them: code name, stored value, text, and the list of fields
// in which one state differs from another.  Links and times are not fields
// here: a chain shows them beside each state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/device_state.h"
#include "tools/vtx-db/subject_lookup.h"

namespace vtx::tools {

// Bit 31 of a stored UserId marks a user change, not the user.
inline constexpr uint32_t kUserIdMask = 0x7FFFFFFFu;

struct StateField {
  const char* name;
  uint64_t value;    // what differences are found by
  std::string text;  // e.g. "7 CORP", "0x00001003", "10.0.0.5"
  nlohmann::ordered_json json;
};

std::vector<StateField> BasicFields(const engine::DynamicDataBasic& b, const StoredNames& names);
std::vector<StateField> PlusFields(const engine::DynamicDataPlus& p);

struct FieldChange {
  const StateField* older;
  const StateField* newer;
};

// The fields whose values differ, in field order; both lists of one kind.
std::vector<FieldChange> Differences(const std::vector<StateField>& older,
                                     const std::vector<StateField>& newer);

}  // namespace vtx::tools

namespace vtx::tools {

// j[key] := the packed time's text ("yyyy-mm-dd hh:nn:ss", null for 0) and
// j[key + "_packed"] := the stored value.
void PutTime(nlohmann::ordered_json& j, const std::string& key, uint32_t packed);

// "yyyy-mm-dd hh:nn:ss", or "-" for 0.
std::string TimeCell(uint32_t packed);

}  // namespace vtx::tools
