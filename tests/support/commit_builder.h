// Builds commit files for tests, byte by byte from the file format (48-byte
// record header: u32 payload length, 12-byte kind, 32-byte committer; then
// the payload), independently of the engine's own structs, so that a wrong
// offset in the engine shows up as a failing test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vtx::testing {

// A payload: `size` zero bytes with typed little-endian values put in.
class Payload {
 public:
  explicit Payload(size_t size) : bytes_(size, '\0') {}

  template <class T>
  Payload& Put(size_t offset, T value) {
    std::memcpy(bytes_.data() + offset, &value, sizeof value);
    return *this;
  }
  // Copies `text` and one zero byte (when it fits) to `offset`.
  Payload& PutText(size_t offset, std::string_view text);
  Payload& Fill(size_t offset, size_t count, uint8_t byte);
  // Cuts the payload to `size` bytes or extends it with zeros.
  Payload& Resize(size_t size) {
    bytes_.resize(size, '\0');
    return *this;
  }

  const std::string& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

class CommitBuilder {
 public:
  // A record whose header declares exactly the payload's size.
  CommitBuilder& Add(std::string_view kind, const Payload& payload,
                     std::string_view committer = "tester");
  // A record whose header declares `declared` bytes while only the bytes of
  // `payload` follow (a record cut short when `declared` is larger).
  CommitBuilder& AddDeclared(std::string_view kind, uint32_t declared, const Payload& payload,
                             std::string_view committer = "tester");
  // Bytes that are not a record.
  CommitBuilder& AddRaw(std::string_view bytes);

  const std::string& bytes() const { return bytes_; }
  void WriteTo(const std::string& path) const;

 private:
  std::string bytes_;
};

}  // namespace vtx::testing
