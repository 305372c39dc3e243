// Reading a statistics file (".zs3") for vtx-db stats and vtx-db plot: the
// file is opened without following a link, must be a regular file and is
// read up to a bound; the bytes are parsed by the engine's own reader of
// the format (engine/maintenance/statistics_format.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/maintenance/statistics_format.h"

namespace vtx::tools {

// Files above this size are refused rather than read.
inline constexpr uint64_t kMaxStatisticsFileSize = 64ull << 20;

// 0 when the file holds together; -1 with *error (naming the file) when it
// cannot be read or its header does not hold together; -2 with *error when
// the whole records are in *contents but a partial record follows them.
int ReadStatistics(const std::string& path, engine::StatisticsContents* contents,
                   std::string* error);

// Whether column c holds packed times: a 4-byte column named "Time" (any
// letter case).
bool IsTimeColumn(const engine::StatisticsHeader& header, size_t c);

// A packed time as "yyyy-mm-dd hh:nn"; "-" for 0; "(not a packed time)".
std::string ShortPackedTime(uint32_t packed);

// The label of column c: its name (as UTF-8; the file keeps Windows-1252),
// or "column N" (from 1) when empty.
std::string ColumnLabel(const engine::StatisticsHeader& header, size_t c);

}  // namespace vtx::tools
