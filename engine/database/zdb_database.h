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
//
// Result codes (negative = error; LastErrorMessage() says what and where):
//   AddSection      -1 record size not a multiple of 64, -2 block size below
//                   512 or beyond 2^45 bytes (record offsets must fit the
//                   address) or the file, -3 title of 64 characters or more,
//                   -4 64 sections, -7 no database open for writing
//   FindSection     -5 no valid database open, -6 no such title
//   block lookup    -10 not valid, -11 bad section, -12 chain leaves the
//                   section, -13 no block with that sequence
//   CreateDatabase  -15 already open, -16 file cannot be created
//   OpenDatabase    -25 already open, -26 shorter than a header, -27 not a
//                   valid database of a usable revision (also: any header,
//                   block chain or position that does not hold together),
//                   -29 size unknown, -30 cannot be opened or another writer
//                   holds it (LastOsError is the errno value)
//   file reads      -35 file cannot be opened, -36 short read
//   ReadRecord      -40 not valid, -41 not open, -42 address 0 or negative or
//                   no buffer, -43 bad section, -44 beyond the used part
//   ReadBlock       -50 not valid, -51 not open, -52 bad section or missing
//                   argument, -53 sequence above the newest
//   FreeBlock       -60 not valid, -61 not open, -62 unknown buffer
//   file writes     -70 not writable, -71 no handle, -72 more written than
//                   asked, -73 write or sync failed (the database is then
//                   closed without writing any header), -74 bad position
//   AppendRecord    -100 no record, -101 not writable, -102 not open, -103 bad
//                   section, -104 slot mismatch, -105 wrong record size (also
//                   0 bytes, or fewer than 8 when records carry their
//                   address), -106 foreign database id, -107 the section
//                   cannot grow (block sequence beyond 18 bits)
//   UpdateRecord    -110 not writable, -111 not open, -112 bad address,
//                   -113 beyond the used part (or no record), -114 larger
//                   than the fixed record size, -115 not on a record boundary
//                   (offsets below 256 included: the header is never
//                   overwritten)
//   user header     -130/-135 not writable/not valid, -131/-136 not open,
//                   -132/-137 size outside 0..2560 (or no data)
//
// Every structure read from a file is checked before it is used: opening
// walks each section's chain once, newest to oldest, and keeps an index of
// its blocks in memory, so reads and updates never walk headers again.
// A file that fails the checks is refused with -27 and left untouched.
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
  // 1: nothing changed since the header was read or written.  Appends and
  // updates clear it too, so that CloseDatabase writes the headers (and
  // syncs) after them.
  uint8_t Clean = 1;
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
  // A database still open is closed without flushing: the file keeps the
  // headers of its last clean close.
  ~ZDB_DataBaseEngine() override;

  // Creates a new file (fails when it exists) and reopens it for writing.
  int CreateDatabase(const std::string& name, uint32_t application_id, uint32_t creation_flags);
  // Only a database opened for writing whose header allows it is Writable();
  // opened for reading, no handle is kept and each read opens the file.
  int OpenDatabase(const std::string& name, bool for_writing);
  // 0 when nothing was open, 2 when closed without flushing, otherwise 1 or
  // the flush error.
  int CloseDatabase(bool release_cache, bool skip_flush, uint32_t requested_revision);

  // The new section's index, or -1 .. -4 (-7 when nothing is open for writing).
  int AddSection(uint32_t flags, uint64_t block_size, uint64_t record_size, std::string_view title);
  // Index of the section whose title matches in its first 64 characters.
  int FindSection(std::string_view title);
  // Blocks in the section (newest sequence + 1), 0 for a bad index.
  uint32_t BlockCount(uint32_t section) const;

  // The record's packed address (> 0) or a negative error.  With section
  // flag bit 0 the address is also stored in the record's first 8 bytes.
  int64_t AppendRecord(uint32_t section, uint64_t size, void* record);
  int UpdateRecord(uint64_t address, uint64_t size, const void* record);
  int ReadRecord(uint64_t address, void* buffer, uint64_t size);

  // Reads block *sequence of a section (0xFFFFFFFF: the newest, replaced by
  // its number) with its header into a new buffer of the block's used size.
  // 1: *buffer holds it (give it back with FreeBlock); 0: nothing (more) to
  // read.  *size receives the buffer's size when size is given.  The first
  // 256 bytes are the block's live header (the one the next clean close
  // writes), so its used count always matches the buffer.  The data is read
  // straight from the file, never kept in the cache.  Buffers not given back
  // stay valid until the engine is destroyed.
  int ReadBlock(uint32_t section, uint32_t* sequence, uint8_t** buffer, uint64_t* size = nullptr);
  int FreeBlock(uint8_t* buffer);

  int WriteUserHeader(const void* data, int64_t size);
  // Sets the application id the next clean close writes into the file
  // header.  1 when a writable database is open, else 0 (nothing changes).
  int SetApplicationId(uint32_t application_id);
  int ReadUserHeader(void* data, int64_t size);

  // State for callers and tools.
  bool IsOpen() const { return is_open_; }
  bool Writable() const { return writable_; }
  // A database is open and its header decoded cleanly.
  bool Valid() const { return valid_; }
  const DB_Info* Info() const { return info_.get(); }
  const zdb::FileHeader& HeaderImage() const { return header_; }
  const zdb::BlockHeader& SectionHeader(int index) const { return sections_[index]; }
  const std::string& FileName() const { return file_name_; }
  // errno value (positive) of the last failed file call, 0 when none.
  int LastOsError() const { return last_os_error_; }
  const std::string& LastErrorMessage() const { return last_error_; }
  // Reads that went to the file rather than the cache.
  uint64_t DirectReads() const { return direct_reads_; }

 private:
  // What reads and updates need of a block that is no longer the newest.
  struct BlockRef {
    uint64_t position = 0;
    uint64_t block_size = 0;
    uint64_t used = 0;
    bool superseded = false;  // replaced in this session; its header is pending
  };

  // The rest of OpenDatabase, on a file already open (and locked when for
  // writing).
  int OpenLocked(const std::string& name, std::unique_ptr<platform::File> file, bool for_writing);
  int LoadSections();
  int LoadChain(uint32_t section, std::vector<BlockRef>* older);
  int CheckLayout();
  int FindBlockHeader(uint32_t section, uint32_t sequence, BlockRef* out);
  int StartNewBlock(uint32_t section, uint64_t size);
  int FlushHeaders(uint32_t requested_revision);
  int ReadRaw(uint64_t position, void* buffer, uint32_t section, uint64_t size, bool direct);
  int WriteRaw(uint64_t position, const void* buffer, uint64_t size);
  // Releases the handle and everything of the open file; no header is written.
  void CloseNow(bool release_cache);
  void ForgetFile();
  int Fail(int code, std::string message, int os_error = 0);
  // code, with the failed write that closed the database as the message.
  int NotWritable(int code);
  uint64_t DataStart() const;
  uint64_t SectionBlockSize(uint32_t section) const;

  zdb::FileHeader header_{};
  zdb::BlockHeader sections_[zdb::kMaxSections]{};
  std::vector<BlockRef> older_[zdb::kMaxSections];  // by sequence, newest excluded
  std::vector<zdb::BlockHeader> pending_;
  std::vector<std::unique_ptr<uint8_t[]>> handed_out_;
  std::unique_ptr<DB_Info> info_;
  std::unique_ptr<platform::File> file_;
  std::string file_name_;
  std::string last_error_;
  std::string write_failure_;  // the write that closed the database, if one did
  int last_os_error_ = 0;
  uint64_t direct_reads_ = 0;
  uint64_t file_size_ = 0;  // as seen at open, grown by our own writes
  bool is_open_ = false, writable_ = false, valid_ = false, bypass_cache_ = false;
};

}  // namespace vtx::engine
