/*
 * Lists the contents of one section, found by index or title, as hex dumps or as one JSON
 * document. WalkSection drives the output through two callbacks, one for the start of a block and
 * one for each record or chunk in it. Text is written as the callbacks come, while JSON is built
 * up in memory and written after the walk has succeeded. The summary must describe the same
 * database as db, because an index found through the engine is used to pick the section from the
 * summary.
 */
#include "tools/vtx-db/db_records.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "tools/vtx-db/section_walk.h"

namespace vtx::tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kNotDelimited =
    "this section has no fixed record size, so its records cannot be delimited from the file "
    "alone: each block's used area is shown in 64-byte chunks, each with the address a record "
    "starting there would have";

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, v);
  return text;
}

std::string HexBytes(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

void Dump(const uint8_t* p, size_t n, std::ostream& out) {
  for (size_t line = 0; line < n; line += 16) {
    char text[100];
    int len = std::snprintf(text, sizeof text, "    %04zx ", line);
    std::string ascii;
    for (size_t i = line; i < line + 16; ++i) {
      if (i < n) {
        len += std::snprintf(text + len, sizeof text - len, " %02x", p[i]);
        ascii += p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '.';
      } else {
        len += std::snprintf(text + len, sizeof text - len, "   ");
      }
    }
    out << text << "  |" << ascii << "|\n";
  }
}

// The section's index from an index or a title, or -1.
int ResolveSection(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                   const std::string& arg) {
  // At most three digits count as an index, so stoi cannot overflow. An index in range wins over a
  // section titled with the same digits; one out of range falls through to the title search, so
  // with 5 sections "12" can still name a section titled 12.
  bool digits = !arg.empty() && arg.size() < 4 &&
                std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    int index = std::stoi(arg);
    if (index < static_cast<int>(summary.sections.size())) return index;
  }
  int found = db->FindSection(arg);
  return found >= 0 ? found : -1;
}

}  // namespace

int PrintRecords(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                 const std::string& section, bool json, std::ostream& out, std::string* error) {
  int index = ResolveSection(db, summary, section);
  if (index < 0) {
    *error = "no section '" + section + "' in '" + summary.file + "'";
    return -1;
  }
  const SectionSummary& sec = summary.sections[index];
  const bool delimited = sec.record_size != 0;
  Json j;
  if (json) {
    j["file"] = summary.file;
    j["section"] = {{"index", index}, {"title", sec.title}, {"record_size", sec.record_size}};
    j["delimited"] = delimited;
    if (!delimited) j["note"] = kNotDelimited;
    j["blocks"] = Json::array();
  } else {
    out << "section " << index << " \"" << sec.title << "\": record size "
        << (delimited ? std::to_string(sec.record_size) : std::string("0 (any)")) << "\n";
    if (!delimited) out << kNotDelimited << "\n";
  }
  // Blocks are announced before their records; in JSON a block's object is
  // finished when the next one (or the end) comes.
  Json jb;
  // Does nothing before the first block, when jb is still null. The reset matters because jb has
  // been moved from and is filled again for the next block.
  auto flush = [&] {
    if (json && !jb.is_null()) j["blocks"].push_back(std::move(jb));
    jb = Json();
  };
  const char* list = delimited ? "records" : "chunks";
  int rc = WalkSection(
      db, sec,
      [&](const BlockSummary& b) {
        flush();
        if (json) {
          jb = {{"sequence", b.sequence},
                {"position", b.position},
                {"used", b.used},
                {"record_count", b.record_count}};
          jb[list] = Json::array();
        } else {
          out << "\nblock " << b.sequence << " at " << Hex(b.position) << ": used " << b.used
              << ", " << b.record_count << (b.record_count == 1 ? " record\n" : " records\n");
        }
      },
      [&](const WalkedRecord& r) {
        if (json) {
          jb[list].push_back({{"address", Hex(r.address)},
                              {"offset", r.offset},
                              {"size", r.size},
                              {"hex", HexBytes(r.bytes, r.size)}});
        } else {
          out << "  " << Hex(r.address) << "  offset " << r.offset << ", " << r.size << " bytes\n";
          Dump(r.bytes, r.size, out);
        }
      },
      error);
  // On failure the text written so far stays in out, but no JSON has been written, so a caller
  // does not get half a document.
  if (rc < 0) return rc;
  flush();
  // A title that is not valid UTF-8 would make a strict dump throw; replace substitutes the bad
  // bytes instead.
  if (json) out << j.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace vtx::tools
