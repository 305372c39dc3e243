// vtx-bench-database: the database engine against plain file I/O and
// SQLite, for 1024-byte records in one section of 1 MiB blocks.
//
//   vtx-bench-database [--dir DIR] [--n 10000,100000] [--repeat 5]
//
// Every figure is the median of --repeat runs.  Writes end with the data on
// disk (engine: close with flush; plain: one fdatasync; SQLite: COMMIT with
// its default synchronous=FULL, rollback journal).  Reads are warm: the
// page cache is not dropped, so the walks measure the engine's own cost
// over the kernel's copy, which is what separates it from the plain read.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "bench/db_workload.h"

namespace vtx::bench {
namespace {

double Median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Runs the contenders in turn, `repeat` rounds, so that a slow moment of
// the machine (the disk's write-back, other programs) falls on all of them
// alike; returns each one's median.
std::vector<double> Interleaved(int repeat, const std::vector<std::function<double()>>& runs) {
  std::vector<std::vector<double>> times(runs.size());
  for (int round = 0; round < repeat; ++round) {
    for (size_t k = 0; k < runs.size(); ++k) times[k].push_back(runs[k]());
  }
  std::vector<double> medians;
  for (auto& t : times) medians.push_back(Median(t));
  return medians;
}

struct Row {
  const char* operation;
  double engine, plain, sqlite;
  double plain_target;  // engine / plain must not exceed it (0: none)
};

void PrintRow(uint64_t n, const Row& r) {
  double to_plain = r.engine / r.plain, to_sqlite = r.engine / r.sqlite;
  std::string verdict;
  if (r.plain_target > 0) {
    char t[48];
    std::snprintf(t, sizeof t, "<= %.1fx plain: %s", r.plain_target,
                  to_plain <= r.plain_target ? "met" : "MISSED");
    verdict = t;
  }
  verdict += std::string(verdict.empty() ? "" : ", ") +
             (to_sqlite < 1 ? "faster than SQLite" : "NOT faster than SQLite");
  std::printf("%7llu  %-28s %10.1f %10.1f %10.1f %8.2f %8.2f  %s\n",
              static_cast<unsigned long long>(n), r.operation, r.engine, r.plain, r.sqlite,
              to_plain, to_sqlite, verdict.c_str());
}

void RunSize(const std::string& dir, uint64_t n, int repeat) {
  Workload w;
  w.dir = dir;
  w.n = n;
  w.update_order.resize(n);
  for (uint64_t i = 0; i < n; ++i) w.update_order[i] = i;
  std::shuffle(w.update_order.begin(), w.update_order.end(), std::mt19937_64(20250101));

  // The engine's append comes first in each round: it records the offsets
  // that the plain writes then use.
  std::vector<double> append =
      Interleaved(repeat, {[&] { return EngineAppend(&w); }, [&] { return PlainAppend(w); },
                           [&] { return SqliteAppend(w); }});
  std::vector<double> update =
      Interleaved(repeat, {[&] { return EngineUpdate(w); }, [&] { return PlainUpdate(w); },
                           [&] { return SqliteUpdate(w); }});
  int64_t heap_write = 0, heap_read = 0, heap_plain = 0, mem_sqlite = 0;
  std::vector<double> walk = Interleaved(repeat, {[&] { return EngineWalk(w, true, &heap_write); },
                                                  [&] { return EngineWalk(w, false, &heap_read); },
                                                  [&] { return PlainWalk(w, &heap_plain); },
                                                  [&] { return SqliteWalk(w, &mem_sqlite); }});
  bool targets = n >= 100000;
  PrintRow(n, {"append N, close", append[0], append[1], append[2], 1.5});
  PrintRow(n, {"update all (random), close", update[0], update[1], update[2], targets ? 2.0 : 0});
  PrintRow(n, {"walk, opened for writing", walk[0], walk[2], walk[3], 1.5});
  PrintRow(n, {"walk, opened for reading", walk[1], walk[2], walk[3], 0});
  std::printf(
      "%7s  peak heap of the walk: %.2f MiB opened for writing, %.2f MiB opened for "
      "reading; plain read %.2f MiB; SQLite %.2f MiB\n",
      "", heap_write / 1048576.0, heap_read / 1048576.0, heap_plain / 1048576.0,
      mem_sqlite / 1048576.0);
  std::fflush(stdout);
  for (const char* f : {"/engine.zdb", "/plain.bin", "/bench.sqlite"}) {
    std::remove((dir + f).c_str());
  }
}

std::vector<uint64_t> ParseList(const std::string& s) {
  std::vector<uint64_t> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::strtoull(item.c_str(), nullptr, 10));
  return out;
}

}  // namespace
}  // namespace vtx::bench

int main(int argc, char** argv) {
  std::string dir;
  std::vector<uint64_t> sizes = {10000, 100000};
  int repeat = 5;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--n" && i + 1 < argc) {
      sizes = vtx::bench::ParseList(argv[++i]);
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: vtx-bench-database [--dir DIR] [--n N,N...] [--repeat R]\n");
      return 2;
    }
  }
  bool own_dir = dir.empty();
  if (own_dir) {
    char pattern[] = "/tmp/vtx-bench-database.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
  }
  // The block cache reads its sizes from the registry: keep that here too.
  std::string state = dir + "/state";
  std::filesystem::create_directories(state);
  setenv("VTX_STATE_DIR", state.c_str(), 1);

  std::printf(
      "vtx-bench-database: %zu-byte records in one section of %llu-byte blocks, files "
      "in %s\n",
      vtx::bench::Workload::kRecord, static_cast<unsigned long long>(vtx::bench::Workload::kBlock),
      dir.c_str());
  std::printf(
      "median of %d rounds (engine, plain and SQLite in turn), in ms; writes end synced (engine: "
      "close with flush; plain: "
      "pwrite per record + one fdatasync; SQLite %s: one transaction, default "
      "synchronous=FULL); reads warm (page cache not dropped)\n",
      repeat, sqlite3_libversion());
  std::printf("%7s  %-28s %10s %10s %10s %8s %8s\n", "N", "operation", "engine", "plain", "SQLite",
              "e/plain", "e/SQLite");
  for (uint64_t n : sizes) vtx::bench::RunSize(dir, n, repeat);
  std::printf(
      "peak heap: live bytes through operator new (a counting allocator), high-water "
      "mark minus the bytes live before the walk; SQLite: sqlite3_memory_highwater\n");
  if (own_dir) std::filesystem::remove_all(dir);
  return 0;
}
