// The database benchmark's workload and the three ways of running it: the
// engine, plain file I/O of the same bytes at the same offsets (the
// physical limit), and SQLite.  Each run returns its wall time in
// milliseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtx::bench {

struct Workload {
  std::string dir;
  uint64_t n = 0;                          // records
  static constexpr size_t kRecord = 1024;  // bytes per record
  static constexpr uint64_t kBlock = uint64_t{1} << 20;
  std::vector<uint64_t> update_order;  // a permutation of 0..n-1
  // Filled by the engine's append: each record's address and file offset.
  std::vector<uint64_t> addresses, offsets;
};

// Every 8th byte word of the records read, so that no read is optimised away.
extern volatile uint64_t g_sink;

// The record bytes for record i (its number in the first 8 bytes).
void FillRecord(uint64_t i, uint8_t generation, uint8_t* record);

double EngineAppend(Workload* w);
double EngineUpdate(const Workload& w);
// for_writing: as the mount opens it (no block cache); otherwise through the
// memory tier of the block cache.  *peak_heap: the walk's heap high-water mark.
double EngineWalk(const Workload& w, bool for_writing, int64_t* peak_heap);

double PlainAppend(const Workload& w);
double PlainUpdate(const Workload& w);
double PlainWalk(const Workload& w, int64_t* peak_heap);

double SqliteAppend(const Workload& w);
double SqliteUpdate(const Workload& w);
// *peak_memory: SQLite's own allocator high-water mark during the scan.
double SqliteWalk(const Workload& w, int64_t* peak_memory);

}  // namespace vtx::bench
