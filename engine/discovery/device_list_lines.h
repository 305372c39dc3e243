// The text rules of the device list files ("qm2_net_*.txt", "qm2_pc_*.txt"):
// how the bytes of a file become lines, how a line splits into key and
// value, which key is the header and which key is an IPv4 address.  Pure
// functions over bytes, so that they can be tested and fuzzed without a
// file or a device tree.
//
// Lines: a line ends at LF.  A line longer than kMaxListLine bytes comes
// out in pieces of kMaxListLine bytes, each piece a line of its own.  The
// text of a piece ends at its first NUL byte: what follows the NUL up to
// the end of the piece is dropped (a later piece of the same long line is
// still a line of its own).  That keeps every name free of NULs, so a name
// in the device tree (a zero-terminated field) and the key it was made
// from compare alike.  A CR before the LF and any other control character
// at either end are trimmed away; a lone CR inside a line is kept.
//
// Threads: everything here may be used from any thread; one reader
// object from one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vtx::engine {

// The longest piece of a line that is handled at once.
inline constexpr size_t kMaxListLine = 1023;

// The first line of every list begins with this (letter case aside).
inline constexpr std::string_view kListHeader = "[quillmarch device list 2]";

// Reads up to `size` bytes into `data`: the number read, 0 at the end of
// the input, or a negative error.
using ListByteSource = std::function<int64_t(char* data, size_t size)>;

// Cuts the bytes of a source into lines with bounded buffers: it never
// holds more than one buffer of input and one piece of a line.
class ListLineReader final {
 public:
  explicit ListLineReader(ListByteSource source) : source_(std::move(source)) {}
  ListLineReader(const ListLineReader&) = delete;
  ListLineReader& operator=(const ListLineReader&) = delete;

  // 1 and the next line in *line (valid until the next call, untrimmed but
  // cut at its first NUL); 0 at the end of the input; the negative error of
  // a failed read (the line it interrupted is lost; every later call
  // returns the error again).
  int Next(std::string_view* line);

 private:
  ListByteSource source_;
  std::array<char, 4096> buffer_{};
  size_t begin_ = 0, end_ = 0;
  int64_t error_ = 0;
  bool at_end_ = false;
  std::array<char, kMaxListLine> line_{};
};

// Without leading and trailing blanks and control characters (bytes up to
// 0x20, and 0x7F).
std::string_view TrimListText(std::string_view text);

// A line split at its first "=": the key before it and the value after
// it, both trimmed.  Without "=", the whole trimmed line is the key and
// the value is empty.
struct ListLine {
  std::string_view key;
  std::string_view value;
};
ListLine SplitListLine(std::string_view line);

// A key that begins with "#" is a comment.
bool IsListComment(std::string_view key);

// The key of a header line: it begins with kListHeader, letter case aside.
bool IsListHeader(std::string_view key);

// True when key is an IPv4 address, with the address in *address (first
// part in the most significant byte): the key has three dots, each of the
// three parts before them is a decimal number (digits only) below 256, and
// the first three characters after the third dot (fewer when the key ends
// sooner) are one too; what follows those three is ignored, further dots
// included ("10.0.0.100.5" is 10.0.0.100).  A key whose
// address would be 255.255.255.255 is not an address.
bool ParseListAddress(std::string_view key, uint32_t* address);

}  // namespace vtx::engine
