#include "tools/vtx-db/report_data.h"

#include <set>
#include <sstream>
#include <vector>

#include "tools/vtx-db/devices_view.h"
#include "tools/vtx-db/domains_view.h"
#include "tools/vtx-db/engine_view.h"
#include "tools/vtx-db/events_view.h"
#include "tools/vtx-db/history_view.h"
#include "tools/vtx-db/subject_lookup.h"
#include "tools/vtx-db/usage_view.h"

namespace vtx::tools {

namespace {

using Json = nlohmann::ordered_json;

// What the views could not read, each problem once: a broken section
// chain is reported by the view of every device that reads it.
struct Problems {
  Json list = Json::array();
  std::set<std::string> seen;
  void Add(const std::string& what, const std::string& error) {
    if (seen.insert(error).second) list.push_back(what + ": " + error);
  }
};

// Runs one view with --json into a string and reads its document back; a
// failure of the view is noted in *problems with what it printed kept.
template <typename View>
Json ViewJson(const std::string& what, Problems* problems, View view) {
  std::ostringstream text;
  std::string error;
  const int rc = view(text, &error);
  if (rc < 0) problems->Add(what, error);
  Json j = Json::parse(text.str(), nullptr, false);
  if (j.is_discarded()) {
    if (rc >= 0) problems->Add(what, "its listing could not be read back");
    return Json();
  }
  return j;
}

}  // namespace

int CollectReportData(engine::ZDB_DataBaseEngine* db, const DbSummary& summary, Json* out,
                      std::string* error) {
  Problems problems;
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
  if (!devices_error.empty()) problems.Add("devices", devices_error);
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
  // The records read once for every history and usage, and each found by
  // its record rather than by a name, which another record could carry.
  std::vector<StoredRecord<engine::DynamicDataRecord>> live;
  StoredNames names;
  std::string names_error;
  if (ReadStoredNames(
          db, summary, &names,
          [&live](const StoredRecord<engine::DynamicDataRecord>& s, const KnownRecord& k) {
            if (!k.deleted) live.push_back(s);
          },
          &names_error) < 0) {
    problems.Add("history and usage", names_error);
  }
  Json history = Json::object(), usage = Json::object();
  for (const auto& s : live) {
    const std::string id = std::to_string(s.record.DeviceId);
    if (s.record.IsUser()) {
      Json h = ViewJson("usage of user " + id, &problems, [&](std::ostream& o, std::string* e) {
        return PrintUsageOf(db, summary, s, names, true, o, e);
      });
      usage[id] = Json{{"devices", h.value("devices", Json::array())},
                       {"states", h.value("states", Json::array())}};
    } else {
      Json h = ViewJson("history of device " + id, &problems, [&](std::ostream& o, std::string* e) {
        return PrintHistoryOf(db, summary, s, names, true, o, e);
      });
      history[id] =
          Json{{"basic", h.value("basic", Json())}, {"extended", h.value("extended", Json())}};
    }
  }
  report["history"] = history;
  report["usage"] = usage;
  report["problems"] = problems.list;
  *out = std::move(report);
  return 0;
}

}  // namespace vtx::tools
