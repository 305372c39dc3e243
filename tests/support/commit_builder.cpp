/*
 * Assembles commit files in memory as one growing byte string. Each added record appends a 48-byte
 * header and then its payload, and WriteTo saves the result. Add and AddDeclared differ only in
 * where the declared length comes from.
 */
#include "tests/support/commit_builder.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace vtx::testing {

Payload& Payload::PutText(size_t offset, std::string_view text) {
  // In a 10-byte payload, "ab" at offset 8 gives n = 2: both letters fit and the zero is left out.
  size_t n = std::min(text.size() + 1, bytes_.size() - offset);
  std::memcpy(bytes_.data() + offset, text.data(), std::min(n, text.size()));
  if (n > text.size()) bytes_[offset + text.size()] = '\0';
  return *this;
}

Payload& Payload::Fill(size_t offset, size_t count, uint8_t byte) {
  std::memset(bytes_.data() + offset, byte, count);
  return *this;
}

CommitBuilder& CommitBuilder::Add(std::string_view kind, const Payload& payload,
                                  std::string_view committer) {
  return AddDeclared(kind, static_cast<uint32_t>(payload.size()), payload, committer);
}

CommitBuilder& CommitBuilder::AddDeclared(std::string_view kind, uint32_t declared,
                                          const Payload& payload, std::string_view committer) {
  if (kind.size() > 12 || committer.size() > 32) throw std::invalid_argument("field too long");
  std::string header(48, '\0');
  // Lowest byte first: 300 is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>(declared >> (8 * i));
  header.replace(4, kind.size(), kind);
  header.replace(16, committer.size(), committer);
  bytes_ += header;
  bytes_ += payload.bytes();
  return *this;
}

CommitBuilder& CommitBuilder::AddRaw(std::string_view bytes) {
  bytes_ += bytes;
  return *this;
}

void CommitBuilder::WriteTo(const std::string& path) const {
  WriteFile(path, bytes_);
}

}  // namespace vtx::testing
