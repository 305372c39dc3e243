// The contents of the HTML report, gathered through vtx-db's own views: each
// view's JSON document (devices, users, domains, the engine header, the
// events of the last cycle, and per device its history, per user its usage)
// is read back into one document, so the report shows exactly what the
// listings show.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tools/vtx-db/db_summary.h"

namespace vtx::tools {

// *out receives {engine, domains, devices, users, events, history: {ID:
// {basic, extended}}, usage: {ID: {devices, states}}, problems: [text]}.  A
// view that fails leaves its part empty (or as far as it was read) and adds
// its error to problems.  0, or -1 with *error set when the devices cannot
// be read at all.
int CollectReportData(engine::ZDB_DataBaseEngine* db, const DbSummary& summary,
                      nlohmann::ordered_json* out, std::string* error);

}  // namespace vtx::tools
