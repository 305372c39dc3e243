// Any bytes as a machine's remote registry fixture, read the way the
// logged-on user search reads it: connect, walk HKEY_USERS, read the key
// names as security identifiers, look the accounts up, open their
// "Volatile Environment" keys.
//
// Checks: the parser takes the file or refuses it with the invalid-data
// code and a message, which then fails the connection; the account texts
// the search hands back fit the account buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/scan/logged_on_user.h"
#include "platform/remote_registry/remote_registry.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "remote registry: %s\n", what);
  std::abort();
}

// One folder for the run, one file in it rewritten for each input.
const std::string& Folder() {
  static const std::string folder = [] {
    char tmpl[] = "/tmp/vtx-fuzz-registry-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) Broken("no scratch folder");
    return std::string(tmpl);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<const vtx::platform::RemoteMachine> machine;
  std::string error;
  const int parsed = vtx::platform::ParseRemoteFixture(text, "input", &machine, &error);
  if (parsed != 0 && (parsed != vtx::platform::kRegInvalidData || error.empty()))
    Broken("a refused file without the invalid-data code and a message");

  const std::string path = Folder() + "/HOST.json";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Broken("cannot write the scratch file");
  if (size > 0 && std::fwrite(data, 1, size, f) != size) Broken("cannot write the scratch file");
  std::fclose(f);

  std::string user, domain;
  const int found = vtx::engine::FindRegistryUser(Folder(), "\\\\HOST", &user, &domain);
  if (parsed != 0 && found != -vtx::platform::kRegInvalidData)
    Broken("a refused file did not fail the connection");
  if (user.size() >= vtx::platform::kAccountNameBuffer ||
      domain.size() >= vtx::platform::kAccountNameBuffer)
    Broken("an account text longer than its buffer");
  return 0;
}
