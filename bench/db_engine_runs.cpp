// The workload through ZDB_DataBaseEngine, as the scan engine uses it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/db_workload.h"
#include "bench/heap_counter.h"
#include "engine/database/zdb_database.h"

namespace vtx::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace zdb = engine::zdb;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::string Path(const Workload& w) {
  return w.dir + "/engine.zdb";
}

// A failed engine call ends the whole process, so no time is reported for a run that did not
// finish. std::exit does not unwind the stack, so the caller's db is not destroyed on this path.
void Check(bool ok, const char* what, const engine::ZDB_DataBaseEngine& db) {
  if (ok) return;
  std::fprintf(stderr, "vtx-bench-database: engine %s failed: %s\n", what,
               db.LastErrorMessage().c_str());
  std::exit(1);
}

}  // namespace

volatile uint64_t g_sink = 0;

// The fill comes first because the record number then overwrites bytes 0 to 7. The appends pass
// generation 1 and the updates 2, so an update changes bytes 8 to 1023 and keeps the number.
// record must have room for kRecord bytes.
void FillRecord(uint64_t i, uint8_t generation, uint8_t* record) {
  std::memset(record, generation, Workload::kRecord);
  std::memcpy(record, &i, sizeof i);
}

double EngineAppend(Workload* w) {
  std::remove(Path(*w).c_str());
  std::vector<uint8_t> record(Workload::kRecord);
  // Both vectors are sized here because the loops below store by index.
  w->addresses.assign(w->n, 0);
  w->offsets.assign(w->n, 0);
  // Construction reads the block cache's registry settings, which the mount
  // does once per cycle: it is not part of the operation.
  engine::ZDB_DataBaseEngine db;
  auto start = Clock::now();
  Check(db.CreateDatabase(Path(*w), zdb::kApplicationId, 0) >= 0, "create", db);
  int section = db.AddSection(0, Workload::kBlock, Workload::kRecord, "Bench");
  Check(section >= 0, "add section", db);
  for (uint64_t i = 0; i < w->n; ++i) {
    FillRecord(i, 1, record.data());
    int64_t a = db.AppendRecord(section, Workload::kRecord, record.data());
    // Address 0 counts as a failure here, as negative values do.
    Check(a > 0, "append", db);
    w->addresses[i] = static_cast<uint64_t>(a);
  }
  // The close is inside the timed span because the flush is part of the cost being compared.
  Check(db.CloseDatabase(true, false, 0) == 1, "close", db);
  double ms = Ms(start);
  // One section of equal blocks: block k starts at 4096 + k * block size.
  for (uint64_t i = 0; i < w->n; ++i) {
    // Sequence 2 with offset 1280 gives 4096 + 2 * 1048576 + 1280 = 2102528. This runs after the
    // time was taken, so the conversion is not charged to the engine.
    zdb::RecordAddress a = zdb::UnpackAddress(w->addresses[i]);
    w->offsets[i] = zdb::kFileHeaderSize + a.sequence * Workload::kBlock + a.offset;
  }
  return ms;
}

// Needs the addresses that EngineAppend stored in the same workload, and the file it left behind.
double EngineUpdate(const Workload& w) {
  std::vector<uint8_t> record(Workload::kRecord);
  engine::ZDB_DataBaseEngine db;
  auto start = Clock::now();
  Check(db.OpenDatabase(Path(w), true) >= 0, "open", db);
  for (uint64_t i : w.update_order) {
    FillRecord(i, 2, record.data());
    Check(db.UpdateRecord(w.addresses[i], Workload::kRecord, record.data()) == 1, "update", db);
  }
  Check(db.CloseDatabase(true, false, 0) == 1, "close", db);
  return Ms(start);
}

double EngineWalk(const Workload& w, bool for_writing, int64_t* peak_heap) {
  // The reset and the base reading come before db is constructed, so the engine object's own heap
  // use counts towards the peak.
  ResetHeapPeak();
  int64_t base = HeapLiveBytes();
  uint64_t sum = 0, records = 0;
  engine::ZDB_DataBaseEngine db;
  auto start = Clock::now();
  {
    Check(db.OpenDatabase(Path(w), for_writing) >= 0, "open", db);
    // The walk goes downwards from the highest possible number. ReadBlock gets the number by
    // pointer, and the next round asks for the one below whatever it holds afterwards.
    uint32_t sequence = 0xFFFFFFFF;
    for (;;) {
      uint8_t* block = nullptr;
      uint64_t size = 0;
      int rc = db.ReadBlock(0, &sequence, &block, &size);
      Check(rc >= 0, "read block", db);
      if (rc == 0) break;
      for (uint64_t off = zdb::kBlockHeaderSize; off + Workload::kRecord <= size;
           off += Workload::kRecord) {
        uint64_t word;
        std::memcpy(&word, block + off, sizeof word);
        sum += word;
        ++records;
      }
      db.FreeBlock(block);
      // The test sees the value before the decrement, so block 0 is the last one read. Without the
      // break the unsigned number would wrap to 0xFFFFFFFF and the walk would start again.
      if (sequence-- == 0) break;
    }
    db.CloseDatabase(true, false, 0);
  }
  double ms = Ms(start);
  *peak_heap = HeapPeakBytes() - base;
  // A walk that skipped or repeated records would give a time that cannot be compared, so it ends
  // the program.
  if (records != w.n) {
    std::fprintf(stderr, "vtx-bench-database: the walk saw %llu of %llu records\n",
                 static_cast<unsigned long long>(records), static_cast<unsigned long long>(w.n));
    std::exit(1);
  }
  g_sink = g_sink + sum;
  return ms;
}

}  // namespace vtx::bench
