#include "connector/ldap_config.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/files/regular_file.h"

namespace vtx::connector {
namespace {

using nlohmann::json;

}  // namespace

int ReadBounded(const std::string& path, size_t limit, std::string* bytes, std::string* error) {
  int fd = platform::OpenRegularFile(path, O_RDONLY, error);
  if (fd == -ENOENT) return 0;
  if (fd < 0) return -1;
  int rc = platform::ReadAtMost(fd, limit + 1, bytes);
  ::close(fd);
  if (rc < 0) {
    *error = platform::FileErrorText(rc, "cannot read", path);
    return -1;
  }
  if (bytes->size() > limit) {
    *error = path + ": larger than " + std::to_string(limit) + " bytes";
    return -1;
  }
  return 1;
}

namespace {

bool HasScheme(const std::string& uri, const char* scheme) {
  const size_t n = std::char_traits<char>::length(scheme);
  return uri.size() > n && strncasecmp(uri.c_str(), scheme, n) == 0;
}

// One domain's entry into *s; false with *error naming the key at fault.
bool ParseEntry(const json& entry, DirectoryServer* s, std::string* error) {
  if (!entry.is_object()) {
    *error = "is not an object";
    return false;
  }
  for (const auto& [key, value] : entry.items()) {
    std::string* text = key == "uri"             ? &s->uri
                        : key == "base_dn"       ? &s->base_dn
                        : key == "bind_dn"       ? &s->bind_dn
                        : key == "password_file" ? &s->password_file
                        : key == "ca_file"       ? &s->ca_file
                                                 : nullptr;
    bool ok;
    if (text != nullptr) {
      ok = value.is_string() && !value.get<std::string>().empty();
      if (ok) *text = value.get<std::string>();
    } else if (key == "start_tls") {
      ok = value.is_boolean();
      if (ok) s->start_tls = value.get<bool>();
    } else if (key == "timeout_seconds" || key == "page_size") {
      const bool timeout = key == "timeout_seconds";
      const uint64_t max = timeout ? kMaxTimeoutSeconds : kMaxPageSize;
      ok = value.is_number_unsigned() && value.get<uint64_t>() >= 1 && value.get<uint64_t>() <= max;
      if (ok)
        (timeout ? s->timeout_seconds : s->page_size) = static_cast<int>(value.get<uint64_t>());
    } else {
      *error = "has an unknown key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      *error = "has a bad value for \"" + key + "\"";
      return false;
    }
  }
  if (!HasScheme(s->uri, "ldap://") && !HasScheme(s->uri, "ldaps://")) {
    *error = "needs a \"uri\" of the form ldap://HOST[:PORT] or ldaps://HOST[:PORT]";
    return false;
  }
  if (s->bind_dn.empty() != s->password_file.empty()) {
    *error = "needs \"bind_dn\" and \"password_file\" together";
    return false;
  }
  if (s->start_tls && HasScheme(s->uri, "ldaps://")) {
    *error = "asks for StartTLS over ldaps://";
    return false;
  }
  return true;
}

}  // namespace

std::string ConfigFilePath(const char* variable, const char* name) {
  if (const char* env = std::getenv(variable); env != nullptr && *env != '\0') return env;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ConfigFilePath), &info) == 0 || !info.dli_fname) return {};
  std::string self = info.dli_fname;
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

std::string DirectoryConfigPath() {
  return ConfigFilePath("VTX_CONNECTOR_LDAP_CONFIG", "Pelmcon.ldap.json");
}

int FindDirectoryServer(const std::string& path, const std::string& domain, DirectoryServer* server,
                        bool* srv_lookup, std::string* error) {
  *srv_lookup = true;
  if (path.empty()) return 0;
  std::string bytes;
  int rc = ReadBounded(path, kMaxConfigFile, &bytes, error);
  if (rc <= 0) return rc;
  json doc = json::parse(bytes, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *error = path + ": not a JSON object";
    return -1;
  }
  for (const auto& [key, value] : doc.items()) {
    if (key == "srv_lookup" && value.is_boolean()) {
      *srv_lookup = value.get<bool>();
    } else if (key != "domains" || !value.is_object()) {
      *error = path +
               ": only \"domains\" (an object) and \"srv_lookup\" (true or false) "
               "belong at the top";
      return -1;
    }
  }
  if (!doc.contains("domains")) return 0;
  // Every entry is checked, so that a mistake shows whichever domain is
  // asked for first.
  int found = 0;
  const json& domains = doc["domains"];
  for (auto it = domains.begin(); it != domains.end(); ++it) {
    DirectoryServer entry;
    std::string why;
    if (!ParseEntry(it.value(), &entry, &why)) {
      *error = path + ": domain \"" + it.key() + "\" " + why;
      return -1;
    }
    for (auto other = domains.begin(); other != it; ++other) {
      if (strcasecmp(other.key().c_str(), it.key().c_str()) == 0) {
        *error = path + ": domain \"" + it.key() + "\" is given twice";
        return -1;
      }
    }
    if (strcasecmp(it.key().c_str(), domain.c_str()) == 0) {
      *server = entry;
      found = 1;
    }
  }
  return found;
}

std::string BaseDnOfDomain(const std::string& domain) {
  std::string dn;
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string::npos) dot = domain.size();
    if (dot > start) dn += (dn.empty() ? "dc=" : ",dc=") + domain.substr(start, dot - start);
    start = dot + 1;
  }
  return dn;
}

int ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::string bytes;
  int rc = ReadBounded(path, kMaxPasswordFile, &bytes, error);
  if (rc == 0) *error = "password file " + path + " does not exist";
  if (rc <= 0) return -1;
  *password = bytes.substr(0, bytes.find_first_of("\r\n"));
  if (password->empty()) {
    *error = "password file " + path + " holds no password";
    return -1;
  }
  return 1;
}

}  // namespace vtx::connector
