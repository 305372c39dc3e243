// What vtx-db shows about a database file, gathered once: the decoded file
// header, and per section its current header and block chain.  The file is
// opened through the engine for reading (so nothing can be written), and the
// older block headers of each chain are read with the file layer, checking
// each step so that a damaged chain is reported rather than followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/zdb_database.h"

namespace vtx::tools {

struct BlockSummary {
  uint32_t sequence = 0;
  uint64_t position = 0;
  uint64_t block_size = 0;
  uint64_t used = 0;
  uint64_t record_count = 0;
  double creation_time = 0;
  double last_change = 0;
};

struct SectionSummary {
  int index = 0;
  std::string title;
  uint32_t flags = 0;
  uint64_t record_size = 0;
  uint64_t block_size = 0;
  std::vector<BlockSummary> chain;  // newest first
  std::string chain_problem;        // empty when the chain reached block 0 intact
  uint64_t total_records = 0, total_used = 0, total_allocated = 0;
};

struct DbSummary {
  std::string file;
  int64_t file_size = 0;
  engine::DB_Info info;
  uint64_t database_id = 0;  // the 8 id bytes as a little-endian u64
  double database_id_time = 0;
  std::vector<SectionSummary> sections;
};

// Opens path for reading into db.  On failure returns the engine's
// (negative) result and sets *error to "cannot open 'x': -27 (...)"; a link
// or anything but a regular file at path gives -30 and "x is a FIFO, not a
// regular file" before the engine is asked.
int OpenForInspection(engine::ZDB_DataBaseEngine* db, const std::string& path, std::string* error);

// Fills *out from an open database.  Problems with a chain are kept in the
// section's chain_problem; a negative result means the file could not be
// read at all (*error says why).
int Summarize(engine::ZDB_DataBaseEngine* db, DbSummary* out, std::string* error);

// "-27 (not a valid database of a usable revision)", with the engine's own
// message added when it has one.
std::string DescribeResult(int code, const engine::ZDB_DataBaseEngine& db);

// Text of a title field: up to the first zero of the n bytes.
std::string FieldText(const char* field, size_t n);
// "yyyy-mm-dd hh:nn:ss", or "(not a date-time)" for values outside the
// calendar.
std::string FormatTime(double t);
// "3.2 (0x00030002)".
std::string FormatRevision(uint32_t revision);

}  // namespace vtx::tools
