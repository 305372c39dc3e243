/*
 * Turns JSON text into a flat vector of nodes that refer to each other by index, and answers
 * look-ups on it. Load reads a bounded file and passes it to Parse, which checks the nesting, runs
 * the JSON parser and lets Reader walk the result. Reader appends a node before its descendants,
 * so numbers follow a depth-first walk from node 0, the top. After a failed Parse no nodes are
 * left and look-ups give kNone.
 */
#include "platform/netbrowse/fixture_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "platform/files/regular_file.h"
#include "platform/netbrowse/net_errors.h"
#include "platform/text/ascii_case.h"

namespace vtx::platform {
namespace {

using json = nlohmann::json;

// JSON nesting allowed: two levels (an object and its array) per container
// plus the failure and information objects, with room to spare.
constexpr int kMaxJsonNesting = 4 * kFixtureMaxNesting + 16;
constexpr const char* kLocatorPrefix = "fixture:";
constexpr const char* kDefaultProvider = "Fixture Network";

// The deepest nesting of arrays and objects in text, strings skipped.  The
// parser gets only texts that stay within kMaxJsonNesting, so that neither
// it nor the walk below can run out of stack.
int Nesting(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped, so in "a\"[" the inner quote does not end the
      // string and the bracket is not counted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{')
      deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}')
      --depth;
  }
  return deepest;
}

enum class Kind { Provider, Domain, Server, Share };
struct KindInfo {
  const char* array;
  uint32_t display_type;
  uint32_t usage;
  uint32_t type;
};
// Indexed by Kind, so the rows must stay in the order of the enumerators; Children also casts a
// row number back to Kind.
constexpr KindInfo kKinds[] = {
    {"providers", kDisplayNetwork, kUsageContainer, kResourceTypeAny},
    {"domains", kDisplayDomain, kUsageContainer, kResourceTypeAny},
    {"servers", kDisplayServer, kUsageContainer, kResourceTypeAny},
    {"shares", kDisplayShare, kUsageConnectable, kResourceTypeDisk},
};

// What a node inherits from the containers above it.
struct Context {
  std::string provider;
  std::string server;  // the nearest server above, for the names of shares
  int depth = 0;
};

// Appends to the caller's vector while walking the JSON recursively. A method that fails stores
// its message through Fail and returns false, which callers pass straight up, so the first problem
// ends the walk.
class Reader {
 public:
  Reader(std::vector<FixtureNode>* nodes, const std::string& origin)
      : nodes_(nodes), origin_(origin) {}

  bool ReadTop(const json& top, std::string* provider) {
    if (!top.is_object()) return Fail("the top", "must be an object");
    if (!Known(top, "the top", {"provider", "fail", "providers", "domains", "servers", "shares"}))
      return false;
    *provider = kDefaultProvider;
    if (!Text(top, "provider", "the top", provider)) return false;
    nodes_->emplace_back();
    if (!Failures(top, "the top", 0)) return false;
    Context context{*provider, "", 0};
    return Children(top, "", context, 0);
  }

  const std::string& error() const { return error_; }

 private:
  // Returning false lets a caller record the message and give up in one statement. A zero code
  // gives, for example: fixture network net.json: servers[0].fail.open: must not be 0.
  bool Fail(const std::string& where, const std::string& what) {
    error_ = "fixture network " + origin_ + ": " + where + ": " + what;
    return false;
  }

  bool Known(const json& object, const std::string& where,
             std::initializer_list<const char*> keys) {
    for (auto item = object.begin(); item != object.end(); ++item) {
      bool known = false;
      for (const char* k : keys) known = known || item.key() == k;
      if (!known) return Fail(where, "unknown field \"" + item.key() + "\"");
    }
    return true;
  }

  // An absent field leaves *out alone, so callers store the default first. A null counts as
  // present and is refused.
  bool Text(const json& object, const char* key, const std::string& where, std::string* out) {
    auto item = object.find(key);
    if (item == object.end()) return true;
    if (!item->is_string()) return Fail(where, std::string("\"") + key + "\" must be text");
    *out = item->get<std::string>();
    return true;
  }

  // A 32-bit unsigned number, written as a JSON number or as "0x..." text.
  bool Number(const json& value, const std::string& where, uint32_t* out) {
    if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFu) {
      *out = static_cast<uint32_t>(value.get<uint64_t>());
      return true;
    }
    if (value.is_string()) {
      const std::string s = value.get<std::string>();
      char* end = nullptr;
      errno = 0;
      // Base 0 takes the base from the prefix: "0x1F" and "31" both give 31, while "010" is octal
      // and gives 8.
      unsigned long long v = std::strtoull(s.c_str(), &end, 0);
      // The leading digit shuts out blanks and signs, which strtoull itself would accept; the end
      // check refuses trailing text as in "12a".
      if (!s.empty() && std::isdigit(static_cast<unsigned char>(s[0])) && *end == 0 && errno == 0 &&
          v <= 0xFFFFFFFFull) {
        *out = static_cast<uint32_t>(v);
        return true;
      }
    }
    return Fail(where, "must be a number from 0 to 4294967295 (or \"0x...\" text)");
  }

  bool Number(const json& object, const char* key, const std::string& where, uint32_t* out) {
    auto item = object.find(key);
    if (item == object.end()) return true;
    return Number(*item, where + "." + key, out);
  }

  // Takes a bare code, as in "open": 5, or an object with details. Both forms refuse code 0,
  // because a stored 0 means that nothing is injected.
  bool Failure(const json& value, const std::string& where, FixtureFailure* out) {
    if (!value.is_object()) {
      if (!Number(value, where, &out->code)) return false;
      return out->code != 0 || Fail(where, "must not be 0");
    }
    if (!Known(value, where, {"code", "provider", "text", "lookup_error", "after"})) return false;
    if (value.find("code") == value.end()) return Fail(where, "\"code\" is missing");
    uint32_t after = 0;
    if (!Number(value, "code", where, &out->code) ||
        !Text(value, "provider", where, &out->provider) ||
        !Text(value, "text", where, &out->text) ||
        !Number(value, "lookup_error", where, &out->lookup_error) ||
        !Number(value, "after", where, &after))
      return false;
    out->after = after;
    if (out->code == 0) return Fail(where, "\"code\" must not be 0");
    return true;
  }

  bool Failures(const json& object, const std::string& where, size_t number) {
    auto fail = object.find("fail");
    if (fail == object.end()) return true;
    const std::string at = where + ".fail";
    if (!fail->is_object()) return Fail(at, "must be an object");
    if (!Known(*fail, at, {"open", "enumerate", "close"})) return false;
    // The node must already be in the vector. The reference stays valid because nothing in this
    // method appends a node, which could move the storage.
    FixtureNode& n = (*nodes_)[number];
    const std::pair<const char*, FixtureFailure*> parts[] = {{"open", &n.open_failure},
                                                             {"enumerate", &n.enumerate_failure},
                                                             {"close", &n.close_failure}};
    for (const auto& [key, failure] : parts) {
      auto item = fail->find(key);
      if (item != fail->end() && !Failure(*item, at + "." + key, failure)) return false;
    }
    return true;
  }

  // Sets defaults, then lets "info" override them field by field. The name and comment come from
  // the node, so Node must have read those first. A null "info" means success without data.
  bool Answer(const json& object, const std::string& where, FixtureNode* n) {
    ServerInfo101& info = n->answer.info;
    info.name = n->name;
    info.type = kServerTypeWorkstation | kServerTypeServer;
    info.comment = n->resource.comment;
    auto item = object.find("info");
    if (item == object.end()) return true;
    const std::string at = where + ".info";
    if (item->is_null()) {
      n->answer.has_data = false;
      return true;
    }
    if (!item->is_object()) return Fail(at, "must be an object or null");
    if (!Known(*item, at,
               {"platform_id", "name", "version_major", "version_minor", "type", "comment",
                "more_data", "fail"}))
      return false;
    if (!Number(*item, "platform_id", at, &info.platform_id) ||
        !Text(*item, "name", at, &info.name) ||
        !Number(*item, "version_major", at, &info.version_major) ||
        !Number(*item, "version_minor", at, &info.version_minor) ||
        !Number(*item, "type", at, &info.type) || !Text(*item, "comment", at, &info.comment) ||
        !Number(*item, "fail", at, &n->answer.code))
      return false;
    auto more = item->find("more_data");
    if (more != item->end()) {
      if (!more->is_boolean()) return Fail(at, "\"more_data\" must be true or false");
      // An explicit "fail" takes precedence: with "fail": 5 and "more_data": true the code stays
      // 5.
      if (more->get<bool>() && n->answer.code == 0) n->answer.code = kErrorMoreData;
    }
    return true;
  }

  bool Address(const json& object, const std::string& where, FixtureNode* n) {
    std::string text;
    if (object.find("address") == object.end()) return true;
    if (!Text(object, "address", where, &text)) return false;
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
      return Fail(where, "\"address\" must be a dotted IPv4 address");
    n->has_address = true;
    n->address = ntohl(a.s_addr);
    return true;
  }

  // Builds the entry locally from the defaults of its kind and container, reads the optional
  // fields over them, appends it and then descends into its children.
  bool Node(const json& j, const std::string& where, Kind kind, const Context& above,
            size_t* number) {
    if (!j.is_object()) return Fail(where, "must be an object");
    if (kind == Kind::Server) {
      if (!Known(j, where,
                 {"name", "comment", "remote_name", "display_type", "usage", "type", "provider",
                  "opens", "fail", "providers", "domains", "servers", "shares", "address", "info"}))
        return false;
    } else if (!Known(j, where,
                      {"name", "comment", "remote_name", "display_type", "usage", "type",
                       "provider", "opens", "fail", "providers", "domains", "servers", "shares"})) {
      return false;
    }
    if (nodes_->size() >= kFixtureMaxNodes)
      return Fail(where, "more than " + std::to_string(kFixtureMaxNodes) + " resources");
    if (j.find("name") == j.end()) return Fail(where, "\"name\" is missing");
    FixtureNode n;
    const KindInfo& k = kKinds[static_cast<int>(kind)];
    n.resource.display_type = k.display_type;
    n.resource.usage = k.usage;
    n.resource.type = k.type;
    n.resource.provider = above.provider;
    if (!Text(j, "name", where, &n.name) || !Text(j, "comment", where, &n.resource.comment) ||
        !Text(j, "provider", where, &n.resource.provider) || !Text(j, "opens", where, &n.opens))
      return false;
    // Server ALPHA becomes \\ALPHA and a share docs below it \\ALPHA\docs; a share with no server
    // above keeps its bare name. A "remote_name" in the file is read afterwards and replaces this.
    switch (kind) {
      case Kind::Provider:
      case Kind::Domain:
        n.resource.remote_name = n.name;
        break;
      case Kind::Server:
        n.resource.remote_name = "\\\\" + n.name;
        break;
      case Kind::Share:
        n.resource.remote_name =
            above.server.empty() ? n.name : "\\\\" + above.server + "\\" + n.name;
        break;
    }
    if (!Text(j, "remote_name", where, &n.resource.remote_name) ||
        !Number(j, "display_type", where, &n.resource.display_type) ||
        !Number(j, "usage", where, &n.resource.usage) ||
        !Number(j, "type", where, &n.resource.type))
      return false;
    // An entry with "opens" only points at another container, so FindServer and Hosts pass it over
    // even when it is listed under "servers".
    n.is_server = kind == Kind::Server && n.opens.empty();
    if (kind == Kind::Server && (!Address(j, where, &n) || !Answer(j, where, &n))) return false;
    *number = nodes_->size();
    n.resource.locator = kLocatorPrefix + std::to_string(*number);
    // Shares below are named after the server's "name", so overriding its "remote_name" does not
    // change theirs.
    Context below{n.resource.provider, kind == Kind::Server ? n.name : above.server,
                  above.depth + 1};
    nodes_->push_back(std::move(n));
    if (!Failures(j, where, *number)) return false;
    // An entry directly below the top has depth 1. Depth 64 passes and 65 is refused, with or
    // without children, which also bounds the recursion.
    if (below.depth > kFixtureMaxNesting)
      return Fail(where, "containers nested deeper than " + std::to_string(kFixtureMaxNesting));
    return Children(j, where, below, *number);
  }

  // Goes through the arrays in table order, so providers are listed before domains, servers and
  // shares whatever their order in the file.
  bool Children(const json& j, const std::string& where, const Context& context, size_t parent) {
    for (int kind = 0; kind < 4; ++kind) {
      const char* key = kKinds[kind].array;
      auto list = j.find(key);
      if (list == j.end()) continue;
      const std::string at = (where.empty() ? "" : where + ".") + key;
      if (!list->is_array()) return Fail(at, "must be an array");
      for (size_t i = 0; i < list->size(); ++i) {
        // Node may move the vector's storage, so the parent is looked up by index again after each
        // call. For server A with share x, then server B, the numbers are 1, 2 and 3, and the
        // top's children are 1 and 3.
        size_t child = 0;
        if (!Node((*list)[i], at + "[" + std::to_string(i) + "]", static_cast<Kind>(kind), context,
                  &child))
          return false;
        (*nodes_)[parent].children.push_back(child);
      }
    }
    return true;
  }

  std::vector<FixtureNode>* nodes_;
  const std::string& origin_;
  std::string error_;
};

}  // namespace

int FixtureNetwork::Load(const std::string& path, std::string* error) {
  std::string open_error;
  const int fd = OpenRegularFile(path, O_RDONLY, &open_error);
  if (fd < 0) {
    *error = "fixture network: " + open_error;
    return -1;
  }
  std::string text;
  // One byte beyond the limit is requested so that a file of exactly the limit can be told from a
  // larger one.
  const int rc = ReadAtMost(fd, kFixtureMaxBytes + 1, &text);
  close(fd);
  if (rc < 0) {
    *error = "fixture network: " + FileErrorText(rc, "cannot read", path);
    return -1;
  }
  if (text.size() > kFixtureMaxBytes) {
    *error = "fixture network " + path + ": larger than " + std::to_string(kFixtureMaxBytes >> 20) +
             " MiB";
    return -1;
  }
  return Parse(text, path, error);
}

int FixtureNetwork::Parse(std::string_view text, const std::string& origin, std::string* error) {
  nodes_.clear();
  if (Nesting(text) > kMaxJsonNesting) {
    *error = "fixture network " + origin + ": nested deeper than " +
             std::to_string(kMaxJsonNesting) + " levels";
    return -1;
  }
  json top;
  try {
    top = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    *error = "fixture network " + origin + ": not valid JSON: " + e.what();
    return -1;
  }
  Reader reader(&nodes_, origin);
  if (!reader.ReadTop(top, &provider_)) {
    // Reader may have appended nodes before it failed; a half-built tree must not be left to the
    // look-ups.
    nodes_.clear();
    *error = reader.error();
    return -1;
  }
  return 0;
}

// Entries with "opens" are skipped, so the result is a node whose own children are listed.
size_t FixtureNetwork::FindByRemoteName(std::string_view remote_name) const {
  for (size_t i = 1; i < nodes_.size(); ++i)
    if (nodes_[i].opens.empty() && SameAsciiText(nodes_[i].resource.remote_name, remote_name))
      return i;
  return kNone;
}

// The locator tells apart entries with equal remote names, but counts only if its number is in
// range and that node has exactly the same remote name. With fixture:7 and 5 nodes, the name
// decides.
size_t FixtureNetwork::ContainerOf(const NetResource& resource) const {
  size_t number = kNone;
  const std::string& locator = resource.locator;
  const size_t prefix = std::char_traits<char>::length(kLocatorPrefix);
  if (locator.compare(0, prefix, kLocatorPrefix) == 0 && locator.size() > prefix) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(locator.c_str() + prefix, &end, 10);
    // A locator of another network is no use here: the remote name decides.
    if (*end == 0 && n > 0 && n < nodes_.size() &&
        nodes_[n].resource.remote_name == resource.remote_name)
      number = static_cast<size_t>(n);
  }
  if (number == kNone) return FindByRemoteName(resource.remote_name);
  // One step is enough, since FindByRemoteName skips entries with "opens": there is no chain or
  // cycle to follow.
  if (!nodes_[number].opens.empty()) return FindByRemoteName(nodes_[number].opens);
  return number;
}

// Leading backslashes are dropped, so \\ALPHA and ALPHA find the same server.
size_t FixtureNetwork::FindServer(std::string_view name) const {
  while (name.size() >= 1 && name[0] == '\\') name.remove_prefix(1);
  for (size_t i = 1; i < nodes_.size(); ++i)
    if (nodes_[i].is_server && SameAsciiText(nodes_[i].name, name)) return i;
  return kNone;
}

// Repeated names are all returned in node order; DefineHosts then keeps the first, the one
// FindServer finds.
std::vector<DefinedHost> FixtureNetwork::Hosts() const {
  std::vector<DefinedHost> hosts;
  for (const FixtureNode& n : nodes_)
    if (n.is_server) hosts.push_back({n.name, n.has_address, n.address});
  return hosts;
}

}  // namespace vtx::platform
