// The parts of the directory synchronisation that need no connector: when
// a domain is due, reading the connector's search result text, and the
// users' descriptions it gives.
//
// Threads: the cycle's main thread, after the device scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/domain_work_group.h"
#include "engine/model/engine_data.h"
#include "platform/datetime/datetime.h"

namespace vtx::engine {

// Whether a domain last synchronised at `last` is due at `now`: never for
// an interval of 0 hours; otherwise from last (cut to whole seconds) plus
// `hours` plus (spread - r) minutes on, r being `random` modulo 2 x spread
// (0 without a spread).  A negative spread counts as its size.
bool DirectorySyncDueAt(platform::DateTime last, uint16_t hours, int8_t spread,
                        platform::DateTime now, uint32_t random);

// The items of a search result text "[a|b][c|d]...", each split at every
// "|" into its fields.  The first character is passed over as the opening
// "["; an item ends at the next "]" and the next one starts two characters
// later; the text after the last "]" is the last item.
std::vector<std::vector<std::u16string>> ReadDirectoryItems(std::u16string_view text);

// The users of `domain` the items name: for each item of exactly two
// fields (display name, principal name) whose principal name has an "@"
// with something before it, the first user of data.Users with directory
// updates on (ScanOptions bit 3), of the domain, whose Name equals that
// part (letter case ignored) gets the display name as Description (at
// most 159 code units) and fixed_time as DirectorySyncTime.  Returns how
// many descriptions were written.
int ApplyDirectoryUsers(EngineData& data, const DomainWorkGroup& domain,
                        const std::vector<std::vector<std::u16string>>& items, uint32_t fixed_time);

}  // namespace vtx::engine
