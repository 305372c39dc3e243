// vtx-bench-snmp: the connector's SNMP work against net-snmp's own tools.
//
// In a namespace of its own (root), 50 snmpd agents at 127.0.0.2-51, v2c,
// Windows 2000, Windows server, Windows desktop and Linux answers, some
// Windows 2000 ones with an explorer.exe process.  Timed, each the median of
// --repeat runs:
//   - the connector alone: every device's BuildWMIBlock and explorer.exe
//     query through the engine's binding, as a worker asks (library loaded
//     per device, EndWmi after), one after another, the engine's default
//     two at a time and all at once; and with the library kept loaded;
//   - a whole engine cycle, vtx-engine run inside the namespace, its
//     folders on a tmpfs;
//   - the reference: snmpget of the same five objects and snmpbulkwalk of
//     hrSWRunName, a device after another, each a process; and what
//     starting those processes costs by itself (snmpget without an object
//     stops after its set-up, before a socket).
// Target: the connector's per-device work, one device after another, is
// not slower than the two tools run one after another.
//
//   vtx-bench-snmp [--agents N] [--repeat N] [--cycle-dir DIR]
//
// --cycle-dir: where the cycles' state and database folders go (default
// /dev/shm; "" for the temporary folder, on disk).
//
// Exit status: 0 the target met (or skipped: no namespace, no snmpd),
// 1 missed, 2 a run failed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/snmp/exit_cleanup.h"
#include "bench/snmp/snmp_bench.h"
#include "engine/scan/device_scan.h"

namespace vtx::bench {
namespace {

struct Options {
  int agents = 50;
  int repeat = 5;
  // Where the cycles keep their state and database folders: on a tmpfs
  // their flushes cost nothing, so that the figure is the engine's own
  // work, not the wait for a disk that other work shares.
  std::string cycle_dir = "/dev/shm";
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--agents")) {
      o.agents = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--repeat")) {
      o.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--cycle-dir")) {
      o.cycle_dir = argv[++i];
    }
  }
  return o;
}

void PrintRun(const char* what, const Timing& t) {
  const auto [low, high] = std::minmax_element(t.ms.begin(), t.ms.end());
  if (t.ms.empty()) {
    std::printf("  %-52s FAILED: %s\n", what, t.note.c_str());
    return;
  }
  std::printf("  %-52s median %9.1f ms (%.1f to %.1f, %zu runs)%s%s\n", what, t.Median(), *low,
              *high, t.ms.size(), t.ok ? "" : "  FAILED: ", t.note.c_str());
}

class Table {
 public:
  explicit Table(int devices) : devices_(devices) {}
  void Header() const {
    std::printf("%-44s %9s %8s  %-40s %9s %8s %7s  %-8s\n", "ours", "ms", "ms/dev", "reference",
                "ms", "ms/dev", "ratio", "target");
  }
  // limit <= 0: a figure without a target.
  void Row(const std::string& ours, const Timing& o, const std::string& reference, const Timing& r,
           double limit) {
    if (!o.ok || !r.ok) {
      std::printf("%-44s %s\n", ours.c_str(), "not measured: a run failed");
      failed_ = true;
      return;
    }
    Print(ours, o.Median(), reference, r.Median(), limit);
  }
  void Print(const std::string& ours, double o, const std::string& reference, double r,
             double limit) {
    const double ratio = r > 0 ? o / r : 0;
    std::string target = "-";
    if (limit > 0) {
      char text[32];
      std::snprintf(text, sizeof text, "<= %.2fx", limit);
      const bool met = ratio <= limit;
      target = std::string(text) + (met ? " met" : " NOT MET");
      met_ = met_ && met;
    }
    std::printf("%-44s %9.1f %8.2f  %-40s %9.1f %8.2f %6.2fx  %s\n", ours.c_str(), o, o / devices_,
                reference.c_str(), r, r / devices_, ratio, target.c_str());
  }
  int ExitStatus() const { return failed_ ? 2 : met_ ? 0 : 1; }

 private:
  int devices_;
  bool met_ = true;
  bool failed_ = false;
};

int Run(const Options& o) {
  ExitCleanup cleanup;
  std::string why;
  bool skipped = false;
  std::unique_ptr<SnmpFleet> fleet = SnmpFleet::Start(o.agents, cleanup, &why, &skipped);
  if (!fleet) {
    std::printf("%s: %s\n", skipped ? "skipped" : "failed", why.c_str());
    return skipped ? 0 : 2;
  }
  const int n = static_cast<int>(fleet->devices().size());
  std::printf("== %s, namespace %s; medians of %d runs\n", fleet->Describe().c_str(),
              fleet->ns().name().c_str(), o.repeat);

  const int cap = static_cast<int>(engine::kDefaultWorkerCap);
  const Timing reference = RunReference(*fleet, o.repeat);
  const Timing startup = RunToolStartup(*fleet, 2 * n, o.repeat);
  const Timing worker = RunConnector(*fleet, 1, true, o.repeat);
  const Timing kept = RunConnector(*fleet, 1, false, o.repeat);
  const Timing capped = RunConnector(*fleet, cap, true, o.repeat);
  const Timing all = RunConnector(*fleet, n, true, o.repeat);
  const Timing cycle = RunCycles(*fleet, cleanup, o.repeat, o.cycle_dir);

  const std::string per_device = "snmpget + snmpbulkwalk, one by one";
  const std::string capped_name =
      "connector as workers, " + std::to_string(cap) + " at a time (default)";
  const std::string all_name = "connector as workers, " + std::to_string(n) + " at once";
  const std::string startup_name = std::to_string(2 * n) + " x snmpget without an object";
  PrintRun(per_device.c_str(), reference);
  PrintRun(startup_name.c_str(), startup);
  PrintRun("connector as a worker, one by one", worker);
  PrintRun("connector, library kept loaded, one by one", kept);
  PrintRun(capped_name.c_str(), capped);
  PrintRun(all_name.c_str(), all);
  const std::string cycle_name = "whole engine cycle, folders in " +
                                 (o.cycle_dir.empty() ? "the temporary folder" : o.cycle_dir);
  PrintRun(cycle_name.c_str(), cycle);
  std::printf("\n");

  Table t(n);
  t.Header();
  t.Row("connector as a worker, one by one", worker, per_device, reference, 1.0);
  t.Row("connector, library kept loaded, one by one", kept, per_device, reference, 0);
  t.Row(capped_name, capped, per_device, reference, 0);
  t.Row(all_name, all, per_device, reference, 0);
  t.Row("whole engine cycle", cycle, per_device, reference, 0);
  if (reference.ok && startup.ok && worker.ok && reference.Median() > startup.Median()) {
    t.Print("connector as a worker, one by one", worker.Median(),
            "the same, less its " + std::to_string(2 * n) + " start-ups",
            reference.Median() - startup.Median(), 0);
  }
  std::string share = "an unknown share";
  if (reference.ok && startup.ok && reference.Median() > 0)
    share = std::to_string(static_cast<int>(100 * startup.Median() / reference.Median())) + "%";
  std::printf(
      "\nWhat is compared: the reference starts two processes a device; starting them\n"
      "with net-snmp's set-up, before any socket, is %s of its time\n"
      "(%s).  That is part of its cost, and the\n"
      "reason to compare: the connector runs inside the engine's process.\n"
      "\"As a worker\" loads the library and ends with EndWmi at every device, as a\n"
      "scan worker does.  The whole cycle adds the engine's start, the registration\n"
      "echoes, the workers' 10 ms passes and the database.\n",
      share.c_str(), startup_name.c_str());
  const int status = t.ExitStatus();
  std::printf("target (ours as a worker, one by one, <= the tools one by one): %s\n",
              status == 0   ? "met"
              : status == 1 ? "NOT MET"
                            : "not measured");
  return status;
}

}  // namespace
}  // namespace vtx::bench

int main(int argc, char** argv) {
  return vtx::bench::Run(vtx::bench::Parse(argc, argv));
}
