// The references the engine is measured against: plain POSIX I/O of the
// same bytes at the same offsets (the physical limit), and SQLite with its
// default (durable) settings, one transaction per operation.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/db_workload.h"
#include "bench/heap_counter.h"

namespace vtx::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Being noreturn, it lets callers use their handle or result straight after the check, with no
// error path of their own.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "vtx-bench-database: %s\n", what.c_str());
  std::exit(1);
}

std::string PlainPath(const Workload& w) {
  return w.dir + "/plain.bin";
}
std::string SqlitePath(const Workload& w) {
  return w.dir + "/bench.sqlite";
}

// pwrite may take fewer bytes than asked, so the pointer, the rest and the offset move on
// together: if 600 of 1024 bytes are written, the next call writes 424 bytes at off + 600. A
// result of 0 is fatal too, as the loop would otherwise make no progress.
void WriteAll(int fd, const uint8_t* p, size_t n, uint64_t off) {
  while (n > 0) {
    ssize_t got = pwrite(fd, p, n, static_cast<off_t>(off));
    if (got <= 0) Die("pwrite failed");
    p += got;
    n -= static_cast<size_t>(got);
    off += static_cast<uint64_t>(got);
  }
}

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    Die(std::string("sqlite: ") + sql + ": " + (error ? error : "?"));
  }
}

// sqlite3_open creates a missing file, so SqliteAppend gets an empty database after its removal,
// while the update and the walk find the table it left.
sqlite3* OpenSqlite(const Workload& w) {
  sqlite3* db = nullptr;
  if (sqlite3_open(SqlitePath(w).c_str(), &db) != SQLITE_OK) Die("sqlite3_open failed");
  return db;
}

// The length of -1 makes SQLite read the text up to its terminating zero. The caller owns the
// statement and must finalize it before closing db.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db));
  return stmt;
}

}  // namespace

// Needs w.offsets from an earlier EngineAppend. Only the record bytes are written, so the places
// where the engine keeps its headers stay unwritten and read as zeros.
double PlainAppend(const Workload& w) {
  std::remove(PlainPath(w).c_str());
  std::vector<uint8_t> record(Workload::kRecord);
  auto start = Clock::now();
  int fd = open(PlainPath(w).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) Die("cannot create " + PlainPath(w));
  for (uint64_t i = 0; i < w.n; ++i) {
    FillRecord(i, 1, record.data());
    WriteAll(fd, record.data(), record.size(), w.offsets[i]);
  }
  // close alone does not wait for the disk, so the sync has to come before it and inside the timed
  // span.
  if (fdatasync(fd) != 0) Die("fdatasync failed");
  close(fd);
  return Ms(start);
}

double PlainUpdate(const Workload& w) {
  std::vector<uint8_t> record(Workload::kRecord);
  auto start = Clock::now();
  // Without O_CREAT and O_TRUNC the records are overwritten in place, and the run fails if
  // PlainAppend has not made the file.
  int fd = open(PlainPath(w).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) Die("cannot open " + PlainPath(w));
  for (uint64_t i : w.update_order) {
    FillRecord(i, 2, record.data());
    WriteAll(fd, record.data(), record.size(), w.offsets[i]);
  }
  if (fdatasync(fd) != 0) Die("fdatasync failed");
  close(fd);
  return Ms(start);
}

double PlainWalk(const Workload& w, int64_t* peak_heap) {
  ResetHeapPeak();
  int64_t base = HeapLiveBytes();
  uint64_t sum = 0;
  auto start = Clock::now();
  {
    int fd = open(PlainPath(w).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die("cannot open " + PlainPath(w));
    // Allocated after the base reading, so this one block buffer shows up in the peak.
    std::vector<uint8_t> buffer(Workload::kBlock);
    // Block by block in file order, touching the same words as the engine walk.
    for (uint64_t pos = 4096;; pos += Workload::kBlock) {
      // The file ends with its last record, so the last block usually comes back short and the
      // read after it returns 0, which ends the loop.
      ssize_t got = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(pos));
      if (got <= 0) break;
      // Records start 256 bytes into a block. A full block of 1048576 bytes gives 1023 records,
      // the last at 1046784, and the 768 bytes left over are skipped. A short read of 3328 bytes
      // gives 3.
      for (size_t off = 256; off + Workload::kRecord <= static_cast<size_t>(got);
           off += Workload::kRecord) {
        uint64_t word;
        std::memcpy(&word, buffer.data() + off, sizeof word);
        sum += word;
      }
    }
    close(fd);
  }
  double ms = Ms(start);
  *peak_heap = HeapPeakBytes() - base;
  g_sink = g_sink + sum;
  return ms;
}

double SqliteAppend(const Workload& w) {
  // The journal has to go with the database: SQLite could take a leftover one for an interrupted
  // transaction and roll it back into the new file.
  for (const char* suffix : {"", "-journal"}) std::remove((SqlitePath(w) + suffix).c_str());
  std::vector<uint8_t> record(Workload::kRecord);
  auto start = Clock::now();
  sqlite3* db = OpenSqlite(w);
  Exec(db, "CREATE TABLE r (id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
  // Without an open transaction each INSERT would commit, and sync, on its own.
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO r (id, data) VALUES (?, ?)");
  for (uint64_t i = 0; i < w.n; ++i) {
    FillRecord(i, 1, record.data());
    // Row ids run from 1 to n, so record 0 is row 1. SqliteUpdate relies on the same shift.
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so record must stay
    // unchanged until the step is done. The next FillRecord comes only after that.
    sqlite3_bind_blob(insert, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // sqlite3_close refuses to close a connection that still has unfinalized statements.
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return Ms(start);
}

double SqliteUpdate(const Workload& w) {
  std::vector<uint8_t> record(Workload::kRecord);
  auto start = Clock::now();
  sqlite3* db = OpenSqlite(w);
  Exec(db, "BEGIN");
  sqlite3_stmt* update = Prepare(db, "UPDATE r SET data = ? WHERE id = ?");
  for (uint64_t i : w.update_order) {
    FillRecord(i, 2, record.data());
    // The parameters are numbered by their place in the SQL text, so the data is 1 and the id is 2
    // here, the reverse of the insert.
    sqlite3_bind_blob(update, 1, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    sqlite3_bind_int64(update, 2, static_cast<sqlite3_int64>(i + 1));
    if (sqlite3_step(update) != SQLITE_DONE) Die(sqlite3_errmsg(db));
    sqlite3_reset(update);
  }
  sqlite3_finalize(update);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return Ms(start);
}

double SqliteWalk(const Workload& w, int64_t* peak_memory) {
  uint64_t sum = 0, rows = 0;
  auto start = Clock::now();
  sqlite3* db = OpenSqlite(w);
  // The argument 1 resets the high-water mark to the current use. As this happens after the open,
  // the memory the connection already holds is in the base and not in the reported peak.
  sqlite3_memory_highwater(1);
  int64_t base = sqlite3_memory_used();
  sqlite3_stmt* scan = Prepare(db, "SELECT data FROM r");
  while (sqlite3_step(scan) == SQLITE_ROW) {
    // The blob pointer is valid only until the next step, so the word is copied out at once.
    const void* blob = sqlite3_column_blob(scan, 0);
    uint64_t word;
    std::memcpy(&word, blob, sizeof word);
    sum += word;
    ++rows;
  }
  sqlite3_finalize(scan);
  *peak_memory = sqlite3_memory_highwater(0) - base;
  sqlite3_close(db);
  double ms = Ms(start);
  // An error from sqlite3_step ends the loop just as the end of the rows does, and this count is
  // what tells them apart.
  if (rows != w.n) Die("the SQLite scan saw the wrong number of rows");
  g_sink = g_sink + sum;
  return ms;
}

}  // namespace vtx::bench
