/*
 * Prints the engine's stored header, either as lines of name and value or as one JSON object. The
 * header struct is read whole and turned into a list of fields that each carry both renderings;
 * that list is then walked once in the chosen format, so both outputs keep the same names and
 * order. The header reader, Hex16 and PackedTimeText also serve other views of this tool. Nothing
 * goes to the output if the header cannot be read.
 */
#include "tools/vtx-db/engine_view.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/address_text.h"
#include "tools/vtx-db/db_summary.h"
#include "tools/vtx-db/record_text.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;

// name is a bare pointer and is not copied, so it must outlive the field; the literals passed in
// Fields do.
struct Field {
  const char* name;
  std::string text;
  Json json;
};

Field Number(const char* name, int64_t v) {
  return {name, std::to_string(v), v};
}
Field Unsigned(const char* name, uint64_t v) {
  return {name, std::to_string(v), v};
}
Field Flags(const char* name, uint32_t v) {
  return {name, Hex32(v), v};
}
// JSON gets the hex text too, not a number: many JSON readers hold numbers as doubles and lose low
// digits above 2^53.
Field Address(const char* name, uint64_t v) {
  return {name, Hex16(v), Hex16(v)};
}

Field Time(const char* name, double t) {
  char raw[40];
  std::snprintf(raw, sizeof raw, "%.6f", t);
  // The raw value as well: 0 (never) and odd values stay recognisable.
  return {name, FormatTime(t) + " (" + raw + ")", Json{{"text", FormatTime(t)}, {"value", t}}};
}

Field Packed(const char* name, uint32_t p) {
  return {name, PackedTimeText(p) + " (" + Hex32(p) + ")",
          Json{{"text", PackedTimeText(p)}, {"value", p}}};
}

Field Ipv4(const char* name, uint32_t a) {
  std::string text = engine::DottedIPv4(a);
  return {name, text, text};
}

Field Text(const char* name, const char* field, size_t n) {
  std::string s = FieldText(field, n);
  return {name, "\"" + s + "\"", s};
}

// The order here is the order shown in the listing and, as ordered_json keeps insertion order, in
// JSON.
std::vector<Field> Fields(const engine::EngineDataStore& s) {
  return {
      Number("StoreVersion", s.StoreVersion),
      {"DataRevision", FormatRevision(s.DataRevision), s.DataRevision},
      Flags("OptionFlags", s.OptionFlags),
      Flags("ScanFlags", s.ScanFlags),
      Number("EchoTimeout", s.EchoTimeout),
      Number("MaxThreads", s.MaxThreads),
      Number("ScanInterval", s.ScanInterval),
      Number("LogLevel", s.LogLevel),
      Number("DowntimeSeconds", s.DowntimeSeconds),
      Flags("UpgradeReason", s.UpgradeReason),
      Packed("UpgradeTime", s.UpgradeTime),
      Ipv4("EngineHostAddress", s.EngineHostAddress),
      Number("LastId", s.LastId),
      Number("EventsBlockSize", s.EventsBlockSize),
      Number("InfoBlockWords", s.InfoBlockWords),
      Number("HistoryRecordCount", s.HistoryRecordCount),
      Number("CompletedWorkerCount", s.CompletedWorkerCount),
      Number("CycleCount", s.CycleCount),
      Flags("EngineHostVersion", s.EngineHostVersion),
      Text("EngineHostName", s.EngineHostName, sizeof s.EngineHostName),
      Text("EngineHostDomain", s.EngineHostDomain, sizeof s.EngineHostDomain),
      Address("EventsAddress", s.EventsAddress),
      Address("InfoAddress", s.InfoAddress),
      Time("FirstScanTime", s.FirstScanTime),
      Time("LastScanStart", s.LastScanStart),
      Time("CompletionTime", s.CompletionTime),
      Packed("LastScanFixedTime", s.LastScanFixedTime),
      Packed("EventsFixedTime", s.EventsFixedTime),
      Number("HighestMonitorId", s.HighestMonitorId),
      Number("TotalScanGap", s.TotalScanGap),
      Unsigned("TotalEngineSeconds", s.TotalEngineSeconds),
  };
}

}  // namespace

std::string Hex16(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
  return text;
}

std::string PackedTimeText(uint32_t packed) {
  if (packed == 0) return "---";
  // Bits 12 to 30 hold the day count and bit 31 its sign; bits 0 to 11 hold the minute of the day.
  int64_t days = (packed >> 12) & 0x7FFFF;
  if (packed & 0x80000000u) days = -days;
  const uint32_t minute = packed & 0xFFF;
  // Twelve bits can hold up to 4095, so a larger value than 1440 cannot be a minute of the day.
  if (minute > 1440) return "(not a packed time)";
  // 24:00 is midnight of the same day; the fraction counts forward from
  // midnight also before day 0.
  const double fraction = minute == 1440 ? 0.0 : minute / 1440.0;
  // 0x000012D0 is day 1, minute 720, which gives 1.5; with bit 31 set the day is -1 and the result
  // is -1.5, whose fraction still means noon.
  const double t =
      days < 0 ? static_cast<double>(days) - fraction : static_cast<double>(days) + fraction;
  return FormatTime(t);
}

int ReadEngineHeader(engine::ZDB_DataBaseEngine* db, engine::EngineDataStore* store,
                     std::string* error) {
  int rc = db->ReadUserHeader(store, sizeof *store);
  // *error is written only on failure; on success the caller's text stays as it was.
  if (rc < 0) *error = "cannot read the engine header: " + DescribeResult(rc, *db);
  return rc;
}

int PrintEngineHeader(engine::ZDB_DataBaseEngine* db, bool json, std::ostream& out,
                      std::string* error) {
  engine::EngineDataStore store{};
  int rc = ReadEngineHeader(db, &store, error);
  if (rc < 0) return rc;
  const std::vector<Field> fields = Fields(store);
  if (json) {
    Json j;
    for (const Field& f : fields) j[f.name] = f.json;
    // Host names come from the file and need not be UTF-8.
    out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
  }
  for (const Field& f : fields) {
    char label[32];
    std::snprintf(label, sizeof label, "%-22s", f.name);
    out << label << f.text << "\n";
  }
  return 0;
}

}  // namespace vtx::tools
