#include "tools/vtx-db/report_data.h"

#include <sstream>

#include "tools/vtx-db/devices_view.h"
#include "tools/vtx-db/domains_view.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/events_view.h"
#include "tools/vtx-db/history_view.h"
#include "tools/vtx-db/usage_view.h"

namespace vtx::tools {

namespace {

using Json = nlohmann::ordered_json;

// Runs one view with --json into a string and reads its document back; a
// failure of the view is noted in *problems with what it printed kept.
template <typename View>
Json ViewJson(const char* what, Json* problems, View view) {
  std::ostringstream text;
  std::string error;
  const int rc = view(text, &error);
  if (rc < 0) problems->push_back(std::string(what) + ": " + error);
  Json j = Json::parse(text.str(), nullptr, false);
  if (j.is_discarded()) {
    if (rc >= 0) problems->push_back(std::string(what) + ": its listing could not be read back");
    return Json();
  }
  return j;
}

}  // namespace

int CollectReportData(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, Json* out,
                      std::string* error) {
  Json problems = Json::array();
  Json report;
  report["file"] = summary.file;
  report["engine"] = ViewJson("engine header", &problems, [&](std::ostream& o, std::string* e) {
    return PrintEngineHeader(db, true, o, e);
  });
  report["domains"] = ViewJson("domains", &problems, [&](std::ostream& o, std::string* e) {
    return PrintDomains(db, summary, true, o, e);
  });
  std::string devices_error;
  std::ostringstream devices_text;
  if (PrintDevices(db, summary, false, true, devices_text, &devices_error) < 0 &&
      devices_text.str().empty()) {
    *error = devices_error;
    return -1;
  }
  if (!devices_error.empty()) problems.push_back("devices: " + devices_error);
  report["devices"] = Json::parse(devices_text.str(), nullptr, false);
  if (!report["devices"].is_array()) {
    *error = "the device listing could not be read back";
    return -1;
  }
  report["users"] = ViewJson("users", &problems, [&](std::ostream& o, std::string* e) {
    return PrintDevices(db, summary, true, true, o, e);
  });
  report["events"] = ViewJson("events", &problems, [&](std::ostream& o, std::string* e) {
    return PrintEvents(db, summary, true, o, e);
  });
  // By id: names need not be unique, and a name may look like an id.
  Json history = Json::object();
  for (const Json& d : report["devices"]) {
    if (d.value("deleted", false)) continue;  // no longer found by its id
    const std::string id = std::to_string(d.value("device_id", 0u));
    Json h = ViewJson(
        ("history of device " + id).c_str(), &problems,
        [&](std::ostream& o, std::string* e) { return PrintHistory(db, summary, id, true, o, e); });
    history[id] =
        Json{{"basic", h.value("basic", Json())}, {"extended", h.value("extended", Json())}};
  }
  report["history"] = history;
  Json usage = Json::object();
  if (report["users"].is_array()) {
    for (const Json& u : report["users"]) {
      if (u.value("deleted", false)) continue;
      const std::string id = std::to_string(u.value("device_id", 0u));
      Json h = ViewJson(
          ("usage of user " + id).c_str(), &problems,
          [&](std::ostream& o, std::string* e) { return PrintUsage(db, summary, id, true, o, e); });
      usage[id] = Json{{"devices", h.value("devices", Json::array())},
                       {"states", h.value("states", Json::array())}};
    }
  }
  report["usage"] = usage;
  report["problems"] = problems;
  *out = std::move(report);
  return 0;
}

}  // namespace vtx::tools
