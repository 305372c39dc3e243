/*
 * Gathers what the tool shows about a database, and turns result codes, times and revisions into
 * text. OpenForInspection comes first, then Summarize on the open engine. Summarize copies the
 * decoded header, opens the file a second time through the file layer and walks every section from
 * its current block back to block 0. The current headers come from the engine and the older ones
 * from that second handle, and each step is checked before it is followed. A broken chain ends
 * only its own section's walk and is recorded there.
 */
#include "tools/vtx-db/db_summary.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/datetime/datetime.h"
#include "platform/files/files.h"
#include "platform/registry/regular_file.h"

namespace vtx::tools {
namespace {

namespace zdb = engine::zdb;

constexpr int kCannotOpen = -30;  // the engine's "file cannot be opened"

// Codes without an entry give "error"; DescribeResult prints the number beside the text, so they
// can still be told apart.
const char* ResultMeaning(int code) {
  switch (code) {
    case -25:
      return "already open";
    case -26:
      return "short header read";
    case -27:
      return "not a valid database of a usable revision";
    case -29:
      return "seek failed";
    case -30:
      return "file cannot be opened";
    case -35:
      return "file cannot be opened for a read";
    case -36:
      return "seek or read short";
    case -50:
      return "header not valid";
    case -51:
      return "not open";
    case -52:
      return "bad section";
    case -53:
      return "sequence above the newest";
    case -10:
      return "header not valid";
    case -11:
      return "bad section";
    case -12:
      return "chain leaves the section";
    default:
      return "error";
  }
}

// Reads the header of the block before `from`, checking that the step keeps
// to the chain rules; returns an empty string or what is wrong.
std::string ReadPrevious(platform::File* file, int64_t file_size, const SectionSummary& s,
                         const zdb::BlockHeader& from, uint64_t database_id,
                         zdb::BlockHeader* out) {
  char what[160];
  uint64_t pos = from.PreviousBlock;
  // The order of the tests matters: the subtraction is unsigned, and pos has to be known not to
  // exceed the file size first, or it would wrap to a huge value and pass.
  if (pos < zdb::kFileHeaderSize || pos > static_cast<uint64_t>(file_size) ||
      static_cast<uint64_t>(file_size) - pos < zdb::kBlockHeaderSize) {
    std::snprintf(what, sizeof what, "block %u: previous block 0x%llx lies outside the file",
                  from.Sequence, static_cast<unsigned long long>(pos));
    return what;
  }
  int64_t got = file->ReadAt(out, sizeof *out, static_cast<int64_t>(pos));
  if (got != static_cast<int64_t>(sizeof *out)) {
    std::snprintf(what, sizeof what, "block %u: cannot read the block header at 0x%llx",
                  from.Sequence - 1, static_cast<unsigned long long>(pos));
    return what;
  }
  uint64_t id = 0;
  std::memcpy(&id, out->DatabaseId, sizeof id);
  // A block is accepted only when it agrees with the link that led to it: one sequence lower, same
  // section, same database id, and its own stated position equal to where it was read. As the
  // sequence must drop by one at each step, a link back to a newer block is caught here and the
  // walk cannot go round in circles.
  if (out->Sequence != from.Sequence - 1 || out->SectionIndex != static_cast<uint32_t>(s.index) ||
      id != database_id || out->Position != pos) {
    std::snprintf(what, sizeof what,
                  "block %u: the header at 0x%llx is not block %u of this section "
                  "(it says section %u, sequence %u)",
                  from.Sequence, static_cast<unsigned long long>(pos), from.Sequence - 1,
                  out->SectionIndex, out->Sequence);
    return what;
  }
  return {};
}

// The values are matched to the fields of BlockSummary by position, so the order here must follow
// the order of declaration there; neighbours of one type could be swapped without a compile error.
BlockSummary FromHeader(const zdb::BlockHeader& h) {
  return {h.Sequence, h.Position, h.BlockSize, h.Used, h.RecordCount, h.CreationTime, h.LastChange};
}

SectionSummary SummarizeSection(const engine::ZDB_DataBaseEngine& db, int index,
                                platform::File* file, int64_t file_size, uint64_t database_id) {
  const zdb::BlockHeader& current = db.SectionHeader(index);
  SectionSummary s;
  s.index = index;
  s.title = FieldText(current.Title, sizeof current.Title);
  s.flags = current.SectionFlags;
  s.record_size = current.RecordSize;
  s.block_size = current.BlockSize;
  zdb::BlockHeader h = current;
  // With the wrong section number the header is not followed at all: the chain stays empty and the
  // totals stay 0.
  if (h.SectionIndex != static_cast<uint32_t>(index)) {
    s.chain_problem = "the current header says section " + std::to_string(h.SectionIndex);
    return s;
  }
  // Each header is counted before its link is examined, so the block at which the chain breaks is
  // still listed. A current block of sequence 2 leads through 1 to 0 and gives three entries.
  // Sequence 0 must have no previous block and any other must have one, which also keeps the
  // sequence - 1 in ReadPrevious from wrapping.
  for (;;) {
    s.chain.push_back(FromHeader(h));
    s.total_records += h.RecordCount;
    s.total_used += h.Used;
    s.total_allocated += h.BlockSize;
    if (h.Sequence == 0) {
      if (h.PreviousBlock != 0) s.chain_problem = "block 0 has a previous block";
      break;
    }
    if (h.PreviousBlock == 0) {
      s.chain_problem = "the chain ends at block " + std::to_string(h.Sequence);
      break;
    }
    zdb::BlockHeader previous{};
    s.chain_problem = ReadPrevious(file, file_size, s, h, database_id, &previous);
    if (!s.chain_problem.empty()) break;
    h = previous;
  }
  return s;
}

}  // namespace

// A title that fills the whole field has no terminating zero, hence the bound n.
std::string FieldText(const char* field, size_t n) {
  size_t len = 0;
  while (len < n && field[len] != 0) ++len;
  return std::string(field, len);
}

// The finiteness test is needed for NaN, which would pass both range comparisons. The upper bound
// is exclusive so that the last day keeps its time of day: 2958465.5 is accepted.
std::string FormatTime(double t) {
  // The calendar runs from 0001-01-01 to 9999-12-31.
  if (!std::isfinite(t) || t < -693593.0 || t >= 2958466.0) return "(not a date-time)";
  return platform::DateTimeToStr(t);
}

// The high 16 bits go before the point and the low 16 after it, both in decimal: 0x0001000A gives
// "1.10 (0x0001000a)".
std::string FormatRevision(uint32_t revision) {
  char text[40];
  std::snprintf(text, sizeof text, "%u.%u (0x%08x)", revision >> 16, revision & 0xFFFF, revision);
  return text;
}

std::string DescribeResult(int code, const engine::ZDB_DataBaseEngine& db) {
  std::string text = std::to_string(code) + " (" + ResultMeaning(code);
  const std::string& message = db.LastErrorMessage();
  if (!message.empty()) text += ": " + message;
  return text + ")";
}

int OpenForInspection(engine::ZDB_DataBaseEngine* db, const std::string& path, std::string* error) {
  // A FIFO would block the open for ever, a device or a link lead elsewhere:
  // refused before the engine opens anything.
  if (std::string refused = platform::CheckRegularOrMissing(path); !refused.empty()) {
    *error = refused;
    return kCannotOpen;
  }
  int rc = db->OpenDatabase(path, false);
  if (rc < 0) *error = "cannot open '" + path + "': " + DescribeResult(rc, *db);
  return rc;
}

// Sections are appended, so *out should be a fresh DbSummary; a second call on the same one would
// list them twice.
int Summarize(engine::ZDB_DataBaseEngine* db, DbSummary* out, std::string* error) {
  out->file = db->FileName();
  out->info = *db->Info();
  const zdb::FileHeader& header = db->HeaderImage();
  std::memcpy(&out->database_id, header.DatabaseId, sizeof out->database_id);
  // The same eight bytes are read twice, as an integer to compare with block headers and as a
  // double for the date. An id value of 176072 is 45000 plus 2 times 65536, so the date is day
  // 45000.
  double id_value = 0;
  std::memcpy(&id_value, header.DatabaseId, sizeof id_value);
  // The id is a date-time plus a multiple of 65536 days.
  out->database_id_time = std::isfinite(id_value) ? std::fmod(id_value, 65536.0) : id_value;

  platform::FileSystem& fs = platform::DefaultFileSystem();
  out->file_size = fs.FileSize(out->file);
  std::unique_ptr<platform::File> file;
  // A negative file size is itself an error code and takes the place of the open result, so both
  // failures are reported below.
  int rc = out->file_size < 0 ? static_cast<int>(out->file_size)
                              : fs.Open(out->file, platform::Disposition::kOpenExisting,
                                        platform::kFileRead, &file);
  if (rc < 0) {
    *error = platform::ErrorText(rc, "open", out->file);
    return rc;
  }
  for (uint32_t i = 0; i < out->info.SectionCount; ++i) {
    out->sections.push_back(
        SummarizeSection(*db, static_cast<int>(i), file.get(), out->file_size, out->database_id));
  }
  return 0;
}

}  // namespace vtx::tools
