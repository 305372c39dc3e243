/*
 * Builds the report in three steps: collect the data, draw the optional chart, write the page.
 * Problems that still leave something to show travel in the list data["problems"], which reaches
 * both the page and the returned error. Failures that leave nothing to show return before the
 * folder is opened.
 */
#include "tools/vtx-db/report_command.h"

#include <nlohmann/json.hpp>

#include "tools/vtx-db/report_data.h"
#include "tools/vtx-db/report_output.h"
#include "tools/vtx-db/report_page.h"
#include "tools/vtx-db/stats_plot.h"
#include "tools/vtx-db/stats_reader.h"

namespace vtx::tools {

int WriteReport(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                const std::string& stats_path, const std::string& out_dir, std::string* error) {
  nlohmann::ordered_json data;
  if (CollectReportData(db, summary, &data, error) < 0) return -1;
  std::string svg;
  if (!stats_path.empty()) {
    engine::StatisticsContents stats;
    std::string problem;
    const int rc = ReadStatistics(stats_path, &stats, &problem);
    // Only -1 gives up the report. Any other negative result still leaves records to draw, so the
    // chart is made and the problem is noted.
    if (rc == -1) {
      *error = problem;
      return -1;
    }
    // Has to happen before ReportPage is given the data, or the page would not mention the
    // shortened chart.
    if (rc < 0) data["problems"].push_back(problem + "; the chart shows the whole records");
    svg = StatisticsSvg(stats);
  }
  // Opened only now, so that unreadable devices or statistics leave the output folder untouched.
  ReportDir dir;
  if (dir.Open(out_dir, error) < 0 ||
      dir.Write("index.html", ReportPage(data, svg, NewNonce()), error) < 0) {
    return -1;
  }
  // The page is already written at this point; the -1 makes the program print the problems and
  // exit with 1, though index.html is there to be read.
  if (!data["problems"].empty()) {
    *error = "the report shows what could be read: ";
    bool first = true;
    // Joins the problems with "; ": "users: A" and "events: B" become "users: A; events: B" after
    // the opening words.
    for (const auto& p : data["problems"]) {
      *error += (first ? "" : "; ") + p.get<std::string>();
      first = false;
    }
    return -1;
  }
  return 0;
}

}  // namespace vtx::tools
