// vtx-db: shows what a database file holds (file header, sections, block
// chains, records) or what a statistics file holds, without writing to it.
#include <exception>
#include <iostream>
#include <new>

#include "engine/database/zdb_database.h"
#include "platform/registry/registry.h"
#include "tools/vtx-db/db_args.h"
#include "tools/vtx-db/db_info.h"
#include "tools/vtx-db/db_records.h"
#include "tools/vtx-db/db_summary.h"
#include "tools/vtx-db/devices_view.h"
#include "tools/vtx-db/domains_view.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/events_view.h"
#include "tools/vtx-db/history_view.h"
#include "tools/vtx-db/info_blocks.h"
#include "tools/vtx-db/monitors_view.h"
#include "tools/vtx-db/report_command.h"
#include "tools/vtx-db/stats_plot.h"
#include "tools/vtx-db/stats_view.h"
#include "tools/vtx-db/usage_view.h"

namespace {

int Run(int argc, char** argv) {
  using namespace vtx::tools;
  // The database's cache reads its sizes from the registry; this program
  // must not create the key, or the hive, when they are missing.
  vtx::platform::ForbidRegistryWrites();
  DbArgs args;
  std::string error;
  if (!ParseDbArgs(argc, argv, &args, &error)) {
    std::cerr << "vtx-db: " << error << "\n" << DbUsage();
    return 2;
  }
  if (args.help) {
    std::cout << DbUsage();
    return 0;
  }
  // A statistics file is no database: it is read on its own.
  if (args.verb == "stats" || args.verb == "plot") {
    const StatsFormat format = args.json  ? StatsFormat::kJson
                               : args.csv ? StatsFormat::kCsv
                                          : StatsFormat::kText;
    const int rc = args.verb == "stats"
                       ? PrintStats(args.positional[0], format, std::cout, &error)
                       : WriteStatsPlot(args.positional[0], args.positional[1], &error);
    std::cout.flush();
    if (rc < 0) std::cerr << "vtx-db: " << error << "\n";
    return rc < 0 ? 1 : 0;
  }
  vtx::engine::ZDB_DataBaseEngine db;
  DbSummary summary;
  if (OpenForInspection(&db, args.positional[0], &error) < 0 ||
      Summarize(&db, &summary, &error) < 0) {
    std::cerr << "vtx-db: " << error << "\n";
    return 1;
  }
  int rc = 0;
  if (args.verb == "info") {
    args.json ? PrintInfoJson(summary, std::cout) : PrintInfoText(summary, std::cout);
    // A broken chain is shown in the listing; the exit status tells scripts.
    for (const SectionSummary& s : summary.sections) {
      if (s.chain_problem.empty()) continue;
      error = "section " + std::to_string(s.index) + ": chain broken: " + s.chain_problem;
      rc = -1;
      break;
    }
  } else if (args.verb == "engine") {
    rc = PrintEngineHeader(&db, args.json, std::cout, &error);
  } else if (args.verb == "info-blocks") {
    rc = PrintInfoBlocks(&db, args.json, std::cout, &error);
  } else if (args.verb == "devices" || args.verb == "users") {
    rc = PrintDevices(&db, summary, args.verb == "users", args.json, std::cout, &error);
  } else if (args.verb == "domains") {
    rc = PrintDomains(&db, summary, args.json, std::cout, &error);
  } else if (args.verb == "monitors") {
    rc = PrintMonitors(&db, summary, args.json, std::cout, &error);
  } else if (args.verb == "events") {
    rc = PrintEvents(&db, summary, args.json, std::cout, &error);
  } else if (args.verb == "history") {
    rc = PrintHistory(&db, summary, args.positional[1], args.json, std::cout, &error);
  } else if (args.verb == "report") {
    rc = WriteReport(&db, summary, args.stats, args.out, &error);
  } else if (args.verb == "usage") {
    rc = PrintUsage(&db, summary, args.positional[1], args.json, std::cout, &error);
  } else {
    rc = PrintRecords(&db, summary, args.positional[1], args.json, std::cout, &error);
  }
  db.CloseDatabase(true, true, 0);
  if (rc < 0) {
    std::cerr << "vtx-db: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The last resort: whatever escapes ends in a message, never an abort.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "vtx-db: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "vtx-db: " << e.what() << "\n";
  }
  return 1;
}
