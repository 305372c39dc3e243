// vtx-db plot: a statistics file (".zs3") drawn as an SVG image - every
// value column over time (the engine's file: devices and users), with date
// and count axes and a legend.  The image is plain SVG text that refers to
// nothing outside itself; every text from the file is escaped.
#pragma once

#include <string>

#include "engine/maintenance/statistics_format.h"

namespace vtx::tools {

// The SVG document for the file's contents (title: the file's title).  The
// x axis is the time column when the file has one (a 4-byte column named
// "Time"), else the record number; records without a valid time are left
// out.  At most 8 value columns are drawn.
std::string StatisticsSvg(const engine::StatisticsContents& contents);

// Reads in_path and writes the image to out_path, replacing a regular file
// there in one step (a link or anything else at out_path is refused).  0,
// or -1 with *error set; a partial trailing record is drawn without and
// reported (-1, the image written).
int WriteStatsPlot(const std::string& in_path, const std::string& out_path, std::string* error);

}  // namespace vtx::tools
