// Record lookups that walk a list from a given record.  The lookups that
// need the whole EngineData (FindDomain, FindDomainByName, FindDeviceById)
// are members of EngineData and live in lookups.cpp too.  All of them pass
// over deleted records.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/model/dynamic_data.h"

namespace vtx::engine {

// The first record from `start` on (through Next) whose Name equals `name`
// ignoring letter case (AnsiSameText).  A null `start` finds nothing.
DynamicData* FindRecordByName(DynamicData* start, std::string_view name);

// As FindRecordByName, and the record's DomainId must equal `domain_id`
// unless `domain_id` is -1 (any domain).
DynamicData* FindRecordInDomain(DynamicData* start, int16_t domain_id, std::string_view name);

}  // namespace vtx::engine
