// Any bytes as a statistics file (".zs3"), as vtx-db reads it and as the
// engine checks the header before it appends.
//
// Checks: a file that parses has a header of 48 + 32 c bytes and records of
// c values of 4 or 8 bytes, whole ones counted and the rest trailing; its
// header written out again parses to the same fields and records; the
// engine's header check agrees with a byte compare, and says why whenever
// it refuses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/maintenance/statistics_format.h"

using namespace vtx::engine;

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "statistics: %s\n", what);
  std::abort();
}

bool SameHeader(const StatisticsHeader& a, const StatisticsHeader& b) {
  return a.revision == b.revision && a.columns == b.columns && a.width == b.width &&
         a.title == b.title && a.names == b.names && a.header_size == b.header_size &&
         a.record_size == b.record_size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string ours =
      BuildStatisticsHeader(kEngineStatisticsColumns, EngineStatisticsNames(), 0);
  const std::string why = HeaderMismatch(bytes, size, ours);
  const bool starts_with_ours = bytes.substr(0, ours.size()) == ours;
  if (why.empty() != starts_with_ours) Broken("header check and byte compare disagree");

  StatisticsContents s;
  std::string error;
  const int rc = ParseStatisticsFile(bytes, &s, &error);
  if (rc != 0 && rc != -1 && rc != -2) Broken("unknown result");
  if (rc < 0 && error.empty()) Broken("a refusal without a reason");
  if (rc == -1) return 0;

  const StatisticsHeader& h = s.header;
  const size_t value = StatisticsValueSize(h.width);
  if (value != 4 && value != 8) Broken("a width of no known size");
  if (h.columns == 0 || h.names.size() != h.columns) Broken("column names do not match the count");
  if (h.header_size != 48 + size_t{32} * h.columns) Broken("header size");
  if (h.record_size != value * h.columns) Broken("record size");
  if (h.header_size + s.record_count * h.record_size + s.trailing_bytes != size) {
    Broken("header, records and rest are not the file");
  }
  if ((s.trailing_bytes != 0) != (rc == -2)) Broken("trailing bytes and result disagree");
  if (s.values.size() != s.record_count * h.columns) Broken("values and records disagree");

  // Written out again (names cut at their first zero), it reads the same.
  std::vector<std::string> names = {h.title};
  names.insert(names.end(), h.names.begin(), h.names.end());
  std::string again = BuildStatisticsHeader(h.columns, names, h.width);
  again.replace(0, 4, bytes.substr(0, 4));    // the revision (any 3.x) as it was
  again.replace(12, 4, bytes.substr(12, 4));  // and the word at 12
  again.append(bytes.substr(h.header_size, s.record_count * h.record_size));
  StatisticsContents t;
  if (ParseStatisticsFile(again, &t, &error) != 0) Broken("a rewritten file does not parse");
  if (!SameHeader(h, t.header) || t.values != s.values) Broken("a rewritten file reads otherwise");
  return 0;
}
