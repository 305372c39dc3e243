/*
 * Renders one gathered DbSummary in two forms, an aligned text report for people and an indented
 * JSON object for programs. Both give the file-wide values first and then go through the sections,
 * listing each one's blocks in chain order, and neither touches the database itself. The text form
 * decodes revisions and escapes titles, while the JSON form keeps revisions and flags as plain
 * numbers and adds the block times that the text leaves out. A broken chain is ordinary data here,
 * printed with the blocks gathered before the break.
 */
#include "tools/vtx-db/db_info.h"

#include <cinttypes>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "engine/database/zdb_format.h"

namespace vtx::tools {
namespace {

// digits is a minimum width padded with zeros, not a limit: 4096 gives 0x00001000 with 8 and
// 0x1000 with 0. Even 16 digits and the prefix fit the buffer.
std::string Hex(uint64_t v, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*" PRIx64, digits, v);
  return text;
}

// Keeps a title on one line of plain ASCII: a tab becomes \x09, and bytes from 0x7F up are escaped
// too, whatever their encoding. The backslash is itself escaped, so a title that really holds the
// characters \x09 cannot be mistaken for a tab.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  // The bytes are taken as unsigned because a negative char would be sign-extended for %02x, and
  // 0xE9 would come out with leading f digits.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string DatabaseIdText(const DbSummary& s) {
  return std::to_string(s.database_id) + " (made " + FormatTime(s.database_id_time) + ")";
}

void Line(std::ostream& out, const char* name, const std::string& value) {
  char label[24];
  std::snprintf(label, sizeof label, "%-20s", name);
  out << label << value << "\n";
}

}  // namespace

void PrintInfoText(const DbSummary& s, std::ostream& out) {
  const engine::DB_Info& i = s.info;
  Line(out, "file", s.file);
  Line(out, "file size", std::to_string(s.file_size));
  Line(out, "writer revision", FormatRevision(i.WriterRevision));
  Line(out, "read revision", FormatRevision(i.ReadRevision));
  Line(out, "write revision", FormatRevision(i.WriteRevision));
  Line(out, "header generation", std::to_string(i.HeaderGeneration));
  Line(out, "section count", std::to_string(i.SectionCount));
  Line(out, "creation flags", Hex(i.CreationFlags, 8));
  Line(out, "end of file", std::to_string(i.EndOfFile) + " (" + Hex(i.EndOfFile, 0) + ")");
  Line(out, "created", FormatTime(i.CreationTime));
  Line(out, "last header write", FormatTime(i.LastHeaderWrite));
  Line(out, "record writes", std::to_string(i.RecordWriteCounter));
  Line(out, "application id", Hex(i.ApplicationId, 8));
  Line(out, "database id", DatabaseIdText(s));
  Line(out, "title", Quoted(i.Title));
  for (const SectionSummary& sec : s.sections) {
    out << "\nsection " << sec.index << " " << Quoted(sec.title) << "\n";
    Line(out, "  flags", Hex(sec.flags, 8));
    Line(out, "  record size",
         sec.record_size ? std::to_string(sec.record_size) : std::string("0 (any)"));
    Line(out, "  block size", std::to_string(sec.block_size));
    out << "  blocks, newest first:\n"
        << "    sequence  position            block size  used        records\n";
    for (const BlockSummary& b : sec.chain) {
      char row[128];
      std::snprintf(row, sizeof row,
                    "    %-8u  %-18s  %-10" PRIu64 "  %-10" PRIu64 "  %" PRIu64 "\n", b.sequence,
                    Hex(b.position, 16).c_str(), b.block_size, b.used, b.record_count);
      out << row;
    }
    if (!sec.chain_problem.empty()) out << "  chain broken: " << sec.chain_problem << "\n";
    // The totals cover the blocks in the chain list, so after a break they describe the part that
    // was reached and not the whole section.
    out << "  totals: " << sec.chain.size() << (sec.chain.size() == 1 ? " block, " : " blocks, ")
        << sec.total_records << (sec.total_records == 1 ? " record, " : " records, ")
        << sec.total_used << " of " << sec.total_allocated << " bytes used\n";
  }
}

void PrintInfoJson(const DbSummary& s, std::ostream& out) {
  const engine::DB_Info& i = s.info;
  nlohmann::ordered_json j;
  j["file"] = s.file;
  j["file_size"] = s.file_size;
  j["writer_revision"] = i.WriterRevision;
  j["read_revision"] = i.ReadRevision;
  j["write_revision"] = i.WriteRevision;
  j["header_generation"] = i.HeaderGeneration;
  j["section_count"] = i.SectionCount;
  j["creation_flags"] = i.CreationFlags;
  j["end_of_file"] = i.EndOfFile;
  j["creation_time"] = FormatTime(i.CreationTime);
  j["last_header_write"] = FormatTime(i.LastHeaderWrite);
  j["record_write_counter"] = i.RecordWriteCounter;
  j["application_id"] = i.ApplicationId;
  j["database_id"] = s.database_id;
  j["database_id_time"] = FormatTime(s.database_id_time);
  j["title"] = i.Title;
  j["sections"] = nlohmann::ordered_json::array();
  for (const SectionSummary& sec : s.sections) {
    nlohmann::ordered_json js;
    js["index"] = sec.index;
    js["title"] = sec.title;
    js["flags"] = sec.flags;
    js["record_size"] = sec.record_size;
    js["block_size"] = sec.block_size;
    // Set to an array before the loop so that a section with an empty chain gives [] and not null.
    js["blocks"] = nlohmann::ordered_json::array();
    for (const BlockSummary& b : sec.chain) {
      js["blocks"].push_back({{"sequence", b.sequence},
                              {"position", b.position},
                              {"block_size", b.block_size},
                              {"used", b.used},
                              {"record_count", b.record_count},
                              {"creation_time", FormatTime(b.creation_time)},
                              {"last_change", FormatTime(b.last_change)}});
    }
    // Written for intact chains as well, so a consumer tests for an empty string and not for a
    // missing key.
    js["chain_problem"] = sec.chain_problem;
    js["total_blocks"] = sec.chain.size();
    js["total_records"] = sec.total_records;
    js["total_used"] = sec.total_used;
    js["total_allocated"] = sec.total_allocated;
    j["sections"].push_back(std::move(js));
  }
  // Titles come from the file and need not be UTF-8.
  out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace vtx::tools
