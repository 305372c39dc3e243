/*
 * Builds the whole report as one HTML string from a JSON document and an optional chart.
 * ReportPage puts together the head with its policy, any problems, a placeholder section, the
 * static overview, the chart, the data elements and last the script. The static parts are rendered
 * here and pass their texts through HtmlEscape; the rest of the data travels as JSON through
 * ScriptJson. NewNonce makes the token that the caller hands to ReportPage.
 */
#include "tools/vtx-db/report_page.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <random>
#include <utility>

#include "engine/model/device_state.h"
#include "tools/vtx-db/report_assets.h"
#include "tools/vtx-db/report_escape.h"

namespace vtx::tools {

namespace {

using Json = nlohmann::ordered_json;

// A field of the engine view's document: its text when it has one.
std::string EngineText(const Json& engine, const char* name) {
  // An engine value that is no object, null for instance, gives "-" too, so the overview keeps all
  // its rows.
  if (!engine.is_object() || !engine.contains(name)) return "-";
  const Json& f = engine[name];
  // A time of 0 never was.
  if (f.is_object()) return f.value("value", 0.0) == 0 ? "-" : f.value("text", std::string("-"));
  if (f.is_string()) return f.get<std::string>();
  // Numbers and other plain values appear as their JSON text.
  return f.dump();
}

// Escapes both cells itself, so callers pass raw text; text escaped beforehand would be escaped
// twice.
void Row(std::string& html, const std::string& label, const std::string& value) {
  html += "<tr><th>" + HtmlEscape(label) + "</th><td>" + HtmlEscape(value) + "</td></tr>\n";
}

std::string Overview(const Json& data) {
  // The map is ordered by its key, so the type table comes out sorted by type name.
  std::map<std::string, int> by_type;
  int online = 0, offline = 0, unprobed = 0, live = 0;
  for (const Json& d : data["devices"]) {
    // Deleted devices are left out before anything is counted, so online, offline and unprobed add
    // up to live.
    if (d.value("deleted", false)) continue;
    ++live;
    by_type[d.value("type_name", std::string("?"))] += 1;
    const uint32_t reach = d.value("reach_status", 0u);
    // Zero is tested first: it lacks the no-answer bit and would otherwise count as online.
    if (reach == 0) {
      ++unprobed;
    } else if (reach & engine::kReachNoAnswer) {
      ++offline;
    } else {
      ++online;
    }
  }
  std::string html = "<section id=\"overview\"><h2>Overview</h2>\n<table class=\"facts\">\n";
  Row(html, "Database", data.value("file", std::string()));
  Row(html, "Devices", std::to_string(live));
  Row(html, "Online", std::to_string(online));
  Row(html, "Offline", std::to_string(offline));
  Row(html, "Not probed", std::to_string(unprobed));
  const Json& engine = data["engine"];
  Row(html, "Cycles", EngineText(engine, "CycleCount"));
  Row(html, "Last cycle started", EngineText(engine, "LastScanStart"));
  Row(html, "Last cycle completed", EngineText(engine, "CompletionTime"));
  Row(html, "Engine time (seconds)", EngineText(engine, "TotalEngineSeconds"));
  html += "</table>\n<h3>Devices by type</h3>\n<table class=\"facts\" id=\"types\">\n";
  for (const auto& [type, count] : by_type) Row(html, type, std::to_string(count));
  html += "</table>\n<h3>Domains</h3>\n<ul id=\"domains\">\n";
  if (data["domains"].is_array()) {
    for (const Json& d : data["domains"]) {
      if (d.value("deleted", false)) continue;
      html += "<li>" + HtmlEscape(d.value("name", std::string())) + "</li>\n";
    }
  }
  html += "</ul>\n</section>\n";
  return html;
}

// The chart as it goes into HTML: without its XML declaration.
std::string InlineSvg(const std::string& svg) {
  // Cuts at the root element, because an XML declaration has no place inside HTML; text without
  // that element gives an empty string.
  const size_t at = svg.find("<svg");
  return at == std::string::npos ? std::string() : svg.substr(at);
}

// The data as JSON elements: the histories and the events each in their
// own, which the page parses only when it shows them (most of a large
// network's data), and the rest in "report-data".
std::string DataElements(const Json& data) {
  static const std::pair<const char*, const char*> kApart[] = {{"history", "report-history"},
                                                               {"events", "report-events"}};
  auto element = [](const char* id, const std::string& json) {
    return std::string("<script type=\"application/json\" id=\"") + id + "\">" + json +
           "</script>\n";
  };
  std::string rest = "{", apart;
  // With the keys file, history and devices, rest receives file and devices, while the history
  // goes to apart in an element with the id report-history.
  for (const auto& [key, value] : data.items()) {
    const auto* own = std::find_if(std::begin(kApart), std::end(kApart),
                                   [&key](const auto& a) { return key == a.first; });
    if (own != std::end(kApart)) {
      apart += element(own->second, ScriptJson(value));
      continue;
    }
    // A size of 1 means only the opening brace is there, so the first member gets no comma.
    if (rest.size() > 1) rest += ",";
    // The key goes through ScriptJson as well, which quotes it and escapes it like any other
    // string.
    rest += ScriptJson(Json(key)) + ":" + ScriptJson(value);
  }
  return element("report-data", rest + "}") + apart;
}

}  // namespace

std::string NewNonce() {
  std::random_device random;
  std::string nonce;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    // Eight digits with leading zeros for each draw, and the ninth byte for the terminator; four
    // rounds make 32 characters.
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    nonce += part;
  }
  return nonce;
}

// nonce and svg are inserted without escaping: nonce must hold no quotes or markup, and svg must
// come with its texts already escaped. data needs the keys problems, devices, engine and domains,
// since operator[] on a const document cannot add a missing one.
std::string ReportPage(const Json& data, const std::string& svg, const std::string& nonce) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src "
      "'nonce-" +
      nonce + "'; style-src 'nonce-" + nonce +
      "'; img-src 'none'; form-action 'none'; base-uri 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Vantorix inventory</title>\n<style nonce=\"" +
      nonce + "\">" + kReportStyle +
      "</style>\n</head>\n<body>\n<header><h1>Vantorix inventory</h1>\n<nav><a "
      "href=\"#\">Devices</a> <a href=\"#users\">Users</a> <a href=\"#events\">Events</a> <a "
      "href=\"#overview\">Overview</a></nav></header>\n<main>\n";
  if (!data["problems"].empty()) {
    html += "<section id=\"problems\"><h2>Problems reading the database</h2>\n<ul>\n";
    for (const Json& p : data["problems"]) {
      html += "<li>" + HtmlEscape(p.get<std::string>()) + "</li>\n";
    }
    html += "</ul>\n</section>\n";
  }
  html +=
      "<section id=\"view\"><noscript>The device table and the device pages need "
      "JavaScript.</noscript></section>\n";
  html += Overview(data);
  if (!svg.empty()) {
    html += "<section id=\"statistics\"><h2>Statistics</h2>\n" + InlineSvg(svg) + "</section>\n";
  }
  // The data elements stand before the script, because an inline script runs as soon as it is
  // parsed and would not find elements that follow it.
  html += "</main>\n" + DataElements(data) + "<script nonce=\"" + nonce + "\">" + kReportScript +
          "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace vtx::tools
