// Appending to the statistics file.  The file is opened without following a
// link and must be a regular file; every write goes to its end (O_APPEND)
// and is on disk when it returns.  Only the header is read, so a file of any
// size costs 144 bytes of reading.
#include "engine/maintenance/statistics_file.h"

#include <cerrno>
#include <memory>

#include "engine/maintenance/statistics_format.h"
#include "engine/model/engine_data.h"
#include "engine/model/folders.h"
#include "platform/files/files.h"

namespace vtx::engine {
namespace {

using platform::File;

// Writes all of bytes at the end; a short write is carried on.  0 or the
// error (-EIO for a write that stores nothing).
int WriteAll(File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const int64_t n = file.Write(bytes.data(), bytes.size());
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return -EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Reads exactly size bytes from the start; false when the file gives fewer.
bool ReadStart(File& file, size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    const int64_t n = file.ReadAt(bytes->data() + got, size - got, static_cast<int64_t>(got));
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Why the file at hand must not be appended to; empty when it may.  *fresh:
// it holds no more than the start of the header, which is then completed.
std::string Refusal(File& file, int64_t size, const std::string& header, size_t record_size,
                    bool* fresh) {
  const size_t have = static_cast<size_t>(std::min<int64_t>(size, header.size()));
  std::string start;
  if (!ReadStart(file, have, &start)) return "it cannot be read";
  *fresh = have < header.size();
  if (*fresh) {
    if (start == std::string_view(header).substr(0, have)) return {};
    return HeaderMismatch(start, static_cast<uint64_t>(size), header);
  }
  std::string why = HeaderMismatch(start, static_cast<uint64_t>(size), header);
  if (!why.empty() || record_size == 0) return why;
  const uint64_t tail = (static_cast<uint64_t>(size) - header.size()) % record_size;
  if (tail == 0) return {};
  return "it ends in a partial record of " + std::to_string(tail) + " bytes; cut it to " +
         std::to_string(size - static_cast<int64_t>(tail)) + " bytes to go on";
}

}  // namespace

std::string StatisticsFolder(const EngineData& data) {
  return data.File_OtherSame ? FolderOr(data.DatabaseLog, data.DatabaseDir)
                             : FolderOr(data.DatabaseScript, data.DatabaseDir);
}

int AppendStatistics(const EngineData& data, const std::string& name, uint32_t columns,
                     std::span<const std::string> names, const void* record, uint32_t width,
                     const StatisticsLog& log) {
  if ((data.OptionFlags & kOptionStatisticsFile) == 0) return kStatisticsNotWritten;
  if (names.empty() || record == nullptr) return kStatisticsNoData;

  const std::string folder = StatisticsFolder(data);
  const std::string path = folder + name;
  std::unique_ptr<File> file;
  int rc = folder.empty() ? -ENOENT
                          : platform::DefaultFileSystem().Open(
                                path, platform::Disposition::kOpenAlways,
                                platform::kFileRead | platform::kFileWrite | platform::kFileAppend |
                                    platform::kFileWriteThrough,
                                &file);
  const int64_t size = rc < 0 ? rc : file->Size();
  if (size < 0) {
    log(5, 0, "Error: Statistics could not be written");
    log(5, 0, platform::ErrorText(static_cast<int>(size), "open", path));
    return kStatisticsNotWritten;
  }

  const std::string header = BuildStatisticsHeader(columns, names, width);
  const size_t record_size = size_t{columns} * StatisticsValueSize(width);
  bool fresh = false;
  if (std::string why = Refusal(*file, size, header, record_size, &fresh); !why.empty()) {
    log(2, 2,
        "Error: Statistics file " + path + " is not one this engine writes (" + why +
            "); statistics not written");
    return kStatisticsNotWritten;
  }

  // A failed write is taken back, so that the file keeps whole records only.
  auto failed = [&](int error, int64_t back_to) {
    file->Truncate(back_to);
    log(2, 2, "Error: Statistics not written: " + platform::ErrorText(error, "write", path));
    return kStatisticsWriteFailed;
  };
  int64_t end = size;
  if (fresh) {
    log(4, 0, "Creating statistics file");
    if ((rc = WriteAll(*file, std::string_view(header).substr(static_cast<size_t>(size)))) < 0) {
      return failed(rc, size);
    }
    end = static_cast<int64_t>(header.size());
  }
  if (file->SeekToEnd() >= 0) {
    log(5, 0, "Inserting statistics data. " + std::to_string(width));
    const std::string_view bytes(static_cast<const char*>(record), record_size);
    if ((rc = WriteAll(*file, bytes)) < 0) return failed(rc, end);
    log(5, 0, "Inserting statistics data. ok");
  }
  file->Close();
  return kStatisticsWritten;
}

}  // namespace vtx::engine
