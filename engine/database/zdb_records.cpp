// Sections, records and blocks of an open database.
#include <bit>
#include <cstring>
#include <new>

#include "engine/database/zdb_database.h"
#include "engine/database/zdb_header_codec.h"
#include "platform/datetime/datetime.h"

namespace vtx::engine {

using namespace zdb;

static_assert(std::endian::native == std::endian::little,
              "records and headers are stored in host byte order");

namespace {
// Gives 320 for both 300 and 320. A value within 63 of the 64-bit limit would wrap, but the
// callers stay at or below kMaxBlockSize.
constexpr uint64_t RoundUp64(uint64_t v) {
  return (v + 63) & ~uint64_t{63};
}
}  // namespace

uint64_t ZDB_DataBaseEngine::SectionBlockSize(uint32_t section) const {
  // Block 0 always has the size the section was created with; a block made
  // for one oversized record does not change it.
  return older_[section].empty() ? sections_[section].BlockSize : older_[section][0].block_size;
}

// Sequences count from 0, hence the one added. A closed database or an unknown section gives 0.
uint32_t ZDB_DataBaseEngine::BlockCount(uint32_t section) const {
  if (!is_open_ || section >= info_->SectionCount) return 0;
  return sections_[section].Sequence + 1;
}

// Reserves the section's first block at the end of the file and builds its header in memory;
// nothing is written here. All checks come before the first change, so a refused call leaves the
// sections as they were. Returns the new section index, or a negative code.
int ZDB_DataBaseEngine::AddSection(uint32_t flags, uint64_t block_size, uint64_t record_size,
                                   std::string_view title) {
  if (record_size % kRecordAlignment != 0) {
    return Fail(-1, "record size " + std::to_string(record_size) + " not a multiple of 64");
  }
  if (block_size < kMinBlockSize || block_size > kMaxBlockSize) {
    return Fail(-2, "block size " + std::to_string(block_size) + " out of range");
  }
  // At most 63 characters, so the zeroed header still ends the title with a zero.
  if (title.size() >= sizeof(BlockHeader::Title)) return Fail(-3, "section title too long");
  if (!is_open_ || !writable_) return Fail(-7, "no database is open for writing");
  if (info_->SectionCount >= kMaxSections) return Fail(-4, "the database has 64 sections");
  // Written as a subtraction so that the sum cannot overflow; block_size was limited above, so
  // this side cannot wrap either.
  if (info_->EndOfFile > kMaxFilePosition - block_size) {
    return Fail(-2, "no room in the file for a block of " + std::to_string(block_size));
  }

  uint32_t n = info_->SectionCount;
  BlockHeader& h = sections_[n];
  // Leaves the sequence, the record count and both block links at zero, which is right for a first
  // block.
  std::memset(&h, 0, sizeof h);
  h.RevisionTag = kRevision | kDirtyMask;
  h.Revision2 = h.Revision3 = kRevision;
  h.SectionIndex = n;
  h.SectionFlags = flags;
  h.BlockSize = block_size;
  h.CreationTime = platform::Now();
  std::memcpy(h.MakerMark, kMakerMark, sizeof kMakerMark);
  h.ApplicationId = info_->ApplicationId;
  h.Position = info_->EndOfFile;
  h.RecordSize = record_size;
  h.Used = kBlockHeaderSize;
  std::memcpy(h.DatabaseId, header_.DatabaseId, sizeof h.DatabaseId);
  std::memcpy(h.Title, title.data(), title.size());
  // The section's only block is its newest, which lives in sections_ and not in this list.
  older_[n].clear();

  // Setting entry n together with the count of n + 1 keeps the rule that DecodeFileHeader tests.
  header_.FirstBlock[n] = header_.NewestBlock[n] = info_->EndOfFile;
  info_->EndOfFile += block_size;
  header_.EndOfFile = info_->EndOfFile;
  info_->SectionCount = n + 1;
  if (info_->SectionCount == kMaxSections) info_->Flags |= kFlagSectionsFull;
  info_->Clean = 0;
  ++info_->HeaderGeneration;
  return static_cast<int>(n);
}

// Compares exact bytes, case included. AddSection accepts equal titles, and then the lowest index
// is returned.
int ZDB_DataBaseEngine::FindSection(std::string_view title) {
  if (!valid_) return Fail(-5, "no valid database is open");
  std::string_view wanted = title.substr(0, sizeof(BlockHeader::Title));
  for (uint32_t i = 0; i < info_->SectionCount; ++i) {
    const char* t = sections_[i].Title;
    // A stored title may fill all 64 bytes without a zero, so its length is bounded.
    if (std::string_view(t, strnlen(t, sizeof(BlockHeader::Title))) == wanted) {
      return static_cast<int>(i);
    }
  }
  return Fail(-6, "no section titled '" + std::string(wanted) + "'");
}

// Places the record after the last one in the section's newest block, or in a new block when it
// does not fit, and returns its packed address. The result is negative on failure.
int64_t ZDB_DataBaseEngine::AppendRecord(uint32_t section, uint64_t size, void* record) {
  if (!record) return Fail(-100, "no record to append");
  last_error_.clear();
  if (!writable_) return NotWritable(-101);
  if (!is_open_) return Fail(-102, "no database is open");
  if (section >= info_->SectionCount) return Fail(-103, "no section " + std::to_string(section));
  BlockHeader& h = sections_[section];
  if (h.SectionIndex != section) return Fail(-104, "section slot holds another section");
  bool carries_address = (h.SectionFlags & kSectionRecordsCarryAddress) != 0;
  // A record that carries its address needs at least the eight bytes it is stored in. The upper
  // limit leaves room for the block header, so the rounding below cannot pass kMaxBlockSize.
  if ((h.RecordSize != 0 && size != h.RecordSize) || size == 0 ||
      size > kMaxBlockSize - kBlockHeaderSize || (carries_address && size < 8)) {
    return Fail(-105, "record of " + std::to_string(size) + " bytes does not fit section " +
                          std::to_string(section));
  }
  if (IdPattern(h.DatabaseId) != info_->DatabaseId) {
    return Fail(-106, "section header carries another database id");
  }

  // A block used up to 300 takes its next record at 320; the 20 bytes between stay unused.
  uint64_t used = RoundUp64(h.Used);
  // Rounding can pass the end of a block whose size is not a multiple of 64: in one of 1000 bytes,
  // 990 becomes 1024. The first test catches that before the subtraction wraps.
  if (used > h.BlockSize || h.BlockSize - used < size) {
    DropUnit(section, h.Sequence, false);
    uint64_t block_size = SectionBlockSize(section);
    // A record of 10000 bytes in a section with 8192-byte blocks gets a block of its own of 10304
    // bytes, which is 10256 rounded up.
    if (size + kBlockHeaderSize > block_size) block_size = RoundUp64(size + kBlockHeaderSize);
    int rc = StartNewBlock(section, block_size);
    if (rc < 0) return rc;
    // The reference h now shows the new block, since StartNewBlock replaces the section's header
    // in place.
    used = kBlockHeaderSize;
  }
  uint64_t address = PackAddress(section, h.Sequence, used);
  // Done before the write so that the stored bytes hold the address too. This changes the caller's
  // buffer.
  if (carries_address) std::memcpy(record, &address, sizeof address);
  // The counts move only after this succeeds, so a failed write leaves the space free for the next
  // append.
  int rc = WriteRaw(h.Position + used, record, size);
  if (rc < 0) return rc;
  DropUnit(section, h.Sequence, false);

  h.LastChange = platform::Now();
  ++h.RecordCount;
  h.Used = used + size;
  h.RevisionTag |= kDirtyMask;
  ++info_->RecordWriteCounter;
  info_->Clean = 0;  // the headers now name bytes the file header must follow
  return static_cast<int64_t>(address);
}

// Makes a new newest block at the end of the file and links it with the current one. The in-memory
// state changes only after the write has succeeded, so any failure leaves the section on its
// current block.
int ZDB_DataBaseEngine::StartNewBlock(uint32_t section, uint64_t size) {
  BlockHeader& current = sections_[section];
  // The next sequence would be 0x40000, which PackAddress would cut to 0.
  if (current.Sequence >= kMaxSequence) {
    return Fail(-107,
                "section " + std::to_string(section) + " has the most blocks an address can name");
  }
  if (info_->EndOfFile > kMaxFilePosition - size) {
    return Fail(-107, "no room in the file for a block of " + std::to_string(size));
  }
  double now = platform::Now();
  // The copy carries over the section index, flags, record size, ids and title; what differs per
  // block is set below.
  BlockHeader next = current;
  next.RevisionTag |= kDirtyMask;
  ++next.Sequence;
  next.BlockSize = size;
  next.LastChange = next.CreationTime = now;
  next.RecordCount = 0;
  next.Position = info_->EndOfFile;
  next.Used = kBlockHeaderSize;
  next.PreviousBlock = current.Position;
  next.NextBlock = 0;
  // Taken before current is overwritten. It differs from the header on disk at least in its link
  // to the new block, so it goes into pending_.
  BlockHeader old = current;
  old.NextBlock = next.Position;

  // Writing the block's last bytes allocates it; they mean nothing later.
  // The copy carries the plain revision tag: the dirty mark stays in memory.
  BlockHeader tail = next;
  tail.RevisionTag &= ~kDirtyMask;
  // For a block at 8192 of 4096 bytes this writes from 12224 to 12288.
  int rc = WriteRaw(next.Position + size - 64, &tail, 64);
  if (rc < 0) return rc;

  // Lookups use the sequence as index into this list, so blocks must be added in order and none
  // left out.
  older_[section].push_back({old.Position, old.BlockSize, old.Used, true});
  current = next;
  info_->EndOfFile = next.Position + size;
  header_.EndOfFile = info_->EndOfFile;
  header_.NewestBlock[section] = next.Position;
  ++info_->HeaderGeneration;
  info_->Clean = 0;
  pending_.push_back(old);
  DropUnit(section, old.Sequence, true);
  return 1;
}

// Finds a block's position and used size from memory: the newest in sections_, earlier ones in
// older_. It also sets bypass_cache_ for the read that follows, so look up a block right before
// reading it.
int ZDB_DataBaseEngine::FindBlockHeader(uint32_t section, uint32_t sequence, BlockRef* out) {
  if (!valid_) return Fail(-10, "no valid database is open");
  // Reset so that an earlier lookup of a superseded block does not affect this one.
  bypass_cache_ = false;
  if (!info_ || section >= info_->SectionCount) {
    return Fail(-11, "no section " + std::to_string(section));
  }
  const BlockHeader& h = sections_[section];
  if (h.SectionIndex != section) return Fail(-12, "section slot holds another section");
  if (sequence == h.Sequence) {
    *out = {h.Position, h.BlockSize, h.Used, false};
    return 1;
  }
  // The list can be shorter than the newest sequence suggests, so both limits are tested.
  if (sequence > h.Sequence || sequence >= older_[section].size()) {
    return Fail(-13,
                "section " + std::to_string(section) + " has no block " + std::to_string(sequence));
  }
  *out = older_[section][sequence];
  // Such a block's header on disk is older than the one in the pending list.
  bypass_cache_ = out->superseded;
  return 1;
}

// Overwrites bytes in place. It cannot extend the used part, and the record count stays the same;
// size may be smaller than the record.
int ZDB_DataBaseEngine::UpdateRecord(uint64_t address, uint64_t size, const void* record) {
  last_error_.clear();
  if (!writable_) return NotWritable(-110);
  if (!is_open_) return Fail(-111, "no database is open");
  RecordAddress a = UnpackAddress(address);
  // UnpackAddress drops bit 63, so it is tested on the raw address.
  if ((address >> 63) != 0 || a.section >= info_->SectionCount) {
    return Fail(-112, "address " + std::to_string(address) + " names no section");
  }
  BlockRef block;
  int rc = FindBlockHeader(a.section, a.sequence, &block);
  if (rc < 0) return rc;
  // With 1000 bytes used and an offset of 960, at most 40 bytes can be written.
  if (!record || a.offset > block.used || size > block.used - a.offset) {
    return Fail(-113, "update of " + std::to_string(size) + " bytes at " + std::to_string(address) +
                          " runs past the used part");
  }
  uint64_t record_size = sections_[a.section].RecordSize;
  if (record_size != 0 && size > record_size) {
    return Fail(-114, "update larger than the record size " + std::to_string(record_size));
  }
  // With a record size of 128 the valid offsets are 256, 384, 512 and so on; record sizes are
  // multiples of 64, so rounding adds no gaps. With varying sizes only the block header is kept
  // out of reach.
  if (a.offset < kBlockHeaderSize ||
      (record_size != 0 && (a.offset - kBlockHeaderSize) % record_size != 0)) {
    return Fail(-115, "address " + std::to_string(address) + " is not on a record boundary");
  }
  if ((rc = WriteRaw(block.position + a.offset, record, size)) < 0) return rc;
  DropUnit(a.section, a.sequence, true);
  ++info_->RecordWriteCounter;
  info_->Clean = 0;
  return 1;
}

// Record boundaries are not tested, so a read may cover part of a record or several, as long as it
// stays in the used part.
int ZDB_DataBaseEngine::ReadRecord(uint64_t address, void* buffer, uint64_t size) {
  last_error_.clear();
  if (!valid_) return Fail(-40, "no valid database is open");
  if (!is_open_) return Fail(-41, "no database is open");
  if (address == 0 || (address >> 63) != 0 || (!buffer && size > 0)) {
    return Fail(-42, "address " + std::to_string(address) + " is not a record address");
  }
  RecordAddress a = UnpackAddress(address);
  if (a.section >= info_->SectionCount) {
    return Fail(-43, "address " + std::to_string(address) + " names no section");
  }
  BlockRef block;
  int rc = FindBlockHeader(a.section, a.sequence, &block);
  if (rc < 0) return rc;
  if (a.offset > block.used || size > block.used - a.offset) {
    return Fail(-44, "read of " + std::to_string(size) + " bytes at " + std::to_string(address) +
                         " runs past the used part");
  }
  // Reached only after the address has been checked, so a size of 0 with a null buffer tests an
  // address without reading.
  if (size == 0) return 1;
  rc = ReadRaw(block.position + a.offset, buffer, a.section, size, false);
  return rc < 0 ? rc : 1;
}

// Hands out a copy of a block's used part, header included. A sequence of 0xFFFFFFFF asks for the
// newest block and is replaced by its number. Returns 1 with a buffer, 0 when the block is empty
// or not in the chain, and a negative code on failure.
int ZDB_DataBaseEngine::ReadBlock(uint32_t section, uint32_t* sequence, uint8_t** buffer,
                                  uint64_t* size) {
  last_error_.clear();
  // Cleared before any check, so the caller never sees an old pointer after a result other than 1.
  if (buffer) *buffer = nullptr;
  if (size) *size = 0;
  if (!valid_) return Fail(-50, "no valid database is open");
  if (!is_open_) return Fail(-51, "no database is open");
  if (section >= info_->SectionCount || !sequence || !buffer) {
    return Fail(-52, "no section " + std::to_string(section));
  }
  const BlockHeader& newest = sections_[section];
  if (*sequence == 0xFFFFFFFFu) *sequence = newest.Sequence;
  if (*sequence > newest.Sequence) {
    return Fail(
        -53, "section " + std::to_string(section) + " has no block " + std::to_string(*sequence));
  }
  BlockRef block;
  if (FindBlockHeader(section, *sequence, &block) < 0) return 0;  // the chain ends first
  if (block.used == kBlockHeaderSize) return 0;
  // Used counts were checked against the file when they were loaded, and
  // only our own appends have grown them since.
  if (block.position > file_size_ || block.used > file_size_ - block.position) {
    return Fail(-36, "block at " + std::to_string(block.position) + " runs past the file");
  }
  // A failed allocation becomes an error code instead of an exception, and the unique_ptr frees
  // the memory if the read fails.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[block.used]);
  if (!data) return Fail(-36, "no memory for a block of " + std::to_string(block.used) + " bytes");
  // The whole block is read straight from the file: a walk visits each
  // block once, and keeping it in the cache as well would double the memory.
  int rc = ReadRaw(block.position, data.get(), section, block.used, true);
  if (rc < 0) return rc;
  if (*sequence == newest.Sequence) {
    // The header on disk is the last clean close's; callers see the live one.
    std::memcpy(data.get(), &newest, kBlockHeaderSize);
    reinterpret_cast<BlockHeader*>(data.get())->RevisionTag &= ~kDirtyMask;
  } else if (block.superseded) {
    // The pending header has the link to the next block, which a walk along the chain needs.
    // Positions identify blocks, so they serve as the key.
    for (const BlockHeader& p : pending_) {
      if (p.Position == block.position) std::memcpy(data.get(), &p, kBlockHeaderSize);
    }
    reinterpret_cast<BlockHeader*>(data.get())->RevisionTag &= ~kDirtyMask;
  }
  *buffer = data.get();
  if (size) *size = block.used;
  // The engine keeps ownership until FreeBlock. Moving the unique_ptr does not move the array, so
  // the pointer given out stays valid.
  handed_out_.push_back(std::move(data));
  return 1;
}

// Compares pointers without reading through them, so a null, foreign or already freed buffer just
// gives -62. The caller needs the exact pointer from ReadBlock.
int ZDB_DataBaseEngine::FreeBlock(uint8_t* buffer) {
  if (!valid_) return Fail(-60, "no valid database is open");
  if (!is_open_) return Fail(-61, "no database is open");
  for (auto it = handed_out_.begin(); it != handed_out_.end(); ++it) {
    if (it->get() == buffer && buffer) {
      handed_out_.erase(it);
      return 1;
    }
  }
  return Fail(-62, "buffer was not handed out by ReadBlock");
}

}  // namespace vtx::engine
