/*
 * Turns parsed statistics into an SVG line chart and writes it to a file. StatisticsSvg picks the
 * columns to draw, gives each usable record an x value (minutes, or the record number), sorts by
 * it and fixes the ranges, then emits axes, series and legend as text. The helpers convert packed
 * times to minutes and back and choose round axis steps. WriteStatsPlot reads the input, has the
 * chart drawn and replaces the output file.
 */
#include "tools/vtx-db/stats_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/model/ansi_utf8.h"
#include "platform/files/regular_file.h"
#include "tools/vtx-db/report_escape.h"
#include "tools/vtx-db/stats_reader.h"

namespace vtx::tools {
namespace {

using engine::StatisticsContents;
using engine::StatisticsHeader;

// The drawing: a plot area inside the image, the legend to its right.
constexpr double kWidth = 960, kHeight = 480;
// In SVG y grows downwards, so kTop is the smaller number and counts rise from kBottom towards
// kTop.
constexpr double kLeft = 70, kRight = 790, kTop = 56, kBottom = 400;
// Also the length of kColours: a series takes the colour at its own position, so no more series
// than colours may be drawn.
constexpr size_t kMaxSeries = 8;
constexpr size_t kMaxMarkers = 400;
const char* const kColours[kMaxSeries] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                          "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};

std::string Num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// Minutes since day 0 of a packed time; false for 0 and for a minute
// outside the day.
bool PackedMinutes(uint32_t packed, double* minutes) {
  if (packed == 0 || (packed & 0xFFF) > 1440) return false;
  // Bits 12 to 30 hold the day and bit 31 its sign, which does not apply to the minute in the low
  // 12 bits: day -2, minute 30 gives -2 * 1440 + 30 = -2850.
  const double days = static_cast<double>((packed >> 12) & 0x7FFFF);
  *minutes = ((packed & 0x80000000u) ? -days : days) * 1440 + (packed & 0xFFF);
  return true;
}

// The packed time of a whole minute (for the axis labels).
uint32_t ToPacked(double minutes) {
  const double m = std::floor(minutes);
  // Rounds down rather than towards zero, to undo PackedMinutes: -2850 / 1440 is about -1.98 and
  // gives day -2, leaving minute 30. Truncation would give day -1 and a negative minute.
  double days = std::floor(m / 1440);
  const auto minute = static_cast<uint32_t>(m - days * 1440);
  uint32_t sign = 0;
  if (days < 0) {
    sign = 0x80000000u;
    days = -days;
  }
  return sign | (static_cast<uint32_t>(days) & 0x7FFFF) << 12 | minute;
}

// 1, 2 or 5 times a power of ten, near range / 5; at least 1.
double CountStep(double range) {
  // For a range of 130, raw is 26, p is 10 and f is 2.6, so the step is 50. As raw is at least 1,
  // p and the step are whole numbers, and so are the labels.
  const double raw = std::max(range / 5, 1.0);
  const double p = std::pow(10, std::floor(std::log10(raw)));
  const double f = raw / p;
  return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * p;
}

// A step of whole minutes, hours, days or weeks giving at most 7 ticks.
double TimeStep(double range) {
  const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 180, 360, 720, 1440, 2880, 10080, 20160};
  for (double s : steps) {
    // A range of 1500 minutes is too wide for a step of 180 (8.3 steps) and takes 360 (4.2 steps).
    if (range / s <= 7) return s;
  }
  // Past seven steps of 20160 the step is a number of whole weeks: 200000 minutes need 2.83 weeks
  // a step, rounded up to 3, so 30240.
  return std::ceil(range / 7 / 10080) * 10080;
}

struct Point {
  double x, y;
};

}  // namespace

std::string StatisticsSvg(const StatisticsContents& s) {
  const StatisticsHeader& h = s.header;
  const bool timed = h.columns > 0 && IsTimeColumn(h, 0);
  std::vector<size_t> columns;
  for (size_t c = timed ? 1 : 0; c < h.columns && columns.size() < kMaxSeries; ++c) {
    columns.push_back(c);
  }
  // With a time column and 12 columns in all, 8 are drawn and 3 are left out.
  const size_t left_out = h.columns - (timed ? 1 : 0) - columns.size();

  // The points of each series, in the order of x.
  std::vector<double> xs;
  // rows[i] is the record that xs[i] came from. Skipped records leave gaps, so a position in xs is
  // not a record number.
  std::vector<uint64_t> rows;
  for (uint64_t r = 0; r < s.record_count; ++r) {
    double x = static_cast<double>(r + 1);
    if (timed && !PackedMinutes(static_cast<uint32_t>(s.values[r * h.columns]), &x)) continue;
    xs.push_back(x);
    rows.push_back(r);
  }
  // Holds positions in xs and rows; sorting these instead of the data keeps the two in step. The
  // sort is stable, so records with equal times stay in file order.
  std::vector<size_t> order(xs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return xs[a] < xs[b]; });

  double xmin = xs.empty() ? 0 : *std::min_element(xs.begin(), xs.end());
  double xmax = xs.empty() ? 1 : *std::max_element(xs.begin(), xs.end());
  // Room on both sides: an hour (or a record) around a single time, else a
  // twentieth of the span.
  const double span = xmax - xmin;
  // The pad is above zero even for a single record, which keeps xmax above xmin; px divides by
  // their difference.
  const double pad = span == 0 ? (timed ? 30 : 1) : span / 20;
  xmin -= pad;
  xmax += pad;
  double vmax = 0;
  for (uint64_t r : rows) {
    for (size_t c : columns)
      vmax = std::max(vmax, static_cast<double>(s.values[r * h.columns + c]));
  }
  // A highest value of 42 gives a step of 10 and, from 44.1 rounded up to a whole step, a ymax of
  // 50. When there is nothing above 0 both are 1, so py does not divide by zero.
  const double ystep = CountStep(vmax);
  // Some room above the highest point, so that it does not touch the frame.
  const double ymax = std::max(ystep, std::ceil(vmax * 1.05 / ystep) * ystep);
  auto px = [&](double x) { return kLeft + (x - xmin) / (xmax - xmin) * (kRight - kLeft); };
  auto py = [&](double y) { return kBottom - y / ymax * (kBottom - kTop); };

  // Escaped once here, then used as it is in both the title element and the caption.
  const std::string title =
      HtmlEscape(h.title.empty() ? "Statistics" : engine::AnsiToUtf8(h.title));
  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" +
         Num(kHeight) + "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(kHeight) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<title>" + title + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  std::string caption = title + " \xE2\x80\x94 " + std::to_string(rows.size()) + " records";
  if (timed && !rows.empty()) {
    caption += ", " + ShortPackedTime(ToPacked(xs[order.front()])) + " to " +
               ShortPackedTime(ToPacked(xs[order.back()]));
  }
  svg += "<text x=\"" + Num(kWidth / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" +
         caption + "</text>\n";

  // The count axis: grid lines and labels.
  svg += "<g stroke=\"#dddddd\">\n";
  // ymax is a multiple of ystep; the half step of slack keeps its line even when the sum is
  // rounded.
  for (double y = 0; y <= ymax + ystep / 2; y += ystep) {
    svg += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(py(y)) + "\" x2=\"" + Num(kRight) +
           "\" y2=\"" + Num(py(y)) + "\"/>\n";
  }
  svg += "</g>\n<g text-anchor=\"end\">\n";
  for (double y = 0; y <= ymax + ystep / 2; y += ystep) {
    svg += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(py(y) + 4) + "\">" +
           std::to_string(static_cast<uint64_t>(y)) + "</text>\n";
  }
  svg += "</g>\n";
  svg += "<text transform=\"translate(18 " + Num((kTop + kBottom) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">count</text>\n";

  // The time (or record) axis: ticks on whole steps, dates and times below.
  const double xstep = timed ? TimeStep(xmax - xmin) : CountStep(xmax - xmin);
  svg += "<g text-anchor=\"middle\">\n";
  // Starts at the first multiple of the step inside the range, so that a step of 1440, for
  // example, puts the ticks at midnight.
  for (double x = std::ceil(xmin / xstep) * xstep; x <= xmax; x += xstep) {
    svg += "<line x1=\"" + Num(px(x)) + "\" y1=\"" + Num(kBottom) + "\" x2=\"" + Num(px(x)) +
           "\" y2=\"" + Num(kBottom + 5) + "\" stroke=\"#333333\"/>\n";
    if (timed) {
      const std::string when = ShortPackedTime(ToPacked(x));
      svg += "<text x=\"" + Num(px(x)) + "\" y=\"" + Num(kBottom + 18) + "\">" +
             HtmlEscape(when.substr(0, 10)) + "</text>\n";
      // From a step of one day up the time of day is left out. The length check is needed because
      // substr(11) throws on a shorter text, such as the "-" for 0.
      if (xstep < 1440 && when.size() > 11) {
        svg += "<text x=\"" + Num(px(x)) + "\" y=\"" + Num(kBottom + 32) + "\">" +
               HtmlEscape(when.substr(11)) + "</text>\n";
      }
    } else {
      svg += "<text x=\"" + Num(px(x)) + "\" y=\"" + Num(kBottom + 18) + "\">" +
             std::to_string(static_cast<int64_t>(x)) + "</text>\n";
    }
  }
  svg += "</g>\n";
  svg += "<text x=\"" + Num((kLeft + kRight) / 2) + "\" y=\"" + Num(kBottom + 56) +
         "\" text-anchor=\"middle\">" + (timed ? "time of the cycle" : "record") + "</text>\n";
  svg += "<path d=\"M" + Num(kLeft) + " " + Num(kTop) + " V" + Num(kBottom) + " H" + Num(kRight) +
         "\" fill=\"none\" stroke=\"#333333\"/>\n";

  // The series and the legend.
  for (size_t i = 0; i < columns.size(); ++i) {
    const size_t c = columns[i];
    std::vector<Point> points;
    for (size_t k : order) {
      points.push_back({px(xs[k]), py(static_cast<double>(s.values[rows[k] * h.columns + c]))});
    }
    std::string d;
    for (const Point& p : points) d += (d.empty() ? "" : " ") + Num(p.x) + "," + Num(p.y);
    svg += "<g stroke=\"" + std::string(kColours[i]) + "\" fill=\"" + kColours[i] + "\">\n";
    // A single point makes no line; its circle below is then the only mark.
    if (points.size() > 1) {
      svg += "<polyline fill=\"none\" stroke-width=\"2\" points=\"" + d + "\"/>\n";
    }
    // Beyond kMaxMarkers points the line stands alone, which also bounds the number of circles in
    // the image.
    if (points.size() <= kMaxMarkers) {
      for (const Point& p : points) {
        svg += "<circle cx=\"" + Num(p.x) + "\" cy=\"" + Num(p.y) + "\" r=\"3\"/>\n";
      }
    }
    svg += "</g>\n";
    // Legend entries are 22 units apart: the first at 66, the eighth at 220.
    const double ly = kTop + 10 + 22 * static_cast<double>(i);
    svg += "<line x1=\"" + Num(kRight + 20) + "\" y1=\"" + Num(ly) + "\" x2=\"" + Num(kRight + 44) +
           "\" y2=\"" + Num(ly) + "\" stroke=\"" + kColours[i] + "\" stroke-width=\"2\"/>\n";
    svg += "<text x=\"" + Num(kRight + 50) + "\" y=\"" + Num(ly + 4) + "\">" +
           HtmlEscape(ColumnLabel(h, c)) + "</text>\n";
  }
  if (left_out > 0) {
    // Takes the legend slot after the last drawn series.
    svg += "<text x=\"" + Num(kRight + 20) + "\" y=\"" +
           Num(kTop + 14 + 22 * static_cast<double>(columns.size())) + "\">+" +
           std::to_string(left_out) + " not drawn</text>\n";
  }
  if (rows.empty()) {
    svg += "<text x=\"" + Num((kLeft + kRight) / 2) + "\" y=\"" + Num((kTop + kBottom) / 2) +
           "\" text-anchor=\"middle\" fill=\"#888888\">no records</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

int WriteStatsPlot(const std::string& in_path, const std::string& out_path, std::string* error) {
  StatisticsContents s;
  std::string problem;
  const int rc = ReadStatistics(in_path, &s, &problem);
  // Only -1 leaves nothing to draw. With -2 the whole records are in s, so the image is written
  // first and the problem, kept apart from *error until then, is reported at the end.
  if (rc == -1) {
    *error = problem;
    return -1;
  }
  platform::FileReplacement out;
  if (out.Prepare(out_path, StatisticsSvg(s), 0644, error) < 0 || out.Commit(error) < 0) {
    return -1;
  }
  if (rc < 0) {
    *error = problem + "; the image shows the whole records";
    return -1;
  }
  return 0;
}

}  // namespace vtx::tools
