/*
 * Lists the engine's information blocks from the one the header names back through their links to
 * earlier ones. A block does not stand alone: its address and its size both come from whatever
 * points to it, the header or the newer block. Each block is therefore read and decoded before the
 * next can be found, and the first bad one ends the chain. The blocks read until then are printed,
 * with the reason for the stop.
 */
#include "tools/vtx-db/info_blocks.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/vtx-db/db_summary.h"
#include "tools/vtx-db/engine_view.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;

// Words 0..12 are the fixed part; the engine never writes a block anywhere
// near the upper bound, which only keeps a damaged size from allocating.
constexpr uint32_t kFixedWords = 13;
// 4194304 words, or 16 MiB.
constexpr uint32_t kMaxWords = 1u << 22;

struct Message {
  int32_t code = 0;
  std::string text;
};

// address and words are what the link to this block said; the other values are decoded from its
// own words.
struct InfoBlock {
  uint64_t address = 0;
  uint32_t words = 0;
  uint32_t fixed_time = 0;
  uint32_t previous_words = 0;
  uint64_t previous_address = 0;
  uint32_t users = 0, devices = 0, engine_seconds = 0;
  std::vector<Message> messages;
};

// Decodes the words of one block; an empty string or what is wrong.
std::string Decode(const std::vector<uint32_t>& w, InfoBlock* b) {
  // Word 0 counts the words after itself, so a block of 13 words says 12. The caller must pass at
  // least kFixedWords words, as the fixed ones below are read without a further check.
  if (w[0] != w.size() - 1) {
    return "word 0 says " + std::to_string(w[0]) + " words follow, the header says " +
           std::to_string(w.size() - 1);
  }
  b->fixed_time = w[1];
  b->previous_words = w[2];
  // The low word comes first. w[4] is widened before the shift, since shifting a 32-bit value by
  // 32 is undefined.
  b->previous_address = w[3] | uint64_t{w[4]} << 32;
  b->users = w[5];
  b->devices = w[6];
  b->engine_seconds = w[8];
  for (size_t i = kFixedWords; i < w.size();) {
    // A message is its text length in words, its code, then the text. In a block of 20 words a
    // message at word 13 may have 20 - 13 - 2 = 5 words of text; 6 is refused. The test for two
    // remaining words must come first: without it w[i + 1] could lie outside and the subtraction
    // could wrap.
    if (w.size() - i < 2 || w[i] > w.size() - i - 2) {
      return "the message at word " + std::to_string(i) + " runs past the block";
    }
    Message m;
    m.code = static_cast<int32_t>(w[i + 1]);
    m.text = FieldText(reinterpret_cast<const char*>(&w[i + 2]), size_t{w[i]} * 4);
    b->messages.push_back(std::move(m));
    // At least 2, so the loop ends even if the text is empty.
    i += 2 + w[i];
  }
  return {};
}

// Follows the chain; the blocks read, and in *problem why it stopped early.
std::vector<InfoBlock> ReadChain(engine::ZDB_DataBaseEngine* db, uint64_t address, uint32_t words,
                                 std::string* problem) {
  std::vector<InfoBlock> chain;
  std::set<uint64_t> seen;
  // Address 0 ends the chain normally and leaves *problem empty.
  while (address != 0) {
    const std::string where = "block at " + Hex16(address) + ": ";
    // Stops only when one block more than the limit is listed and yet another is linked, so the
    // message holds.
    if (chain.size() > static_cast<size_t>(kMaxInfoBlocks)) {
      *problem = "more than " + std::to_string(kMaxInfoBlocks) + " blocks";
      break;
    }
    // Checked before reading, so a block in a loop is listed once.
    if (!seen.insert(address).second) {
      *problem = where + "already listed: the chain loops";
      break;
    }
    // The size was taken from the file. The lower bound is what Decode needs for its fixed words,
    // the upper one limits the allocation below.
    if (words < kFixedWords || words > kMaxWords) {
      *problem = where + "size of " + std::to_string(words) + " words is not a block's";
      break;
    }
    std::vector<uint32_t> w(words);
    int rc = db->ReadRecord(address, w.data(), uint64_t{words} * 4);
    if (rc < 0) {
      *problem = where + "cannot be read: " + DescribeResult(rc, *db);
      break;
    }
    InfoBlock b;
    b.address = address;
    b.words = words;
    *problem = Decode(w, &b);
    // A block that fails to decode is left out, and its link is not followed.
    if (!problem->empty()) {
      *problem = where + *problem;
      break;
    }
    // Both move together: the next block can only be read with the size its successor recorded for
    // it.
    address = b.previous_address;
    words = b.previous_words;
    chain.push_back(std::move(b));
  }
  return chain;
}

void PrintText(const std::vector<InfoBlock>& chain, std::ostream& out) {
  if (chain.empty()) out << "no information blocks\n";
  for (const InfoBlock& b : chain) {
    char line[160];
    std::snprintf(line, sizeof line, "block %s, %u words\n", Hex16(b.address).c_str(), b.words);
    out << line;
    std::snprintf(line, sizeof line, "  fixed time      %s (0x%08x)\n",
                  PackedTimeText(b.fixed_time).c_str(), b.fixed_time);
    out << line;
    out << "  users seen      " << b.users << "\n"
        << "  devices seen    " << b.devices << "\n"
        << "  engine seconds  " << b.engine_seconds << "\n"
        << "  previous        " << Hex16(b.previous_address) << ", " << b.previous_words
        << " words\n";
    for (const Message& m : b.messages) {
      std::snprintf(line, sizeof line, "  message %6d  ", m.code);
      // The text is streamed, not formatted into line, because it can be far longer than that
      // buffer.
      out << line << m.text << "\n";
    }
  }
}

void PrintJson(const std::vector<InfoBlock>& chain, const std::string& problem, std::ostream& out) {
  Json j;
  j["blocks"] = Json::array();
  for (const InfoBlock& b : chain) {
    Json messages = Json::array();
    for (const Message& m : b.messages) messages.push_back({{"code", m.code}, {"text", m.text}});
    j["blocks"].push_back({{"address", Hex16(b.address)},
                           {"words", b.words},
                           {"fixed_time", PackedTimeText(b.fixed_time)},
                           {"fixed_time_packed", b.fixed_time},
                           {"users_seen", b.users},
                           {"devices_seen", b.devices},
                           {"engine_seconds", b.engine_seconds},
                           {"previous_address", Hex16(b.previous_address)},
                           {"previous_words", b.previous_words},
                           {"messages", std::move(messages)}});
  }
  // An empty string if the chain is whole, not null.
  j["chain_problem"] = problem;
  // Message texts come from the file and need not be UTF-8.
  out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace

// The blocks are printed before the result is known to the caller, so -1 can come with a partial
// list. A header without a block address gives an empty list and 0.
int PrintInfoBlocks(engine::ZDB_DataBaseEngine* db, bool json, std::ostream& out,
                    std::string* error) {
  engine::EngineDataStore store{};
  int rc = ReadEngineHeader(db, &store, error);
  if (rc < 0) return rc;
  std::string problem;
  std::vector<InfoBlock> chain = ReadChain(db, store.InfoAddress, store.InfoBlockWords, &problem);
  json ? PrintJson(chain, problem, out) : PrintText(chain, out);
  if (problem.empty()) return 0;
  // Only for the text form: the JSON already holds the problem, and a line after it would spoil
  // the document.
  if (!json) out << "chain broken: " << problem << "\n";
  *error = "information blocks: chain broken: " + problem;
  return -1;
}

}  // namespace vtx::tools
