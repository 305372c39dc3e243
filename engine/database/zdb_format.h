// The database file format: file header, block (section) header and packed
// record addresses.  docs/database-format.md describes the same layout in
// prose, with a worked example.  All integers are little-endian; u64 fields
// are stored low word first.  Every offset below is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vtx::engine::zdb {

inline constexpr uint32_t kRevision = 0x00030002;     // revision 3.2
// DecodeFileHeader reports a file whose WriterRevision is below this as too old. The upper limit
// is tested on ReadRevision instead.
inline constexpr uint32_t kMinWriterRevision = 0x00030000;
// The mark overlaps kRevisionBadBits, so it has to be cleared before a header goes to disk:
// 0x00030002 becomes 0xF0030002 in memory, and CheckBlockHeader would refuse that tag.
inline constexpr uint32_t kDirtyMask = 0xF0000000u;   // in-memory dirty mark on word 0
// Bits 12 to 15 and 28 to 31 must be zero in every revision word of a header.
inline constexpr uint32_t kRevisionBadBits = 0xF000F000u;
inline constexpr uint32_t kApplicationId = 0x00020219;
inline constexpr size_t kFileHeaderSize = 4096;
inline constexpr size_t kBlockHeaderSize = 256;
// The two position tables end here: 256 + 2 * 64 * 8 = 1280. The user header then runs to 3840,
// leaving 256 reserved bytes.
inline constexpr size_t kUserHeaderOffset = 1280;
inline constexpr size_t kUserHeaderSize = 2560;
// Section indexes 0 to 63 just fill the six bits an address has for them, and both position tables
// have this many entries.
inline constexpr int kMaxSections = 64;
// Starting records on this boundary lets an address store offset / 64 without loss. PackAddress,
// UnpackAddress and RoundUp64 use 64 directly, so they must change together with this value.
inline constexpr size_t kRecordAlignment = 64;
inline constexpr char kMakerMark[12] = "Orvane Labs";  // 11 characters and a zero

// Creation flags.
inline constexpr uint32_t kCreateFirstBlockAt8192 = 1u << 0;
inline constexpr uint32_t kCreateReadOnly = 1u << 1;
// Section flags.
inline constexpr uint32_t kSectionRecordsCarryAddress = 1u << 0;
inline constexpr uint32_t kSectionNoDiskCache = 1u << 2;

#pragma pack(push, 1)
struct FileHeader {
  uint32_t WriterRevision;      // 0
  uint32_t ReadRevision;        // 4
  uint32_t WriteRevision;       // 8
  uint32_t HeaderGeneration;    // 12
  // Must equal the number of non-zero FirstBlock entries before the first zero: 4096, 12288, 0
  // means two sections.
  uint32_t SectionCount;        // 16
  uint32_t CreationFlags;       // 20
  // Position where the next block will be placed. It counts the full size of each block, even when
  // little of it is used.
  uint64_t EndOfFile;           // 24
  double LastHeaderWrite;       // 32
  uint64_t RecordWriteCounter;  // 40
  double CreationTime;          // 48
  char MakerMark[12];           // 56
  uint32_t ApplicationId;       // 68
  uint8_t Reserved72[48];       // 72
  uint8_t DatabaseId[8];        // 120: a date-time double's bytes, compared as a pattern
  char Title[64];               // 128
  uint8_t Reserved192[64];      // 192
  // Indexed by section. Zero means an unused entry, and AddSection fills the table in order
  // without gaps.
  uint64_t FirstBlock[64];      // 256
  // Equal to FirstBlock until StartNewBlock gives the section a second block.
  uint64_t NewestBlock[64];     // 768
  uint8_t UserHeader[2560];     // 1280
  uint8_t Reserved3840[256];    // 3840
};

// Creation time, maker mark, application id, database id and title sit at the same offsets as in
// FileHeader.
struct BlockHeader {
  uint32_t RevisionTag;         // 0: kRevision; kDirtyMask bits set in memory when changed
  uint32_t Revision2;           // 4
  uint32_t Revision3;           // 8
  // Counts from 0 within the section.
  uint32_t Sequence;            // 12
  uint32_t SectionIndex;        // 16
  uint32_t SectionFlags;        // 20
  uint64_t BlockSize;           // 24
  double LastChange;            // 32
  uint64_t RecordCount;         // 40
  double CreationTime;          // 48
  char MakerMark[12];           // 56
  uint32_t ApplicationId;       // 68
  // The block's own file position, which shows up a header read from the wrong place.
  uint64_t Position;            // 72
  // Zero means records of varying size; otherwise each appended record must have exactly this
  // size.
  uint64_t RecordSize;          // 80
  // Includes this header, so an empty block has 256. It need not be a multiple of 64, because
  // AppendRecord rounds it up.
  uint64_t Used;                // 88
  uint8_t Reserved96[8];        // 96
  uint64_t PreviousBlock;       // 104
  // Zero while the block is the section's newest.
  uint64_t NextBlock;           // 112
  uint8_t DatabaseId[8];        // 120
  char Title[64];               // 128
  uint8_t Reserved192[64];      // 192
};
#pragma pack(pop)

static_assert(sizeof(FileHeader) == kFileHeaderSize);
static_assert(offsetof(FileHeader, WriterRevision) == 0);
static_assert(offsetof(FileHeader, ReadRevision) == 4);
static_assert(offsetof(FileHeader, WriteRevision) == 8);
static_assert(offsetof(FileHeader, HeaderGeneration) == 12);
static_assert(offsetof(FileHeader, SectionCount) == 16);
static_assert(offsetof(FileHeader, CreationFlags) == 20);
static_assert(offsetof(FileHeader, EndOfFile) == 24);
static_assert(offsetof(FileHeader, LastHeaderWrite) == 32);
static_assert(offsetof(FileHeader, RecordWriteCounter) == 40);
static_assert(offsetof(FileHeader, CreationTime) == 48);
static_assert(offsetof(FileHeader, MakerMark) == 56);
static_assert(offsetof(FileHeader, ApplicationId) == 68);
static_assert(offsetof(FileHeader, Reserved72) == 72);
static_assert(offsetof(FileHeader, DatabaseId) == 120);
static_assert(offsetof(FileHeader, Title) == 128);
static_assert(offsetof(FileHeader, Reserved192) == 192);
static_assert(offsetof(FileHeader, FirstBlock) == 256);
static_assert(offsetof(FileHeader, NewestBlock) == 768);
static_assert(offsetof(FileHeader, UserHeader) == 1280);
static_assert(offsetof(FileHeader, Reserved3840) == 3840);

static_assert(sizeof(BlockHeader) == kBlockHeaderSize);
static_assert(offsetof(BlockHeader, RevisionTag) == 0);
static_assert(offsetof(BlockHeader, Revision2) == 4);
static_assert(offsetof(BlockHeader, Revision3) == 8);
static_assert(offsetof(BlockHeader, Sequence) == 12);
static_assert(offsetof(BlockHeader, SectionIndex) == 16);
static_assert(offsetof(BlockHeader, SectionFlags) == 20);
static_assert(offsetof(BlockHeader, BlockSize) == 24);
static_assert(offsetof(BlockHeader, LastChange) == 32);
static_assert(offsetof(BlockHeader, RecordCount) == 40);
static_assert(offsetof(BlockHeader, CreationTime) == 48);
static_assert(offsetof(BlockHeader, MakerMark) == 56);
static_assert(offsetof(BlockHeader, ApplicationId) == 68);
static_assert(offsetof(BlockHeader, Position) == 72);
static_assert(offsetof(BlockHeader, RecordSize) == 80);
static_assert(offsetof(BlockHeader, Used) == 88);
static_assert(offsetof(BlockHeader, Reserved96) == 96);
static_assert(offsetof(BlockHeader, PreviousBlock) == 104);
static_assert(offsetof(BlockHeader, NextBlock) == 112);
static_assert(offsetof(BlockHeader, DatabaseId) == 120);
static_assert(offsetof(BlockHeader, Title) == 128);
static_assert(offsetof(BlockHeader, Reserved192) == 192);

// Packed record address: bits 0..38 offset in the block / 64, 39..56 block
// sequence, 57..62 section index, bit 63 zero.
struct RecordAddress {
  uint64_t offset = 0;  // bytes from the block start, a multiple of 64
  uint32_t sequence = 0;
  uint32_t section = 0;
};

// Values too large for their field are cut off silently, so callers check ranges first. Section 2,
// sequence 3, offset 320 gives 5 | 3 << 39 | 2 << 57. Records start at offset 256 or later, so no
// record gets address 0.
inline constexpr uint64_t PackAddress(uint32_t section, uint32_t sequence, uint64_t offset) {
  return ((offset / 64) & ((uint64_t{1} << 39) - 1)) |
         ((uint64_t{sequence} & 0x3FFFF) << 39) | ((uint64_t{section} & 0x3F) << 57);
}

// Bit 63 is ignored here, so callers test it on the packed value.
inline constexpr RecordAddress UnpackAddress(uint64_t packed) {
  return {(packed & ((uint64_t{1} << 39) - 1)) * 64,
          static_cast<uint32_t>((packed >> 39) & 0x3FFFF),
          static_cast<uint32_t>((packed >> 57) & 0x3F)};
}

static_assert(PackAddress(0, 0, 256) == 4);
static_assert(UnpackAddress(PackAddress(63, 0x3FFFF, 1280)).section == 63);

}  // namespace vtx::engine::zdb
