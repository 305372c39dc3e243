// FixtureNetwork: a Windows network described by a JSON file (the format is
// in docs/fixture-network.md), read into a tree of resources with the
// failures to inject and the server information to answer.  The file comes
// from outside: it is read bounded, never through a link, and every field
// is checked; a file that does not fit gives a message naming the file and
// the place, never a crash.
//
// Threads: a loaded network is never changed; share it freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netbrowse/host_info.h"
#include "platform/netbrowse/host_table.h"
#include "platform/netbrowse/net_resource.h"

namespace vtx::platform {

// Bounds of a fixture file.
inline constexpr size_t kFixtureMaxBytes = 8u << 20;
inline constexpr int kFixtureMaxNesting = 64;  // containers inside containers
inline constexpr size_t kFixtureMaxNodes = 100000;

// A failure to inject into one call.
struct FixtureFailure {
  uint32_t code = 0;  // 0: the call succeeds
  // For kErrorExtendedError: what LastError reports, or the code its
  // look-up fails with (lookup_error not 0).
  std::string provider;
  std::string text;
  uint32_t lookup_error = 0;
  size_t after = 0;  // enumerate: entries delivered before the failure
};

// How a server answers GetServerInfo.
struct FixtureServerAnswer {
  uint32_t code = 0;     // 0, kErrorMoreData or the failure
  bool has_data = true;  // false: success without information
  ServerInfo101 info;
};

struct FixtureNode {
  NetResource resource;          // as its container lists it
  std::vector<size_t> children;  // node numbers, in listing order
  // The remote name of the container that opening this entry enumerates;
  // empty: the entry's own children.
  std::string opens;
  FixtureFailure open_failure;
  FixtureFailure enumerate_failure;
  FixtureFailure close_failure;
  bool is_server = false;  // listed under "servers": answers GetServerInfo
  std::string name;        // the "name" the file gives
  FixtureServerAnswer answer;
  bool has_address = false;
  uint32_t address = 0;
};

class FixtureNetwork final {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Reads and checks the file at path.  0, or -1 with *error.
  int Load(const std::string& path, std::string* error);
  // Checks JSON text; `origin` names it in messages.  0, or -1 with *error.
  int Parse(std::string_view text, const std::string& origin, std::string* error);

  // Node 0 is the top of the network.
  const FixtureNode& node(size_t number) const { return nodes_[number]; }
  size_t size() const { return nodes_.size(); }

  // The node whose children opening `resource` lists: the node its locator
  // names (following "opens"), else the first node with its remote name
  // (letter case ignored) that is no "opens" entry.  kNone when unknown.
  size_t ContainerOf(const NetResource& resource) const;
  // The first server named `name` (letter case ignored); kNone when none.
  size_t FindServer(std::string_view name) const;
  // Every server name, with its address where the file gives one.
  std::vector<DefinedHost> Hosts() const;
  // The provider name of entries that name none.
  const std::string& provider() const { return provider_; }

 private:
  size_t FindByRemoteName(std::string_view remote_name) const;
  std::vector<FixtureNode> nodes_;
  std::string provider_;
};

}  // namespace vtx::platform
