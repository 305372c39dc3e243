/*
 * Follows a device list's text from raw bytes to addresses: ListLineReader cuts bytes into lines,
 * SplitListLine cuts a line into key and value, IsListComment and IsListHeader classify text, and
 * ParseListAddress reads a key as an IPv4 address. The reader is fed by SourceOf, which serves a
 * string in reads of limited size and can fail at a set offset. LinesOf drains the reader into a
 * vector, so a table row can state the whole outcome, errors included. The other functions are
 * called directly with one row's text at a time.
 */
#include "engine/discovery/device_list_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vtx::engine {
namespace {

// A source over `bytes` that hands out at most `chunk` bytes a read and,
// with fail_at, fails every read once that many bytes were given.
ListByteSource SourceOf(const std::string& bytes, size_t chunk, size_t fail_at = SIZE_MAX) {
  // The read position sits behind a shared pointer because the lambda is not mutable; copies of
  // the source also go on from the same position.
  auto at = std::make_shared<size_t>(0);
  return [bytes, chunk, fail_at, at](char* data, size_t size) -> int64_t {
    if (*at >= fail_at) return -EIO;
    // At the end of the bytes this gives 0, which is how the reader learns of the end. With chunk
    // 3 and fail_at 6 the reads give 3 and 3 bytes, and the next one fails.
    size_t n = std::min({size, chunk, bytes.size() - *at, fail_at - *at});
    std::memcpy(data, bytes.data() + *at, n);
    *at += n;
    return static_cast<int64_t>(n);
  };
}

// All lines of `bytes`; a read error shows as a last line "<error N>".
std::vector<std::string> LinesOf(const std::string& bytes, size_t chunk,
                                 size_t fail_at = SIZE_MAX) {
  ListLineReader reader(SourceOf(bytes, chunk, fail_at));
  std::vector<std::string> lines;
  std::string_view line;
  int got;
  while ((got = reader.Next(&line)) > 0) lines.emplace_back(line);
  if (got < 0) lines.push_back("<error " + std::to_string(got) + ">");
  EXPECT_EQ(reader.Next(&line), got) << "the end (or error) must stay";
  return lines;
}

struct LinesCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(ListLineReaderTest, CutsLinesAtLineFeedsAndLongLinesIntoPieces) {
  const std::string a1023(1023, 'a'), b1023(1023, 'b');
  // Two rows rest on exact sizes. In the NUL row 1000 + 1 + 22 bytes fill one piece of 1023, so
  // the NUL drops the 22 "x" but "pc-b" starts a new piece and survives.
  const LinesCase cases[] = {
      {"no bytes, no line", "", {}},
      {"a lone line feed is an empty line", "\n", {""}},
      {"the last line needs no line end", "one\ntwo", {"one", "two"}},
      {"a final line end adds no line", "one\ntwo\n", {"one", "two"}},
      {"CR stays for the trimming; a lone CR ends nothing", "a\r\nb\rc\n", {"a\r", "b\rc"}},
      {"2500 bytes make pieces of 1023, 1023 and 454",
       a1023 + b1023 + std::string(454, 'c') + "\nnext",
       {a1023, b1023, std::string(454, 'c'), "next"}},
      {"a NUL ends the text of its line", std::string("pc-a\0=junk\npc-b", 15), {"pc-a", "pc-b"}},
      {"a NUL ends only its own piece of a long line",
       std::string(1000, 'a') + std::string(1, '\0') + std::string(22, 'x') + "pc-b\n",
       {std::string(1000, 'a'), "pc-b"}},
      {"a NUL at the start leaves an empty line", std::string("\0abc\nz", 6), {"", "z"}},
  };
  for (const auto& c : cases) {
    // Reads of one byte put a read border at every place in a line, while 1 MiB hands over each
    // case in a single read; the lines must not depend on it.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1024}, size_t{1 << 20}}) {
      EXPECT_EQ(LinesOf(c.bytes, chunk), c.lines) << c.what << ", reads of " << chunk;
    }
  }
}

TEST(ListLineReaderTest, OneMebibyteLineComesInBoundedPieces) {
  std::string bytes(1 << 20, 'x');
  bytes += "\nlast";
  std::vector<std::string> lines = LinesOf(bytes, 4096);
  // The 5 bytes taken off are "\nlast". With pieces of 1023, 1048576 bytes round up to 1026
  // pieces, and "last" makes 1027 lines.
  ASSERT_EQ(lines.size(), (bytes.size() - 5 + kMaxListLine - 1) / kMaxListLine + 1);
  // The last two lines are left out: the short rest of the long line and "last". Writing i + 2 on
  // the left avoids an unsigned subtraction.
  for (size_t i = 0; i + 2 < lines.size(); ++i) ASSERT_EQ(lines[i].size(), kMaxListLine);
  EXPECT_EQ(lines.back(), "last");
}

TEST(ListLineReaderTest, ReadErrorEndsTheLinesAndLosesTheInterruptedOne) {
  // The reads give "one", then "\ntw", then the error. "one" already has its line feed and is
  // delivered; the unfinished "tw" is dropped.
  EXPECT_EQ(LinesOf("one\ntwo\nthree", 3, 6),
            (std::vector<std::string>{"one", "<error " + std::to_string(-EIO) + ">"}));
  EXPECT_EQ(LinesOf("one\n", 4, 0), (std::vector<std::string>{"<error -5>"}));
}

struct SplitCase {
  const char* line;
  const char* key;
  const char* value;
};

// Blanks and control bytes, 0x7F included, go from both ends of key and value, but blanks inside
// stay. Bytes from 0x80 up must survive, which a comparison on signed char would get wrong.
TEST(SplitListLineTest, KeyAndValueAtTheFirstEqualsSignTrimmed) {
  const SplitCase cases[] = {
      {"  pc-ann = Reception \r", "pc-ann", "Reception"},
      {"pc-bob", "pc-bob", ""},
      {"a=b=c", "a", "b=c"},
      {"=x", "", "x"},
      {"key=", "key", ""},
      {"\t\x01name\x7f\x1f", "name", ""},
      {" two words = also two words ", "two words", "also two words"},
      {"# note = text", "# note", "text"},
      {"\xe9t\xe9=\xc9T\xc9", "\xe9t\xe9", "\xc9T\xc9"},  // bytes above 0x7F are text
      {"\x80 \xa0", "\x80 \xa0", ""},
  };
  for (const auto& c : cases) {
    ListLine line = SplitListLine(c.line);
    EXPECT_EQ(line.key, c.key) << c.line;
    EXPECT_EQ(line.value, c.value) << c.line;
  }
}

// A comment needs "#" as its very first character. The header is matched from the start of the key
// up to the closing bracket, in any letter case, and text may follow.
TEST(SplitListLineTest, CommentsAndHeaders) {
  EXPECT_TRUE(IsListComment("#DESCRIPTION: Office"));
  EXPECT_TRUE(IsListComment("#"));
  EXPECT_FALSE(IsListComment("pc#1"));
  EXPECT_FALSE(IsListComment(""));

  struct {
    const char* key;
    bool header;
  } const headers[] = {
      {"[quillmarch device list 2]", true},          {"[quillmarch DEVICE LIST 2]", true},
      {"[QUILLMARCH DEVICE LIST 2] and more", true}, {"[quillmarch device list 1]", false},
      {"[quillmarch device list 2", false},          {"quillmarch device list 2", false},
      {"x[quillmarch device list 2]", false},        {"", false},
  };
  for (const auto& h : headers) EXPECT_EQ(IsListHeader(h.key), h.header) << h.key;
}

struct AddressCase {
  const char* key;
  bool is_address;
  uint32_t address;
};

TEST(ParseListAddressTest, ThreePartsAndThreeCharactersAfterTheThirdDot) {
  const AddressCase cases[] = {
      {"10.0.0.5", true, 0x0A000005},
      {"10.1.2.30", true, 0x0A01021E},
      {"10.0.0.100xyz", true, 0x0A000064},
      {"10.0.0.100.5", true, 0x0A000064},
      {"192.168.001.0255", true, 0xC0A80119},  // "025", then "5" is ignored
      {"007.8.9.255", true, 0x070809FF},
      {"0.0.0.0", true, 0},
      {"255.255.255.254", true, 0xFFFFFFFE},
      {"255.255.255.255", false, 0},
      {"255.255.255.2550", false, 0},  // still all bits set
      {"10.0.0", false, 0},
      {"10.0.0.", false, 0},
      {"10.0.0.300", false, 0},
      {"10.0.0.256", false, 0},
      {"256.0.0.1", false, 0},
      {"10.0.0.5x", false, 0},
      {"10.0.0.1 2", false, 0},
      {"10..0.1", false, 0},
      {"+1.2.3.4", false, 0},
      {"-1.2.3.4", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.-4", false, 0},
      {"99999999999999999999.0.0.1", false, 0},
      {"1.2.3.99999999999999999999", false, 0},
      {"pc-ann", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    // The preset value differs from each expected address, so a success that stores nothing is
    // noticed, even for 0.0.0.0.
    uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(ParseListAddress(c.key, &address), c.is_address) << c.key;
    if (c.is_address) {
      EXPECT_EQ(address, c.address) << c.key;
    }
  }
}

}  // namespace
}  // namespace vtx::engine
