// The report's one page, index.html: a static overview (domains, devices
// by type, online and offline, the last cycle, engine time), the statistics
// chart as inline SVG, and the report's data as JSON from which the page's
// script draws the device table, the device pages (state and history), the
// users and the events, chosen by the address's #fragment.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vtx::tools {

// data: CollectReportData's document; svg: the statistics chart (empty when
// there is none); nonce: the token that lets the page's own script and
// style (and nothing else) run under its Content-Security-Policy.
std::string ReportPage(const nlohmann::ordered_json& data, const std::string& svg,
                       const std::string& nonce);

// 16 random bytes in hex, for a nonce.
std::string NewNonce();

}  // namespace vtx::tools
