// The statistics file (".zs3"): a header naming a title and c columns, then
// fixed-size records of c values each.  docs/statistics-format.md describes
// it byte by byte.  The engine appends to it; vtx-db reads it; both take the
// layout from here.
//
// Everything here works on bytes in memory and never trusts them: every
// size is checked against the bytes given before anything is read.
//
// Threads: no state; may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::engine {

inline constexpr uint32_t kStatisticsRevision = 0x00030002;  // 3.2
inline constexpr size_t kStatisticsFixedHeader = 48;         // up to the column names
inline constexpr size_t kStatisticsNameSize = 32;            // title and each column name

// Value widths: 4-byte values, or 8-byte values (two codes mean the same size).
inline constexpr uint32_t kStatisticsWidth32 = 0;
inline constexpr uint32_t kStatisticsWidth64 = 1;
inline constexpr uint32_t kStatisticsWidth64b = 2;

// What the engine writes: one file of three 4-byte columns.
inline constexpr const char* kEngineStatisticsTitle = "Network report";
inline constexpr uint32_t kEngineStatisticsColumns = 3;
inline constexpr uint32_t kEngineStatisticsWidth = kStatisticsWidth32;

// The engine's record: 12 bytes, little-endian.
#pragma pack(push, 1)
struct EngineStatisticsRecord {
  uint32_t Time;     // 0: FixedTime of the cycle (packed time)
  uint32_t Devices;  // 4: computers + servers + other devices seen
  uint32_t Users;    // 8: users seen
};
#pragma pack(pop)
static_assert(sizeof(EngineStatisticsRecord) == 12);
static_assert(offsetof(EngineStatisticsRecord, Time) == 0);
static_assert(offsetof(EngineStatisticsRecord, Devices) == 4);
static_assert(offsetof(EngineStatisticsRecord, Users) == 8);

// The title followed by the engine's three column names.
std::vector<std::string> EngineStatisticsNames();

// Bytes of one value for a width code; 0 for a code that is not 0, 1 or 2.
size_t StatisticsValueSize(uint32_t width);

// 48 + 32 * columns bytes: revision, columns, width, 0, then the title and
// the column names (names[0] is the title), each cut to 32 bytes and
// zero-padded.  Missing names are empty.
std::string BuildStatisticsHeader(uint32_t columns, std::span<const std::string> names,
                                  uint32_t width);

struct StatisticsHeader {
  uint32_t revision = 0;
  uint32_t columns = 0;
  uint32_t width = 0;
  uint32_t reserved = 0;  // the word at 12 (0 when written here)
  std::string title;      // up to its first zero; all 32 bytes when it has none
  std::vector<std::string> names;
  size_t header_size = 0;  // 48 + 32 * columns
  size_t record_size = 0;  // columns * value size
};

// Reads the header from the first bytes of a file of file_size bytes (bytes
// may be shorter than the file: only the header is needed).  0, or -1 with
// *error saying what is wrong: too short, a revision word that is not 3.x
// (not a statistics file), a width code that is not 0, 1 or 2, no columns,
// or a column count whose header would not fit the file.
int ParseStatisticsHeader(std::string_view bytes, uint64_t file_size, StatisticsHeader* header,
                          std::string* error);

struct StatisticsContents {
  StatisticsHeader header;
  uint64_t record_count = 0;
  // record_count * columns values, record after record (8-byte values as
  // they are; 4-byte values widened).
  std::vector<uint64_t> values;
  size_t trailing_bytes = 0;  // bytes after the last whole record
};

// Parses a whole file.  0 when it holds together; -1 with *error when the
// header does not (contents->header then undefined); -2 with *error when the
// header and the whole records are fine but a partial record follows them
// (what could be read is in *contents).
int ParseStatisticsFile(std::string_view bytes, StatisticsContents* contents, std::string* error);

// Empty when the bytes begin with exactly `expected` (a header built by
// BuildStatisticsHeader); otherwise why not, for a log line: the first field
// that differs, with the file's and the wanted value.
std::string HeaderMismatch(std::string_view bytes, uint64_t file_size, std::string_view expected);

}  // namespace vtx::engine
