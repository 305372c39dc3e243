/*
 * Converts the file header between its disk image and DB_Info, and tests block headers against
 * what the caller expects of them. Decoding copies the fields first and judges them afterwards, so
 * the outcome is a status plus flags. The block check stops at the first mismatch and returns its
 * text, with an empty string for a pass. Nothing is kept between calls.
 */
#include "engine/database/zdb_header_codec.h"

#include <cstring>

namespace vtx::engine::zdb {

// Copying the bytes avoids alignment trouble, and comparing the result as an integer avoids the
// rules for doubles, where a NaN never equals itself.
uint64_t IdPattern(const uint8_t (&id)[8]) {
  uint64_t v = 0;
  std::memcpy(&v, id, sizeof v);
  return v;
}

uint32_t DecodeFileHeader(const FileHeader& h, DB_Info* info) {
  // The fields are filled before any test, so a rejected header can still be described to the
  // user.
  info->Clean = 1;
  info->DatabaseId = IdPattern(h.DatabaseId);
  info->RecordWriteCounter = h.RecordWriteCounter;
  info->EndOfFile = h.EndOfFile;
  info->CreationTime = h.CreationTime;
  info->LastHeaderWrite = h.LastHeaderWrite;
  info->ApplicationId = h.ApplicationId;
  info->WriterRevision = h.WriterRevision;
  info->ReadRevision = h.ReadRevision;
  info->WriteRevision = h.WriteRevision;
  info->CreationFlags = h.CreationFlags;
  info->HeaderGeneration = h.HeaderGeneration;
  info->Flags = 0;
  info->Status = kStatusValid;
  std::memset(info->Title, 0, sizeof info->Title);
  // At most 63 characters are taken, so a title filling all 64 bytes loses its last one.
  std::memcpy(info->Title, h.Title, strnlen(h.Title, 63));

  // The section count must equal the number of leading used entries of the
  // first-block table; anything else means the header is not ours.
  uint32_t leading = 0;
  while (leading < kMaxSections && h.FirstBlock[leading] != 0) ++leading;
  info->SectionCount = h.SectionCount;

  bool bad_bits = ((h.WriterRevision | h.ReadRevision | h.WriteRevision) & kRevisionBadBits) != 0;
  // Tested before the revisions are compared, since the revision numbers of some other format mean
  // nothing.
  if (bad_bits || std::memcmp(h.MakerMark, kMakerMark, sizeof kMakerMark) != 0 ||
      h.SectionCount != leading) {
    info->Status = kStatusForeign;
  } else if (h.ReadRevision > kRevision) {
    // ReadRevision decides, not WriterRevision: a file with writer 0x00030005 and read revision
    // 0x00030002 is still valid and only gets kFlagNewerWriter.
    info->Status = kStatusTooNew;
  } else if (h.WriterRevision < kMinWriterRevision) {
    info->Status = kStatusTooOld;
  }
  if (info->Status != kStatusValid) return info->Status;

  if (h.WriterRevision > kRevision) info->Flags |= kFlagNewerWriter;
  if (h.WriteRevision > kRevision) info->Flags |= kFlagReadOnly | kFlagWriteForbidden;
  if (h.CreationFlags & kCreateReadOnly) info->Flags |= kFlagReadOnly;
  if (h.SectionCount == kMaxSections) info->Flags |= kFlagSectionsFull;
  return info->Status;
}

void EncodeFileHeader(const DB_Info& info, uint32_t requested_revision, double now, FileHeader* h) {
  // A request for 0x00030000 is raised to 0x00030002.
  uint32_t revision = WrittenRevision(requested_revision);
  h->WriterRevision = revision;
  h->ReadRevision = revision;
  h->WriteRevision = revision;
  h->HeaderGeneration = info.HeaderGeneration;
  h->SectionCount = info.SectionCount;
  h->CreationFlags = info.CreationFlags;
  h->EndOfFile = info.EndOfFile;
  h->RecordWriteCounter = info.RecordWriteCounter;
  h->ApplicationId = info.ApplicationId;
  h->LastHeaderWrite = now;
}

std::string CheckBlockHeader(const BlockHeader& h, const BlockExpectation& e) {
  if (((h.RevisionTag | h.Revision2 | h.Revision3) & kRevisionBadBits) != 0) {
    return "revision words carry foreign bits";
  }
  if (h.SectionIndex != e.section) return "belongs to section " + std::to_string(h.SectionIndex);
  if (h.Position != e.position) return "names position " + std::to_string(h.Position);
  if (IdPattern(h.DatabaseId) != e.database_id) return "carries another database id";
  if (h.Sequence > kMaxSequence) return "sequence " + std::to_string(h.Sequence) + " too large";
  if (e.position < e.data_start) return "lies inside the file header";
  if (h.BlockSize < kMinBlockSize || h.BlockSize > kMaxBlockSize) {
    return "block size " + std::to_string(h.BlockSize) + " out of range";
  }
  // The first test keeps the subtraction from wrapping. At position 4096 with a limit of 12288, a
  // block of 8192 bytes just fits.
  if (e.position >= e.end_limit || h.BlockSize > e.end_limit - e.position) {
    return "block of " + std::to_string(h.BlockSize) + " bytes overlaps the next block";
  }
  if (h.Used < kBlockHeaderSize || h.Used > h.BlockSize) {
    return "used count " + std::to_string(h.Used) + " outside the block";
  }
  // Only the used part is compared with the file size, because a block's unused rest may lie
  // beyond the end of the file.
  if (e.position > e.file_size || h.Used > e.file_size - e.position) {
    return "used part runs past the end of the file";
  }
  // Zero passes, as it stands for varying record sizes.
  if (h.RecordSize % kRecordAlignment != 0) {
    return "record size " + std::to_string(h.RecordSize) + " not a multiple of 64";
  }
  return {};
}

}  // namespace vtx::engine::zdb
