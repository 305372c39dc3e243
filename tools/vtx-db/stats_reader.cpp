/*
 * Loads a statistics file into memory and hands it to the engine's parser, and supplies the column
 * and time texts that the callers show. ReadStatistics passes the parser's result on unchanged, so
 * callers can tell -1 from -2.
 */
#include "tools/vtx-db/stats_reader.h"

#include <cctype>
#include <memory>

#include "engine/model/ansi_utf8.h"
#include "platform/files/files.h"
#include "tools/vtx-db/engine_view.h"

namespace vtx::tools {

int ReadStatistics(const std::string& path, engine::StatisticsContents* contents,
                   std::string* error) {
  platform::FileSystem& fs = platform::DefaultFileSystem();
  std::unique_ptr<platform::File> file;
  int rc = fs.Open(path, platform::Disposition::kOpenExisting, platform::kFileRead, &file);
  if (rc < 0) {
    *error = platform::ErrorText(rc, "open", path);
    return -1;
  }
  const int64_t size = file->Size();
  if (size < 0) {
    *error = platform::ErrorText(static_cast<int>(size), "read", path);
    return -1;
  }
  // Checked before the buffer is allocated, so the file's size cannot ask for more memory than the
  // bound.
  if (static_cast<uint64_t>(size) > kMaxStatisticsFileSize) {
    *error = path + ": " + std::to_string(size) + " bytes, more than the " +
             std::to_string(kMaxStatisticsFileSize) + " a statistics file is read up to";
    return -1;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t got = 0;
  // A read may return less than asked: if 60 of 100 bytes arrive, the next round asks for 40 at
  // offset 60.
  while (got < bytes.size()) {
    const int64_t n =
        file->ReadAt(bytes.data() + got, bytes.size() - got, static_cast<int64_t>(got));
    if (n < 0) {
      *error = platform::ErrorText(static_cast<int>(n), "read", path);
      return -1;
    }
    if (n == 0) break;  // shrank meanwhile: parse what is there
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  rc = engine::ParseStatisticsFile(bytes, contents, error);
  if (rc < 0) *error = path + ": " + *error;
  return rc;
}

bool IsTimeColumn(const engine::StatisticsHeader& header, size_t c) {
  // The width belongs to the header, not to a single column, so with other value sizes no column
  // counts as time.
  if (c >= header.names.size() || engine::StatisticsValueSize(header.width) != 4) return false;
  const std::string& n = header.names[c];
  if (n.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    // The cast matters: tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(n[i])) != "time"[i]) return false;
  }
  return true;
}

std::string ShortPackedTime(uint32_t packed) {
  if (packed == 0) return "-";
  // The length alone does not tell a time: "(not a packed time)" has 19 characters too, but an 'm'
  // at index 16, and must stay whole.
  const std::string text = PackedTimeText(packed);
  // "yyyy-mm-dd hh:nn:ss" without the seconds, which a packed time has not.
  return text.size() == 19 && text[16] == ':' ? text.substr(0, 16) : text;
}

std::string ColumnLabel(const engine::StatisticsHeader& header, size_t c) {
  if (c < header.names.size() && !header.names[c].empty()) {
    return engine::AnsiToUtf8(header.names[c]);
  }
  return "column " + std::to_string(c + 1);
}

}  // namespace vtx::tools
