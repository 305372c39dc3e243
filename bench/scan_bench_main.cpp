// vtx-bench-scan: the device scan of one cycle.
//
//  1. 254 loopback addresses (127.0.0.1-254) that answer, each inventoried
//     by the connector from a file: the whole cycle and its device scan
//     against the floor of the plain polling (one node a 10 ms pass), the
//     scan with the plain 250 ms / 10 ms waits, and nmap over the range.
//  2. The opt-in cap: 200 silent addresses of a namespace of its own
//     (198.18.2.1-200, dropped by a second namespace), scanned as range monitor
//     addresses with "Worker_Cap" 16, against nmap in the same namespace.
//     Skipped when no namespace can be made.
//  3. How the cost grows: first and second whole cycles over 1 000, 10 000
//     and 50 000 loopback devices with the cap lifted to 16 (--scale-cap),
//     their folders on a tmpfs (--scale-dir, "" for the temporary folder);
//     time and heap per device (above an empty cycle's) against those of
//     1 000 devices.
//
//   vtx-bench-scan [--sizes N,N,...] [--scale-cap N] [--scale-dir DIR]
//                  [--repeat N] [--ns-cap N] [--skip-loopback] [--skip-netns]
//
// --repeat runs each size of part 3 N times and counts the fastest.
//
// Exit status: 0 every target met, 1 one missed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/scan_bench.h"
#include "engine/scan/device_scan.h"
#include "tests/support/netns.h"

namespace vtx::bench {
namespace {

struct Options {
  std::vector<int> sizes{1000, 10000, 50000};
  uint32_t scale_cap = 16;
  uint32_t ns_cap = 16;
  int ns_count = 200;
  bool netns = true;
  bool loopback = true;
  // Where the scale part keeps its folders: flushes cost nothing on a
  // tmpfs, so its figures are the engine's own work, not the disk's.
  std::string scale_dir = "/dev/shm";
  // Runs of each size in the scale part; the fastest counts.
  int repeat = 1;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--sizes") && more) {
      o.sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) o.sizes.push_back(std::atoi(n.c_str()));
    } else if (!std::strcmp(argv[i], "--scale-cap") && more) {
      o.scale_cap = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--repeat") && more) {
      o.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--scale-dir") && more) {
      o.scale_dir = argv[++i];
    } else if (!std::strcmp(argv[i], "--ns-cap") && more) {
      o.ns_cap = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--skip-netns")) {
      o.netns = false;
    } else if (!std::strcmp(argv[i], "--skip-loopback")) {
      o.loopback = false;
    }
  }
  return o;
}

struct Table {
  bool all_met = true;
  void Header() const {
    std::printf("%-40s %10s  %-30s %10s %7s  %-8s %s\n", "figure", "measured", "reference", "value",
                "ratio", "target", "");
  }
  // limit <= 0: a figure without a target.
  void Row(const std::string& figure, double value, const std::string& reference, double ref,
           double limit, const char* unit = "s") {
    const double ratio = ref > 0 ? value / ref : 0;
    char target[16] = "-";
    const char* verdict = "";
    if (limit > 0) {
      std::snprintf(target, sizeof target, "<= %.1fx", limit);
      const bool met = ratio <= limit;
      verdict = met ? "met" : "NOT MET";
      all_met = all_met && met;
    }
    std::printf("%-40s %9.3f%s  %-30s %9.3f%s %6.2fx  %-8s %s\n", figure.c_str(), value, unit,
                reference.c_str(), ref, unit, ratio, target, verdict);
  }
  void Unavailable(const std::string& figure, const std::string& why) const {
    std::printf("%-40s %s\n", figure.c_str(), why.c_str());
  }
};

void PrintRun(const char* what, const ScanRun& r) {
  std::printf(
      "  %-30s cycle %8.3f s | lists %7.3f s | registration %7.3f s | device scan %8.3f s | "
      "after %7.3f s | heap peak %7.1f MiB | to scan %u, completed %d%s%s\n",
      what, r.cycle_ms / 1000, r.lists_ms / 1000, r.register_ms / 1000, r.scan_ms / 1000,
      r.after_ms / 1000, static_cast<double>(r.heap_peak) / (1 << 20), r.to_scan, r.completed,
      r.ok ? "" : "  FAILED: ", r.note.c_str());
  if (r.gap_median_ms > 0) {
    std::printf(
        "  %-30s between worker starts: median %.2f ms, 90%% %.2f ms, %.1f%% of 9 ms or more\n", "",
        r.gap_median_ms, r.gap_p90_ms, 100 * r.long_gap_share);
  }
}

void LoopbackPart(Table& t) {
  std::printf("== 254 answering loopback addresses, connector inventory, default cap (%u)\n",
              engine::kDefaultWorkerCap);
  ScanSetting s;
  const ScanRun cycle = RunEngineCycle(s);
  PrintRun("whole cycle (RunCycle)", cycle);
  const ScanRun scan = RunScanOnly(s);
  PrintRun("scan only, waiting on workers", scan);
  s.blind_waits = true;
  const ScanRun blind = RunScanOnly(s);
  PrintRun("scan only, plain 250/10 ms", blind);
  const NmapRun nmap = RunNmap("127.0.0.1-254", nullptr);
  if (nmap.available)
    std::printf("  %-30s %8.3f s, %d hosts up %s\n", "nmap -n -sn 127.0.0.1-254", nmap.ms / 1000,
                nmap.up, nmap.note.c_str());
  std::printf("\n");

  const double floor_s = s.devices * engine::kPassWaitMs / 1000.0;
  const std::string floor = "floor: 254 x 10 ms, 2 workers";
  t.Header();
  t.Row("default cycle: its device scan", cycle.scan_ms / 1000, floor, floor_s, 1.2);
  t.Row("default cycle: the whole cycle", cycle.cycle_ms / 1000, floor, floor_s, 1.2);
  t.Row("scan only, waiting on workers", scan.scan_ms / 1000, floor, floor_s, 0);
  t.Row("scan only, plain 250/10 ms waits", blind.scan_ms / 1000, floor, floor_s, 0);
  t.Row("scan only, waiting on workers", scan.scan_ms / 1000, "scan only, plain waits",
        blind.scan_ms / 1000, 0);
  if (nmap.ok) {
    t.Row("default cycle: the whole cycle", cycle.cycle_ms / 1000, "nmap -n -sn 127.0.0.1-254",
          nmap.ms / 1000, 0);
    t.Row("default cycle: its device scan", cycle.scan_ms / 1000, "nmap -n -sn 127.0.0.1-254",
          nmap.ms / 1000, 0);
  } else {
    t.Unavailable("nmap -n -sn 127.0.0.1-254",
                  nmap.available ? nmap.note : "reference unavailable: nmap not installed");
  }
  std::printf("\n");
}

// Two namespaces joined by a veth: the client's 198.18.2.0/24 goes to the
// sink, which drops everything for it before routing, so that nothing there
// ever answers (not even with an ICMP error) and nothing leaves either.
struct SilentNet {
  std::unique_ptr<testing::Netns> sink;
  std::unique_ptr<testing::Netns> client;
};

bool Step(testing::Netns& ns, const std::vector<std::string>& argv, std::string* why) {
  std::string out;
  if (ns.Exec(argv, &out) == 0) return true;
  *why = "'" + argv[0] + " " + argv[1] + " " + argv[2] + "' failed: " + out;
  return false;
}

bool MakeSilentNet(SilentNet* net, std::string* why) {
  net->sink = testing::Netns::Create("scans", why);
  if (!net->sink) return false;
  net->client = testing::Netns::Create("scanc", why);
  if (!net->client) return false;
  testing::Netns& sink = *net->sink;
  testing::Netns& client = *net->client;
  return Step(client,
              {"ip", "link", "add", "c0", "type", "veth", "peer", "name", "s0", "netns",
               sink.name()},
              why) &&
         Step(client, {"ip", "addr", "add", "198.18.3.1/30", "dev", "c0"}, why) &&
         Step(client, {"ip", "link", "set", "c0", "up"}, why) &&
         Step(sink, {"ip", "addr", "add", "198.18.3.2/30", "dev", "s0"}, why) &&
         Step(sink, {"ip", "link", "set", "s0", "up"}, why) &&
         Step(sink, {"nft", "add", "table", "ip", "sink"}, why) &&
         Step(sink,
              {"nft", "add", "chain", "ip", "sink", "pre",
               "{ type filter hook prerouting priority -300; policy accept; }"},
              why) &&
         Step(sink,
              {"nft", "add", "rule", "ip", "sink", "pre", "ip", "daddr", "198.18.2.0/24", "drop"},
              why) &&
         Step(client, {"ip", "route", "add", "198.18.2.0/24", "via", "198.18.3.2"}, why);
}

void NamespacePart(Table& t, const Options& o) {
  std::printf("== %d silent namespace addresses (198.18.2.1-%d), opt-in cap %u\n", o.ns_count,
              o.ns_count, o.ns_cap);
  std::string why;
  SilentNet net;
  if (!MakeSilentNet(&net, &why)) {
    std::printf("  skipped: no namespace here: %s\n\n", why.c_str());
    return;
  }
  testing::Netns* ns = net.client.get();
  const ScanRun capped = RunAddressScan(*ns, o.ns_count, o.ns_cap);
  PrintRun(("device scan, cap " + std::to_string(o.ns_cap)).c_str(), capped);
  const std::string range = "198.18.2.1-" + std::to_string(o.ns_count);
  const NmapRun nmap = RunNmap(range, ns);
  if (nmap.available)
    std::printf("  %-30s %8.3f s, %d hosts up %s\n", ("nmap -n -sn " + range).c_str(),
                nmap.ms / 1000, nmap.up, nmap.note.c_str());
  std::printf("\n");
  t.Header();
  // Each worker waits out one echo time-out; the cap runs that many at once,
  // and of them only "NonSyncConn" (at most 8) may be in their echo.
  auto rounds = [&](int at_once) { return (o.ns_count + at_once - 1) / at_once; };
  const int cap = static_cast<int>(o.ns_cap), unbound = cap < 8 ? cap : 8;
  const double echo_s = capped.echo_timeout_ms / 1000.0;
  t.Row("device scan, opt-in cap", capped.scan_ms / 1000,
        std::to_string(rounds(cap)) + " echo time-outs (the cap)", rounds(cap) * echo_s, 0);
  t.Row("device scan, opt-in cap", capped.scan_ms / 1000,
        std::to_string(rounds(unbound)) + " echo time-outs (unbound)", rounds(unbound) * echo_s, 0);
  if (nmap.ok) {
    t.Row("device scan, opt-in cap", capped.scan_ms / 1000, "nmap -n -sn (same namespace)",
          nmap.ms / 1000, 3.0);
  } else {
    t.Unavailable("nmap -n -sn " + range,
                  nmap.available ? nmap.note : "reference unavailable: nmap not installed");
  }
  std::printf("\n");
}

struct ScaleSeries {
  ScanRun empty;
  std::vector<ScanRun> runs;
};

// The fastest of o.repeat runs of s.
ScanRun Fastest(const Options& o, const ScanSetting& s) {
  ScanRun best;
  for (int i = 0; i < o.repeat; ++i) {
    ScanRun r = RunEngineCycle(s);
    PrintRun((std::to_string(s.devices) + " devices").c_str(), r);
    if (i == 0 || (r.ok && r.cycle_ms < best.cycle_ms)) best = r;
  }
  return best;
}

ScaleSeries RunSeries(const Options& o, int cycles) {
  ScaleSeries series;
  ScanSetting s;
  s.worker_cap = o.scale_cap;
  s.cycles = cycles;
  s.devices = 0;
  series.empty = Fastest(o, s);
  for (int n : o.sizes) {
    s.devices = n;
    series.runs.push_back(Fastest(o, s));
  }
  return series;
}

// Time and heap per device above the empty cycle's, against the first size.
void ScaleRows(Table& t, const Options& o, const ScaleSeries& series, const std::string& what) {
  auto ms_per = [&](size_t i) {
    return (series.runs[i].cycle_ms - series.empty.cycle_ms) / o.sizes[i];
  };
  auto kib_per = [&](size_t i) {
    return static_cast<double>(series.runs[i].heap_peak - series.empty.heap_peak) / 1024.0 /
           o.sizes[i];
  };
  const std::string base = std::to_string(o.sizes[0]) + " devices";
  for (size_t i = 1; i < series.runs.size(); ++i) {
    const std::string n = std::to_string(o.sizes[i]);
    t.Row(what + ": time/device, " + n, ms_per(i), base, ms_per(0), 1.5, "ms");
    t.Row(what + ": heap/device, " + n, kib_per(i), base, kib_per(0), 1.5, "K ");
  }
}

void ScalePart(Table& t, const Options& o) {
  if (o.sizes.empty()) return;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  if (!o.scale_dir.empty()) setenv("TMPDIR", o.scale_dir.c_str(), 1);
  std::printf("== How the cost grows: whole cycles, \"Worker_Cap\" %u, folders in %s\n",
              o.scale_cap, o.scale_dir.empty() ? "the temporary folder" : o.scale_dir.c_str());
  std::printf("-- a first cycle (every device new)\n");
  const ScaleSeries first = RunSeries(o, 1);
  std::printf("-- a second cycle (every device stored by the first)\n");
  const ScaleSeries second = RunSeries(o, 2);
  std::printf("-- the device scan alone, where its passes go\n");
  for (int n : o.sizes) {
    ScanSetting s;
    s.worker_cap = o.scale_cap;
    s.devices = n;
    PrintRun(("scan only, " + std::to_string(n) + " devices").c_str(), RunScanOnly(s));
  }
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  std::printf("\n");
  t.Header();
  ScaleRows(t, o, first, "first cycle");
  ScaleRows(t, o, second, "second cycle");
  std::printf("  (per device: above the empty cycle's, %.3f s and %.1f MiB)\n\n",
              first.empty.cycle_ms / 1000, static_cast<double>(first.empty.heap_peak) / (1 << 20));
}

int Main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  // Each line as it comes: the whole run takes minutes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Table t;
  if (o.loopback) LoopbackPart(t);
  if (o.netns) NamespacePart(t, o);
  ScalePart(t, o);
  std::printf("targets: %s\n", t.all_met ? "all met" : "NOT ALL MET");
  return t.all_met ? 0 : 1;
}

}  // namespace
}  // namespace vtx::bench

int main(int argc, char** argv) {
  return vtx::bench::Main(argc, argv);
}
