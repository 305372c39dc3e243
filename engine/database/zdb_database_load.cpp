// Loading an opened file's sections: every header is checked before it is
// believed, and each chain is walked once to fill the in-memory block index.
// Nothing here writes.
#include <algorithm>
#include <utility>

#include "engine/database/zdb_database.h"
#include "engine/database/zdb_header_codec.h"

namespace vtx::engine {

using namespace zdb;

int ZDB_DataBaseEngine::LoadSections() {
  const uint64_t end_of_file = header_.EndOfFile;
  if (end_of_file < DataStart() || end_of_file > kMaxFilePosition) {
    return Fail(-27, "end of file " + std::to_string(end_of_file) + " out of range");
  }
  for (uint32_t i = 0; i < info_->SectionCount; ++i) {
    uint64_t position = header_.NewestBlock[i];
    std::string where =
        "section " + std::to_string(i) + " newest block at " + std::to_string(position);
    if (position < DataStart() || position > file_size_ ||
        file_size_ - position < kBlockHeaderSize) {
      return Fail(-27, where + ": outside the data part of the file");
    }
    int rc = ReadRaw(position, &sections_[i], i, kBlockHeaderSize, true);
    if (rc < 0) return rc;
    BlockExpectation expect{i, position, info_->DatabaseId, DataStart(), end_of_file, file_size_};
    std::string problem = CheckBlockHeader(sections_[i], expect);
    if (!problem.empty()) return Fail(-27, where + ": " + problem);
    if ((rc = LoadChain(i, &older_[i])) < 0) return rc;
  }
  return CheckLayout();
}

int ZDB_DataBaseEngine::LoadChain(uint32_t section, std::vector<BlockRef>* older) {
  // Each step back must land on a lower position, below the start of the
  // later block, with the sequence exactly one lower: a chain therefore
  // ends after at most `sequence` reads and cannot loop.
  const BlockHeader& newest = sections_[section];
  std::vector<BlockRef> found;
  uint64_t previous = newest.PreviousBlock;
  uint64_t upper = newest.Position;  // the later block starts here
  uint32_t sequence = newest.Sequence;
  BlockHeader h{};
  for (;;) {
    std::string where = "section " + std::to_string(section) + " block " +
                        std::to_string(sequence) + " at " + std::to_string(upper);
    if (sequence == 0) {
      if (upper != header_.FirstBlock[section]) {
        return Fail(
            -27, where + ": the first block is at " + std::to_string(header_.FirstBlock[section]));
      }
      if (previous != 0) return Fail(-27, where + ": the first block names a previous one");
      break;
    }
    if (previous == 0) return Fail(-27, where + ": chain ends before block 0");
    if (previous >= upper || previous < DataStart() || previous > file_size_ ||
        file_size_ - previous < kBlockHeaderSize) {
      return Fail(
          -27, where + ": previous block position " + std::to_string(previous) + " out of place");
    }
    int rc = ReadRaw(previous, &h, section, kBlockHeaderSize, true);
    if (rc < 0) return rc;
    BlockExpectation expect{section, previous, info_->DatabaseId, DataStart(), upper, file_size_};
    std::string problem = CheckBlockHeader(h, expect);
    if (problem.empty() && h.Sequence != sequence - 1) {
      problem = "sequence " + std::to_string(h.Sequence) + " where " +
                std::to_string(sequence - 1) + " belongs";
    }
    if (!problem.empty()) {
      return Fail(-27, "section " + std::to_string(section) + " block at " +
                           std::to_string(previous) + ": " + problem);
    }
    found.push_back({h.Position, h.BlockSize, h.Used, false});
    upper = previous;
    previous = h.PreviousBlock;
    --sequence;
  }
  std::reverse(found.begin(), found.end());
  *older = std::move(found);
  return 1;
}

int ZDB_DataBaseEngine::CheckLayout() {
  // Chains are ordered within a section; blocks of different sections must
  // not overlap either, or an append to one would overwrite the other.
  std::vector<std::pair<uint64_t, uint64_t>> blocks;
  for (uint32_t i = 0; i < info_->SectionCount; ++i) {
    for (const BlockRef& b : older_[i]) blocks.emplace_back(b.position, b.block_size);
    blocks.emplace_back(uint64_t{sections_[i].Position}, uint64_t{sections_[i].BlockSize});
  }
  std::sort(blocks.begin(), blocks.end());
  for (size_t k = 1; k < blocks.size(); ++k) {
    if (blocks[k - 1].first + blocks[k - 1].second > blocks[k].first) {
      return Fail(-27, "blocks at " + std::to_string(blocks[k - 1].first) + " and " +
                           std::to_string(blocks[k].first) + " overlap");
    }
  }
  return 1;
}

}  // namespace vtx::engine
