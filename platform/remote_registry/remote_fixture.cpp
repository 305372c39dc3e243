// The fixture reader: a JSON object per machine, checked whole before any of
// it is used, so that a file planted in the folder gives one clear message
// and never a half-read machine.
#include <cctype>
#include <nlohmann/json.hpp>

#include "platform/remote_registry/remote_machine.h"
#include "platform/remote_registry/remote_registry.h"
#include "platform/text/ascii_case.h"

namespace vtx::platform {

namespace {

using nlohmann::json;

// Walks one fixture for ParseRemoteFixture. Each method returns 0 or an error code, and the caller
// passes the first failure straight up, so a later message never overwrites it. source and error
// are borrowed and must outlive the reader.
struct Reader {
  std::string_view source;
  std::string* error;
  // Counts keys over the whole tree, not per parent, so recursion cannot multiply the limit.
  size_t keys = 0;

  int Fail(const std::string& what) {
    if (error != nullptr) *error = std::string(source) + ": " + what;
    return kRegInvalidData;
  }

  // A Windows error code: a whole number from 0 to 2^31 - 1.
  int Code(const json& j, const char* field, const std::string& where, int* out) {
    // A missing field leaves *out at the 0 it was initialised with, which means no simulated
    // failure.
    if (!j.contains(field)) return 0;
    const json& v = j[field];
    // Negative numbers and fractions are not unsigned in the JSON library. The bound is tested on
    // 64 bits before narrowing, so 2147483648 is refused instead of turning into a negative int.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > 0x7FFFFFFFu)
      return Fail(where + ": \"" + field + "\" must be a whole number from 0 to 2147483647");
    *out = static_cast<int>(v.get<uint64_t>());
    return 0;
  }

  // Fills node->Keys from parent's "keys", calling itself for each child. depth is the number of
  // key levels above the list: 0 for the keys directly below HKEY_USERS, 1 for their subkeys. At
  // the limit even an empty array is refused.
  int Keys(const json& parent, const std::string& where, size_t depth, RemoteKeyNode* node) {
    if (!parent.contains("keys")) return 0;
    const json& list = parent["keys"];
    if (!list.is_array()) return Fail(where + ": \"keys\" must be an array");
    if (depth >= kMaxRemoteKeyDepth)
      return Fail(where + ": keys nest deeper than " + std::to_string(kMaxRemoteKeyDepth) +
                  " levels");
    for (const json& k : list) {
      if (++keys > kMaxRemoteKeys)
        return Fail("more than " + std::to_string(kMaxRemoteKeys) + " keys");
      if (!k.is_object() || !k.contains("name") || !k["name"].is_string())
        return Fail(where + ": a key must be an object with a \"name\" text");
      RemoteKeyNode child;
      child.Name = k["name"].get<std::string>();
      const std::string here = where + "\\" + child.Name;
      // RemoteKey::OpenKey splits paths at backslashes, so a name holding one could never be
      // reached.
      if (child.Name.empty() || child.Name.size() > kMaxRemoteKeyName ||
          child.Name.find('\\') != std::string::npos || child.Name.find('\0') != std::string::npos)
        return Fail(here + ": a key name has 1 to 255 characters and no backslash");
      // Uses the same comparison as RemoteKey::OpenKey, so a lookup among siblings can match one
      // key at most.
      for (const RemoteKeyNode& sibling : node->Keys)
        if (SameAsciiText(sibling.Name, child.Name)) return Fail(here + ": the key is there twice");
      if (k.contains("last_write")) {
        if (!k["last_write"].is_number_unsigned())
          return Fail(here + ": \"last_write\" must be a whole number");
        child.LastWrite = k["last_write"].get<uint64_t>();
      }
      if (int rc = Code(k, "open_error", here, &child.OpenError); rc != 0) return rc;
      if (int rc = Code(k, "query_error", here, &child.QueryError); rc != 0) return rc;
      if (int rc = Keys(k, here, depth + 1, &child); rc != 0) return rc;
      // The child joins its parent only once its own subtree is complete, so no pointer into the
      // growing vector is held during recursion.
      node->Keys.push_back(std::move(child));
    }
    return 0;
  }

  int Accounts(const json& root, RemoteMachine* m) {
    if (!root.contains("accounts")) return 0;
    const json& list = root["accounts"];
    if (!list.is_array()) return Fail("\"accounts\" must be an array");
    if (list.size() > kMaxRemoteAccounts)
      return Fail("more than " + std::to_string(kMaxRemoteAccounts) + " accounts");
    for (const json& a : list) {
      if (!a.is_object() || !a.contains("sid") || !a["sid"].is_string() || !a.contains("name") ||
          !a["name"].is_string() || !a.contains("domain") || !a["domain"].is_string())
        return Fail("an account must be an object with \"sid\", \"name\" and \"domain\" texts");
      RemoteAccount acc{a["sid"].get<std::string>(), a["name"].get<std::string>(),
                        a["domain"].get<std::string>()};
      // Compared exactly, as LookupAccountSid does. The account limit checked above also bounds
      // this quadratic search.
      for (const RemoteAccount& other : m->Accounts)
        if (other.Sid == acc.Sid) return Fail("account " + acc.Sid + " is there twice");
      m->Accounts.push_back(std::move(acc));
    }
    return 0;
  }
};

}  // namespace

// *out is assigned only after everything has been checked; on failure it keeps what it held.
int ParseRemoteFixture(std::string_view text, std::string_view source,
                       std::shared_ptr<const RemoteMachine>* out, std::string* error) {
  Reader r{source, error};
  if (text.empty()) return r.Fail("the file is empty");
  if (text.size() > kMaxRemoteFixtureSize)
    return r.Fail("the file is larger than the " + std::to_string(kMaxRemoteFixtureSize >> 20) +
                  " MiB a fixture may hold");
  // The final false turns parse exceptions off, so bad text comes back as a discarded value.
  json root = json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded()) return r.Fail("not valid JSON");
  if (!root.is_object()) return r.Fail("not a JSON object");
  auto m = std::make_shared<RemoteMachine>();
  if (int rc = r.Code(root, "connect_error", "the machine", &m->ConnectError); rc != 0) return rc;
  // Only "keys" is read for the root, so HKEY_USERS itself has no name, write time or simulated
  // error.
  if (int rc = r.Keys(root, "HKEY_USERS", 0, &m->Users); rc != 0) return rc;
  if (int rc = r.Accounts(root, m.get()); rc != 0) return rc;
  *out = std::move(m);
  return 0;
}

}  // namespace vtx::platform
