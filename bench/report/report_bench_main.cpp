// vtx-bench-report: the web report of a large network, written and opened.
//
// For each size (1 000, 10 000 and 50 000 loopback devices by default) two
// whole engine cycles run in this process over the devices of one pc list,
// each inventoried by the connector from a file (the scan benchmark's
// fixture, "Worker_Cap" 16, folders on /dev/shm); the second finds every
// device the first stored.  Then:
//   - `vtx-db report DB --stats DB.zs3 --out DIR`: its wall time and the
//     size of index.html;
//   - headless Chromium (under `unshare -n`, no host name resolved) opening
//     index.html: with --screenshot, the wall time from its start until the
//     page was loaded, its script had drawn the table and it was painted
//     and saved ("open"), and that time less Chromium's own on an empty
//     page ("page");
//   - the same page again, driven over the DevTools pipe: that the table
//     was drawn (the first 100 rows), the page's own time from navigation
//     to the end of its load event ("load"), and how long, in the page, a
//     keystroke in the filter, a click on the Address heading and the first
//     device page (which parses the histories) take.
// Target: the report opens in a few seconds, taken as 5 s for "open".
//
//   vtx-bench-report [--sizes N,N,...] [--dir DIR] [--save DIR]
//
// --dir: where the cycles' folders go (default /dev/shm, "" for the
// temporary folder); --save: a copy of each size's database, statistics
// and report is kept in DIR/N (for looking at the page, or timing it again).
//
// Exit status: 0 every target met, 1 one missed, 2 it could not run.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/scan_bench.h"
#include "bench/scan_bench_fixture.h"
#include "common/keepalive.h"
#include "engine/cycle/scanning_engine.h"
#include "platform/registry/registry.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::bench {
namespace {

constexpr double kTargetSeconds = 5.0;
constexpr int kPageRows = 100;  // the page's rows a page

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Row {
  int devices = 0;
  double cycles_s = 0, report_s = 0, open_s = 0, page_s = 0;
  double load_ms = 0, filter_ms = 0, sort_ms = 0, device_ms = 0;
  double mb = 0;
  std::string note;  // why a figure is missing
};

// A screenshot of the page at url, the way a reader first sees it.
testing::ChromiumRun Screenshot(const std::string& url, const std::string& png) {
  return testing::RunHeadlessChromium({"--screenshot=" + png, "--window-size=1200,800"}, url, 120);
}

// Chromium's wall time for a screenshot of nothing: what every run costs.
double BrowserStart(const std::string& dir) {
  const std::string page = dir + "/empty.html";
  testing::WriteFile(page, "<!DOCTYPE html><title>empty</title>\n");
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const testing::ChromiumRun run = Screenshot(testing::FileUrl(page), dir + "/empty.png");
    if (run.exit_status == 0) best = std::min(best, run.seconds);
  }
  return best;
}

Row Measure(int devices, double start_s, const std::string& save) {
  Row row;
  row.devices = devices;
  ScanSetting s;
  s.devices = devices;
  s.worker_cap = 16;
  ScanFixture fx(s);
  if (!fx.ok()) {
    row.note = fx.why();
    return row;
  }
  std::string db_dir;
  {
    platform::Registry reg;
    if (reg.OpenKeyReadOnly(common::kServiceKey)) db_dir = reg.ReadString("DatabaseDir");
  }
  const Clock::time_point cycles = Clock::now();
  for (int i = 0; i < 2; ++i) std::make_unique<engine::ScanningEngine>()->RunCycle();
  row.cycles_s = SecondsSince(cycles);

  const std::string db = db_dir + "bench.zdb", out = db_dir + "report";
  const Clock::time_point report = Clock::now();
  const testing::ProgramResult r = testing::RunProgram(
      testing::ProgramPath("vtx-db"), {"report", db, "--stats", db_dir + "bench.zs3", "--out", out},
      {}, "", 900);
  row.report_s = SecondsSince(report);
  if (r.exit_status != 0) {
    row.note = "vtx-db report: " + r.err.substr(0, 200);
    return row;
  }
  struct stat st {};
  if (::stat((out + "/index.html").c_str(), &st) == 0) row.mb = st.st_size / 1e6;

  if (!save.empty()) {
    const std::string to = save + "/" + std::to_string(devices);
    std::error_code ec;
    std::filesystem::create_directories(to, ec);
    for (const char* name : {"bench.zdb", "bench.zs3", "report/index.html"}) {
      std::filesystem::copy_file(db_dir + name,
                                 to + "/" + std::filesystem::path(name).filename().string(),
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
  }
  const std::string url = testing::FileUrl(out + "/index.html");
  const testing::ChromiumRun shot = Screenshot(url, db_dir + "report.png");
  row.open_s = shot.seconds;
  row.page_s = shot.seconds - start_s;
  if (shot.exit_status != 0 || shot.timed_out) {
    row.note = "the screenshot failed";
    return row;
  }
  // Each step's figures, measured in the page with performance.now().
  const std::vector<std::string> steps = {
      R"(JSON.stringify({ load: performance.getEntriesByType('navigation')[0].loadEventEnd,
                         rows: document.querySelectorAll('#devices tr').length - 1,
                         route: document.getElementById('view').dataset.route }))",
      R"((() => { const input = document.querySelector('#view input');
                 const t0 = performance.now();
                 input.value = '127.0.1';
                 input.dispatchEvent(new Event('input'));
                 const t1 = performance.now();
                 input.value = '';
                 input.dispatchEvent(new Event('input'));
                 const t2 = performance.now();
                 document.querySelectorAll('#devices th')[3].click();
                 return JSON.stringify({ filter: t1 - t0, sort: performance.now() - t2 }); })())",
      R"((async () => { const shown = new Promise(done =>
                         addEventListener('hashchange', () => done(performance.now()), { once: true }));
                       const t0 = performance.now();
                       location.hash = '#device/' + document.querySelector('#devices a')
                         .getAttribute('href').slice(8);
                       const t1 = await shown;
                       return JSON.stringify({ device: t1 - t0,
                                               history: !!document.getElementById('history') }); })())"};
  const testing::ChromiumRun run = testing::RunHeadlessChromium({}, url, 300, steps);
  if (run.values.size() != steps.size()) {
    row.note = "the page could not be driven: " + run.script_error.substr(0, 200);
    return row;
  }
  const nlohmann::json opened = nlohmann::json::parse(run.values[0], nullptr, false);
  const nlohmann::json acted = nlohmann::json::parse(run.values[1], nullptr, false);
  const nlohmann::json device = nlohmann::json::parse(run.values[2], nullptr, false);
  if (!opened.is_object() || !acted.is_object() || !device.is_object()) {
    row.note = "the page's figures could not be read";
    return row;
  }
  row.load_ms = opened.value("load", 0.0);
  row.filter_ms = acted.value("filter", 0.0);
  row.sort_ms = acted.value("sort", 0.0);
  row.device_ms = device.value("device", 0.0);
  const int rows = opened.value("rows", 0);
  if (opened.value("route", "") != "devices" || rows != std::min(devices, kPageRows)) {
    row.note = "the table was not drawn (" + std::to_string(rows) + " rows)";
  } else if (!device.value("history", false)) {
    row.note = "the device page has no history";
  }
  return row;
}

}  // namespace
}  // namespace vtx::bench

int main(int argc, char** argv) {
  using namespace vtx::bench;
  std::vector<int> sizes{1000, 10000, 50000};
  std::string dir = "/dev/shm", save;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--sizes") && more) {
      sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::atoi(n.c_str()));
    } else if (!std::strcmp(argv[i], "--dir") && more) {
      dir = argv[++i];
    } else if (!std::strcmp(argv[i], "--save") && more) {
      save = argv[++i];
    } else {
      std::fprintf(stderr, "usage: vtx-bench-report [--sizes N,N,...] [--dir DIR] [--save DIR]\n");
      return 2;
    }
  }
  if (const std::string why = vtx::testing::HeadlessChromiumMissing(); !why.empty()) {
    std::fprintf(stderr, "vtx-bench-report: %s\n", why.c_str());
    return 2;
  }
  // The cycles' folders (state, database, inventory) go where TMPDIR says.
  if (!dir.empty()) setenv("TMPDIR", dir.c_str(), 1);
  vtx::testing::TempDir scratch;
  const double start_s = BrowserStart(scratch.path());
  std::printf("== The web report: two whole cycles, vtx-db report, headless Chromium\n");
  std::printf("Chromium's own start (a screenshot of an empty page): %.2f s\n\n", start_s);
  std::printf("%8s %9s %9s %9s %7s %7s %8s %9s %8s %9s %7s  %s\n", "devices", "cycles s",
              "report s", "index MB", "open s", "page s", "load ms", "filter ms", "sort ms",
              "device ms", "target", "met");
  bool all_met = true;
  for (const int n : sizes) {
    const Row row = Measure(n, start_s, save);
    const bool met = row.note.empty() && row.open_s <= kTargetSeconds;
    all_met = all_met && met;
    std::printf("%8d %9.1f %9.2f %9.1f %7.2f %7.2f %8.0f %9.0f %8.0f %9.0f %6.0fs  %s%s%s\n",
                row.devices, row.cycles_s, row.report_s, row.mb, row.open_s, row.page_s,
                row.load_ms, row.filter_ms, row.sort_ms, row.device_ms, kTargetSeconds,
                met ? "yes" : "NO", row.note.empty() ? "" : ": ", row.note.c_str());
    std::fflush(stdout);
  }
  std::printf(
      "\nopen s: the --screenshot run, from Chromium's start until the page with its table\n"
      "drawn was painted and saved; page s: less Chromium's own start.  In the page: load ms\n"
      "from navigation to the end of the load event, filter ms one keystroke, sort ms a click\n"
      "on a heading, device ms the first device page (the histories parsed).\n"
      "Target: %.0f s for open s.\n",
      kTargetSeconds);
  return all_met ? 0 : 1;
}
