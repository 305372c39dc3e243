// ZDB_DataBaseEngine: the engine's single-file database.  A file holds up to
// 64 named sections; each section is a backward-linked chain of large
// blocks, and records are appended inside blocks at 64-byte boundaries.  A
// record is found again by its packed address (zdb_format.h).  The layer
// above decides what records mean.
//
// Durability: block headers and the file header reach the disk only at
// CloseDatabase with flush.  The flush first syncs the data written since
// the last close, then writes the headers, then syncs again: a crash before
// the headers are written leaves every header as the last clean close left
// it and the bytes appended since then beyond the stored used counts.
//
// One writer: a file open for writing holds an exclusive advisory lock; a
// second writer (process or object) gets -30 with a message.  Readers take
// no lock.
//
// Positions are full 64-bit values: files beyond 4 GiB work.
//
// Threads: one thread per object; no locking inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/zdb_cache.h"
#include "engine/database/zdb_format.h"
#include "platform/files/files.h"

namespace vtx::engine {

// The decoded file header kept while a database is open.
struct DB_Info {
  uint8_t Clean = 1;  // 1: nothing changed since the header was read or written
  uint64_t DatabaseId = 0;  // the 8 id bytes as a pattern
  uint64_t RecordWriteCounter = 0;
  uint64_t EndOfFile = 0;
  double CreationTime = 0;
  double LastHeaderWrite = 0;
  uint32_t ApplicationId = 0;
  uint32_t WriterRevision = 0;
  uint32_t SectionCount = 0;
  uint32_t ReadRevision = 0;
  uint32_t WriteRevision = 0;
  uint32_t CreationFlags = 0;
  uint32_t HeaderGeneration = 0;
  // 0 valid, 1 not a database of this format, 2 revision too old, 6 too new.
  uint32_t Status = 0;
  // bit 0 read-only, bit 1 written by a revision that forbids writing, bit 2
  // section table full, bit 3 written by a newer compatible revision.
  uint32_t Flags = 0;
  char Title[65] = {};
};

class ZDB_DataBaseEngine final : public ZDB_Cache {
 public:
  explicit ZDB_DataBaseEngine(platform::FileSystem* fs = nullptr);
  ~ZDB_DataBaseEngine() override;

  // Creates a new file (fails when it exists) and reopens it for writing.
  int CreateDatabase(const std::string& name, uint32_t application_id, uint32_t creation_flags);
  int OpenDatabase(const std::string& name, bool for_writing);
  // 0 when nothing was open, 2 when closed without flushing, otherwise 1 or
  // the flush error.
  int CloseDatabase(bool release_cache, bool skip_flush, uint32_t requested_revision);

  // The new section's index, or -1 .. -4.
  int AddSection(uint32_t flags, uint64_t block_size, uint64_t record_size,
                 std::string_view title);
  // Index of the section whose title matches in its first 64 characters.
  int FindSection(std::string_view title);

  // The record's packed address (> 0) or a negative error.  With section
  // flag bit 0 the address is also stored in the record's first 8 bytes.
  int64_t AppendRecord(uint32_t section, uint64_t size, void* record);
  int UpdateRecord(uint64_t address, uint64_t size, const void* record);
  int ReadRecord(uint64_t address, void* buffer, uint64_t size);

  // Reads block *sequence of a section (0xFFFFFFFF: the newest, replaced by
  // its number) with its header into a new buffer of the block's used size.
  // 1: *buffer holds it (give it back with FreeBlock); 0: nothing (more) to
  // read.  *size receives the buffer's size when size is given.
  int ReadBlock(uint32_t section, uint32_t* sequence, uint8_t** buffer, uint64_t* size = nullptr);
  int FreeBlock(uint8_t* buffer);

  int WriteUserHeader(const void* data, int64_t size);
  int ReadUserHeader(void* data, int64_t size);

  // State for callers and tools.
  bool IsOpen() const { return is_open_; }
  bool Writable() const { return writable_; }
  bool Valid() const { return valid_; }
  const DB_Info* Info() const { return info_.get(); }
  const zdb::FileHeader& HeaderImage() const { return header_; }
  const zdb::BlockHeader& SectionHeader(int index) const { return sections_[index]; }
  const std::string& FileName() const { return file_name_; }
  int LastOsError() const { return last_os_error_; }
  const std::string& LastErrorMessage() const { return last_error_; }
  // Reads that went to the file rather than the cache.
  uint64_t DirectReads() const { return direct_reads_; }

 private:
  // (implementation detail; the database's engineer may change these)
  zdb::FileHeader header_{};
  zdb::BlockHeader sections_[zdb::kMaxSections]{};
  std::vector<zdb::BlockHeader> pending_;
  std::vector<std::unique_ptr<uint8_t[]>> handed_out_;
  std::unique_ptr<DB_Info> info_;
  std::unique_ptr<platform::File> file_;
  std::string file_name_;
  std::string last_error_;
  int last_os_error_ = 0;
  uint64_t direct_reads_ = 0;
  bool is_open_ = false, writable_ = false, valid_ = false, bypass_cache_ = false;
};

}  // namespace vtx::engine
