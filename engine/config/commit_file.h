// The commit file: changes that the administration client prepared for the
// engine's stored objects (monitors, device and user setup, domain setup,
// the engine's settings block, the port, client and ignore lists).
//
// Hand-over: the client writes "commit.bdat" into DatabaseDir.  The cycle
// applies it once the database is mounted and renames it "_commit.bdat";
// the cycle deletes "_commit.bdat" after it has written its database.  A
// "_commit.bdat" found at the start of a cycle is left over from a cycle
// that died before that point: it is applied again (its changes never
// reached the database) and a newer "commit.bdat" waits for the next cycle.
//
// Format: records and nothing else, no file header, integers little-endian.
// Each record is a 48-byte CommitRecordHeader followed by PayloadLength
// bytes of payload; the next record starts right after the payload.
//
//   kind          payload  applied to
//   "Monitor"       1536   a whole MonitorObject (bytes 0..15 and the link kept)
//   "DD_Monitor"     196   u32 DeviceId, then 192 bytes for record 628..819
//   "DD_Values"      364   44 bytes for record 136..179, 320 for 308..627
//   "DWG_Values"      80   DomainWorkGroup bytes 8..87 (DomainId first)
//   "_Engine"     exactly 64   the engine header's settings block (8..71)
//   "_Port"         1024   a PortMappings block for PortLists[0]
//   "_Clients"      1024   a PortMappings block for PortLists[1]
//   "_Ignore"       1024   a PortMappings block for PortLists[2]
//
// Kinds compare without regard to letter case.  Longer payloads are applied
// from their first bytes.  Bounds, decided here: a record whose declared
// payload runs past the end of the file ends the processing (the bytes from
// its header on are "left over"); a record whose payload is shorter than its
// kind needs is skipped like a record of an unknown kind: nothing applied,
// no message, no change counted.  Nothing is ever read beyond the file.
//
// Threads: the cycle's main thread, before the device scan starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/model/engine_data.h"

namespace vtx::engine {

inline constexpr const char* kCommitFileName = "commit.bdat";
inline constexpr const char* kTakenCommitFileName = "_commit.bdat";

// Files larger than this are not read (result -4 for a left-over file): the
// engine reads the whole file into memory in one go.
inline constexpr int64_t kMaxCommitFileSize = int64_t{1} << 30;

#pragma pack(push, 1)
struct CommitRecordHeader {
  uint32_t PayloadLength;  // 0: bytes after this header
  char Kind[12];           // 4: zero-terminated (unless all 12 bytes are used)
  char Committer[32];      // 16: who committed; carried, never interpreted
};
#pragma pack(pop)
static_assert(sizeof(CommitRecordHeader) == 48);

inline constexpr size_t kCommitHeaderSize = sizeof(CommitRecordHeader);

// One record of a commit file in memory.  `payload` points into the file's
// bytes and holds `header.PayloadLength` bytes.
struct CommitRecordView {
  CommitRecordHeader header;
  const uint8_t* payload;
};

// Walks the records of a commit file held in memory.  Next() gives the
// record at the current position and moves past it; it returns false when
// 48 bytes or fewer remain, or when the next record's payload would run past
// the end.  Left() is then the number of bytes that do not form a whole
// record (0 for a well-formed file).
class CommitRecordReader final {
 public:
  CommitRecordReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}
  bool Next(CommitRecordView* record);
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t pos_ = 0;
};

// Applies the records of a whole commit file held in memory to `data`.
// Adds one to *changes for every record applied; appends the progress
// messages to *message unless it is null.  Returns the bytes left over that
// do not form a whole record (0 when the file was consumed completely).
size_t ApplyCommitRecords(EngineData& data, const uint8_t* bytes, size_t size, int* changes,
                          std::string* message);

// Chooses, reads and applies the commit file of data.DatabaseDir, and takes
// a fresh file over.  Adds to *changes and, unless `message` is null,
// appends the progress messages to *message.  Results:
//    2  a fresh "commit.bdat" was read (whatever the outcome) and renamed
//       "_commit.bdat"; CommitFilePresent is set
//    1  a left-over "_commit.bdat" was read completely
//    0  no commit file, or it could not be opened
//   -2  a left-over "_commit.bdat" could not be positioned to its end
//   -3  a left-over "_commit.bdat" has 48 bytes or fewer
//   -4  a left-over "_commit.bdat" could not be read, or is larger than
//       kMaxCommitFileSize
//   -6  a left-over "_commit.bdat" ends with bytes that do not form a whole
//       record (the records before them are applied)
// CommitFilePresent is also set whenever a "_commit.bdat" exists, so that
// the cycle deletes it once its database is written.  Files go through
// platform::DefaultFileSystem().
int ProcessCommitFile(EngineData& data, int* changes, std::string* message);

}  // namespace vtx::engine
