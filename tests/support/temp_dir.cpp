#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vtx::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vtx-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

ScopedStateDir::ScopedStateDir() {
  if (const char* old = std::getenv("VTX_STATE_DIR")) {
    old_ = old;
    had_old_ = true;
  }
  setenv("VTX_STATE_DIR", dir_.path().c_str(), 1);
  // No test browses the host's network: engines started from here use the
  // fixture network unless a test inside a namespace of its own says
  // otherwise to the program it starts there.
  setenv("VTX_NETWORK_BROWSER", "fixture", 1);
  // Nor asks the host's resolver for a domain's directory servers: the
  // connector's directory side knows no domain and looks none up, unless a
  // test names its own configuration.
  const std::string ldap = dir_.File("connector-ldap.json");
  WriteFile(ldap, "{\"srv_lookup\": false}\n");
  setenv("VTX_CONNECTOR_LDAP_CONFIG", ldap.c_str(), 1);
}

ScopedStateDir::~ScopedStateDir() {
  if (had_old_) {
    setenv("VTX_STATE_DIR", old_.c_str(), 1);
  } else {
    unsetenv("VTX_STATE_DIR");
  }
  unsetenv("VTX_CONNECTOR_LDAP_CONFIG");
}

}  // namespace vtx::testing
