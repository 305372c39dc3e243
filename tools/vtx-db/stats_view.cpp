/*
 * Prints a statistics file as aligned text, JSON or CSV. PrintStats reads it once and passes the
 * contents to one of three printers, which share the column labels and the test for time columns.
 * In all three, values lie row by row in one flat array, so column c of record r is at r * columns
 * + c. A partial trailing record does not stop the output, but it does make the result -1.
 */
#include "tools/vtx-db/stats_view.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "engine/maintenance/statistics_format.h"
#include "engine/model/ansi_utf8.h"
#include "tools/vtx-db/record_text.h"
#include "tools/vtx-db/stats_reader.h"
#include "tools/vtx-db/text_table.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;
using engine::StatisticsContents;
using engine::StatisticsHeader;

// The high 16 bits are the major number and the low 16 the minor: 0x00010002 begins with "1.2".
std::string RevisionText(uint32_t r) {
  return std::to_string(r >> 16) + "." + std::to_string(r & 0xFFFF) + " (" + Hex32(r) + ")";
}

// Narrowing to 32 bits loses nothing for a time column, as IsTimeColumn accepts only 4-byte
// values.
std::string Cell(const StatisticsHeader& h, size_t c, uint64_t v) {
  return IsTimeColumn(h, c) ? ShortPackedTime(static_cast<uint32_t>(v)) : std::to_string(v);
}

void PrintText(const StatisticsContents& s, std::ostream& out) {
  const StatisticsHeader& h = s.header;
  std::string names;
  for (size_t c = 0; c < h.columns; ++c) {
    names += (c ? ", " : "") + Printable(ColumnLabel(h, c));
  }
  out << "title:    " << OrDash(Printable(engine::AnsiToUtf8(h.title))) << "\n"
      << "revision: " << RevisionText(h.revision) << "\n"
      << "columns:  " << h.columns << " (" << names << ")\n"
      << "width:    " << h.width << " (" << engine::StatisticsValueSize(h.width)
      << "-byte values)\n"
      << "records:  " << s.record_count << " of " << h.record_size << " bytes after a "
      << h.header_size << "-byte header\n";
  // Without records the summary stands alone, with no empty table below it.
  if (s.record_count == 0) return;
  out << "\n";
  std::vector<std::string> header;
  for (size_t c = 0; c < h.columns; ++c) header.push_back(Printable(ColumnLabel(h, c)));
  TextTable table(header);
  for (uint64_t r = 0; r < s.record_count; ++r) {
    std::vector<std::string> row;
    for (size_t c = 0; c < h.columns; ++c) row.push_back(Cell(h, c, s.values[r * h.columns + c]));
    table.AddRow(std::move(row));
  }
  table.Print(out);
}

// The JSON key of column c: its label in lower case; "column_N" when that is
// empty or already taken.
std::vector<std::string> JsonKeys(const StatisticsHeader& h) {
  std::vector<std::string> keys;
  for (size_t c = 0; c < h.columns; ++c) {
    // The stored name is tested, not the label, because ColumnLabel turns an empty name into
    // "column N", which would pass for a real one. h.names must have an entry for each column.
    std::string k = h.names[c].empty() ? std::string() : ColumnLabel(h, c);
    for (char& ch : k) {
      // Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay as they are.
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    bool taken = k.empty();
    for (const std::string& other : keys) taken = taken || other == k || other == k + "_packed";
    keys.push_back(taken ? "column_" + std::to_string(c + 1) : k);
  }
  return keys;
}

void PrintJson(const StatisticsContents& s, const std::string& error, std::ostream& out) {
  const StatisticsHeader& h = s.header;
  Json j;
  j["revision"] = h.revision;
  j["columns"] = h.columns;
  j["width"] = h.width;
  j["value_size"] = engine::StatisticsValueSize(h.width);
  j["title"] = engine::AnsiToUtf8(h.title);
  Json names = Json::array();
  // These are the names as stored, converted to UTF-8, with empty ones left empty; the records
  // below use the keys from JsonKeys instead.
  for (size_t c = 0; c < h.columns; ++c) names.push_back(engine::AnsiToUtf8(h.names[c]));
  j["names"] = names;
  j["header_size"] = h.header_size;
  j["record_size"] = h.record_size;
  j["record_count"] = s.record_count;
  const std::vector<std::string> keys = JsonKeys(h);
  Json records = Json::array();
  for (uint64_t r = 0; r < s.record_count; ++r) {
    Json rec = Json::object();
    for (size_t c = 0; c < h.columns; ++c) {
      const uint64_t v = s.values[r * h.columns + c];
      if (IsTimeColumn(h, c)) {
        // A time of 0 becomes null rather than "-", and the stored number follows under the key
        // with "_packed", so no detail is lost to the text form.
        rec[keys[c]] = v == 0 ? Json() : Json(ShortPackedTime(static_cast<uint32_t>(v)));
        rec[keys[c] + "_packed"] = v;
      } else {
        rec[keys[c]] = v;
      }
    }
    records.push_back(std::move(rec));
  }
  j["records"] = std::move(records);
  j["trailing_bytes"] = s.trailing_bytes;
  // Null when the file was read whole; otherwise the message about the partial record, so the
  // document itself tells that it is incomplete.
  j["error"] = error.empty() ? Json() : Json(error);
  out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string q = "\"";
  // A quote inside is doubled: the text 5" disk becomes "5"" disk".
  for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

void PrintCsv(const StatisticsContents& s, std::ostream& out) {
  const StatisticsHeader& h = s.header;
  for (size_t c = 0; c < h.columns; ++c) out << (c ? "," : "") << CsvField(ColumnLabel(h, c));
  out << "\n";
  for (uint64_t r = 0; r < s.record_count; ++r) {
    for (size_t c = 0; c < h.columns; ++c) {
      const uint64_t v = s.values[r * h.columns + c];
      // A time of 0 leaves the field empty, where Cell would give "-". The values need no
      // CsvField, being digits or time texts without commas or quotes.
      out << (c ? "," : "") << (IsTimeColumn(h, c) && v == 0 ? "" : Cell(h, c, v));
    }
    out << "\n";
  }
}

}  // namespace

int PrintStats(const std::string& path, StatsFormat format, std::ostream& out, std::string* error) {
  StatisticsContents s;
  const int rc = ReadStatistics(path, &s, error);
  // With -1 nothing is printed. With -2 the whole records are printed and *error keeps its message
  // for the caller.
  if (rc == -1) return -1;
  switch (format) {
    case StatsFormat::kText:
      PrintText(s, out);
      break;
    case StatsFormat::kJson:
      // Only the JSON form carries the message in its output; for the others it reaches the caller
      // through *error alone.
      PrintJson(s, rc < 0 ? *error : std::string(), out);
      break;
    case StatsFormat::kCsv:
      PrintCsv(s, out);
      break;
  }
  return rc < 0 ? -1 : 0;
}

}  // namespace vtx::tools
