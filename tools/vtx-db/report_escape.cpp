/*
 * Two independent escapers. HtmlEscape rewrites text byte by byte for markup, while ScriptJson
 * first serialises the whole document and then rewrites the finished JSON text.
 */
#include "tools/vtx-db/report_escape.h"

namespace vtx::tools {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole; tab and line feed lie
        // below 0x20 and become '?' as well.
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
  }
  return out;
}

std::string ScriptJson(const nlohmann::ordered_json& document) {
  const std::string json =
      document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size() + json.size() / 16);
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the last two bytes of the three-byte sequence; the loop's own ++i passes the first.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vtx::tools
