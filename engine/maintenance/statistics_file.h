// The statistics file: one record appended per cycle to DatabaseName +
// ".zs3" (layout in statistics_format.h and docs/statistics-format.md).
//
// Others write into its folder, and an administrator may put any file under
// its name, so the engine appends only to a file it recognises as its own:
// the header must be byte for byte the one it would write and the rest whole
// records.  Anything else is left as it is and reported.
//
// Threads: runs on the service thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vtx::engine {

class EngineData;

// How the statistics report: the engine log's level, code and text.
using StatisticsLog = std::function<void(int8_t level, int32_t code, std::string_view text)>;

// Results of AppendStatistics.
inline constexpr int kStatisticsWritten = 1;
inline constexpr int kStatisticsNotWritten = -1;   // off, cannot be opened, or not our file
inline constexpr int kStatisticsNoData = -2;       // names or record missing
inline constexpr int kStatisticsWriteFailed = -3;  // a write failed; the file is as it was

// The folder the engine writes the statistics file to: DatabaseLog when
// File_OtherSame is set, DatabaseScript otherwise, each DatabaseDir when it
// names no folder.  Empty when none is configured.
std::string StatisticsFolder(const EngineData& data);

// Appends record (columns values of the width's size) to the file `name` in
// StatisticsFolder(data), when OptionFlags bit 10 is set.  names: the title,
// then the column names.
//
// A missing or empty file gets the header first ("Creating statistics
// file"); so does one that holds the start of that header and nothing else
// (a creation cut short).  A file whose header differs, or whose records
// end in a partial one, is not touched: it is reported at level 2 and the
// result is kStatisticsNotWritten.  A write that fails is cut back off, so
// the file keeps only whole records.
int AppendStatistics(const EngineData& data, const std::string& name, uint32_t columns,
                     std::span<const std::string> names, const void* record, uint32_t width,
                     const StatisticsLog& log);

}  // namespace vtx::engine
