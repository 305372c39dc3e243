// Escaping for the HTML report and the SVG chart: texts from the network or the administrator
// (device, domain and user names, comments, event texts) go into element
// content and attribute values, and whole JSON documents into a <script>
// element, where neither "</script>" nor "<!--" inside a name may end it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vtx::tools {

// text with & < > " ' replaced by entities: safe in element content and in
// a quoted attribute value, of HTML and of XML.  Control characters (and
// DEL) become "?": XML 1.0 allows them not even escaped.
std::string HtmlEscape(std::string_view text);

// The document as JSON for a <script type="application/json"> element:
// < > & and the line separators U+2028 / U+2029 written as \uXXXX escapes
// (they can stand only inside strings), invalid UTF-8 replaced by U+FFFD.
std::string ScriptJson(const nlohmann::ordered_json& document);

}  // namespace vtx::tools
