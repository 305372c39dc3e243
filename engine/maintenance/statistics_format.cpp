#include "engine/maintenance/statistics_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vtx::engine {
namespace {

uint32_t U32At(std::string_view bytes, size_t offset) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

uint64_t U64At(std::string_view bytes, size_t offset) {
  uint64_t v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

void PutU32(std::string* out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, sizeof b);
  out->append(b, sizeof b);
}

void PutName(std::string* out, std::string_view name) {
  std::string field(name.substr(0, kStatisticsNameSize));
  field.resize(kStatisticsNameSize, '\0');
  *out += field;
}

// A name field: up to its first zero, or all of it.
std::string NameAt(std::string_view bytes, size_t offset) {
  std::string_view field = bytes.substr(offset, kStatisticsNameSize);
  return std::string(field.substr(0, field.find('\0')));
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// A name from the file as it may appear in a log line: a control byte
// becomes "?", so that it cannot start a line of its own.
std::string Shown(std::string name) {
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return name;
}

}  // namespace

std::vector<std::string> EngineStatisticsNames() {
  return {kEngineStatisticsTitle, "Time", "Devices", "Users"};
}

size_t StatisticsValueSize(uint32_t width) {
  switch (width) {
    case kStatisticsWidth32:
      return 4;
    case kStatisticsWidth64:
    case kStatisticsWidth64b:
      return 8;
    default:
      return 0;
  }
}

std::string BuildStatisticsHeader(uint32_t columns, std::span<const std::string> names,
                                  uint32_t width) {
  std::string out;
  out.reserve(kStatisticsFixedHeader + size_t{kStatisticsNameSize} * columns);
  PutU32(&out, kStatisticsRevision);
  PutU32(&out, columns);
  PutU32(&out, width);
  PutU32(&out, 0);
  for (size_t i = 0; i <= columns; ++i) PutName(&out, i < names.size() ? names[i] : "");
  return out;
}

int ParseStatisticsHeader(std::string_view bytes, uint64_t file_size, StatisticsHeader* header,
                          std::string* error) {
  *header = StatisticsHeader{};
  const uint64_t have = std::min<uint64_t>(bytes.size(), file_size);
  if (have < kStatisticsFixedHeader) {
    *error = "truncated: " + std::to_string(file_size) + " bytes, shorter than the " +
             std::to_string(kStatisticsFixedHeader) + "-byte start of a header";
    return -1;
  }
  StatisticsHeader h;
  h.revision = U32At(bytes, 0);
  h.columns = U32At(bytes, 4);
  h.width = U32At(bytes, 8);
  h.reserved = U32At(bytes, 12);
  if ((h.revision >> 16) != (kStatisticsRevision >> 16)) {
    *error = "not a statistics file: revision word " + Hex(h.revision) + ", expected 3.x (" +
             Hex(kStatisticsRevision) + ")";
    return -1;
  }
  const size_t value_size = StatisticsValueSize(h.width);
  if (value_size == 0) {
    *error = "value width " + std::to_string(h.width) + " is not 0, 1 or 2";
    return -1;
  }
  if (h.columns == 0) {
    *error = "column count 0";
    return -1;
  }
  // Checked before anything is multiplied: a count of 2^31 must not wrap.
  const uint64_t max_columns = (file_size - kStatisticsFixedHeader) / kStatisticsNameSize;
  if (h.columns > max_columns) {
    *error = "truncated or no statistics file: column count " + std::to_string(h.columns) +
             " needs a header of " +
             std::to_string(kStatisticsFixedHeader + uint64_t{kStatisticsNameSize} * h.columns) +
             " bytes; the file has " + std::to_string(file_size);
    return -1;
  }
  h.header_size = kStatisticsFixedHeader + size_t{kStatisticsNameSize} * h.columns;
  h.record_size = value_size * h.columns;
  if (bytes.size() < h.header_size) {
    *error = "truncated: the header needs " + std::to_string(h.header_size) + " bytes, " +
             std::to_string(bytes.size()) + " were read";
    return -1;
  }
  h.title = NameAt(bytes, 16);
  h.names.reserve(h.columns);
  for (size_t i = 0; i < h.columns; ++i) {
    h.names.push_back(NameAt(bytes, kStatisticsFixedHeader + kStatisticsNameSize * i));
  }
  *header = std::move(h);
  return 0;
}

int ParseStatisticsFile(std::string_view bytes, StatisticsContents* contents, std::string* error) {
  *contents = StatisticsContents{};
  StatisticsHeader h;
  if (ParseStatisticsHeader(bytes, bytes.size(), &h, error) < 0) return -1;
  const size_t body = bytes.size() - h.header_size;
  const size_t value_size = h.record_size / h.columns;
  contents->record_count = body / h.record_size;
  contents->trailing_bytes = body % h.record_size;
  contents->values.reserve(contents->record_count * h.columns);
  for (size_t at = h.header_size; at + h.record_size <= bytes.size(); at += h.record_size) {
    for (size_t c = 0; c < h.columns; ++c) {
      const size_t offset = at + c * value_size;
      contents->values.push_back(value_size == 4 ? U32At(bytes, offset) : U64At(bytes, offset));
    }
  }
  contents->header = std::move(h);
  if (contents->trailing_bytes != 0) {
    *error = "ends in a partial record: " + std::to_string(contents->trailing_bytes) +
             " bytes after record " + std::to_string(contents->record_count) + " (records are " +
             std::to_string(contents->header.record_size) + " bytes)";
    return -2;
  }
  return 0;
}

std::string HeaderMismatch(std::string_view bytes, uint64_t file_size, std::string_view expected) {
  StatisticsHeader want, have;
  std::string error;
  ParseStatisticsHeader(expected, expected.size(), &want, &error);
  if (ParseStatisticsHeader(bytes, file_size, &have, &error) < 0) return error;
  if (have.revision != want.revision) {
    return "revision " + Hex(have.revision) + ", not " + Hex(want.revision);
  }
  if (have.columns != want.columns) {
    return std::to_string(have.columns) + " columns, not " + std::to_string(want.columns);
  }
  if (have.width != want.width) {
    return "value width " + std::to_string(have.width) + ", not " + std::to_string(want.width);
  }
  if (have.reserved != want.reserved) return "the word at offset 12 is " + Hex(have.reserved);
  if (have.title != want.title)
    return "title \"" + Shown(have.title) + "\", not \"" + want.title + "\"";
  for (size_t i = 0; i < want.names.size(); ++i) {
    if (have.names[i] != want.names[i]) {
      return "column " + std::to_string(i + 1) + " \"" + Shown(have.names[i]) + "\", not \"" +
             want.names[i] + "\"";
    }
  }
  if (bytes.substr(0, expected.size()) != expected) {
    return "bytes after a name's terminating zero are not zero";
  }
  return {};
}

}  // namespace vtx::engine
