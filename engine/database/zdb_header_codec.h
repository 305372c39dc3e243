// Decoding and encoding of the file header, and the checks every block
// header read from a file must pass before the engine relies on it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/database/zdb_database.h"
#include "engine/database/zdb_format.h"

namespace vtx::engine::zdb {

inline constexpr uint64_t kMinBlockSize = 512;
// Record offsets are stored divided by 64 in 39 bits.
inline constexpr uint64_t kMaxBlockSize = uint64_t{1} << 45;
// Block sequences are stored in 18 bits of an address.
inline constexpr uint32_t kMaxSequence = 0x3FFFF;
// Far beyond any real file, and every sum of two such values still fits
// a signed 64-bit file offset.
inline constexpr uint64_t kMaxFilePosition = uint64_t{1} << 62;

// DB_Info::Status values.
inline constexpr uint32_t kStatusValid = 0;
inline constexpr uint32_t kStatusForeign = 1;
inline constexpr uint32_t kStatusTooOld = 2;
inline constexpr uint32_t kStatusTooNew = 6;
// DB_Info::Flags bits.
inline constexpr uint32_t kFlagReadOnly = 1u << 0;
inline constexpr uint32_t kFlagWriteForbidden = 1u << 1;
inline constexpr uint32_t kFlagSectionsFull = 1u << 2;
inline constexpr uint32_t kFlagNewerWriter = 1u << 3;

// Fills *info from the header and returns info->Status.
uint32_t DecodeFileHeader(const FileHeader& header, DB_Info* info);
// Writes the fields kept in *info back into the header image; creation
// time, maker mark, database id, title and the position tables stay.
void EncodeFileHeader(const DB_Info& info, uint32_t requested_revision, double now,
                      FileHeader* header);
// The revision written into headers: never below our own.
inline uint32_t WrittenRevision(uint32_t requested) {
  return requested < kRevision ? kRevision : requested;
}

uint64_t IdPattern(const uint8_t (&id)[8]);

// What a block header read at `position` must agree with.
struct BlockExpectation {
  uint32_t section = 0;
  uint64_t position = 0;
  uint64_t database_id = 0;
  uint64_t data_start = 0;  // first byte after the file header
  uint64_t end_limit = 0;   // the block must end at or before this position
  uint64_t file_size = 0;   // the used part must lie inside the file
};

// Empty when the header can be trusted, otherwise what is wrong with it.
std::string CheckBlockHeader(const BlockHeader& header, const BlockExpectation& expect);

}  // namespace vtx::engine::zdb
