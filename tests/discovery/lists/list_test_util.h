// Helpers of the device list tests: a folder of list files read into a
// small device tree, and a check that the tree is a proper tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/discovery/net_functions.h"
#include "engine/model/network_devices.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine::testing {

// The first line of a list without a title.
inline constexpr const char* kHeader = "[quillmarch device list 2]\n";

using Names = std::vector<std::string>;

// A new unlinked node.
std::unique_ptr<NetworkDevices> MakeNode(std::string_view name, uint32_t flags,
                                         uint32_t address = 0);
// A new node linked as parent's first child.
NetworkDevices* AddNode(NetworkDevices* parent, std::string_view name, uint32_t flags,
                        uint32_t address = 0);

// The names of node's children, first child first.
std::vector<std::string> ChildNames(const NetworkDevices* node);
// The child of node named name, or null.
NetworkDevices* Child(const NetworkDevices* node, std::string_view name);

// Every node reachable from root appears once, under the node it hangs from
// (its Parent); returns the number of nodes.  Fails the test otherwise.
size_t CheckTree(const NetworkDevices* root);

// A folder of lists, a tree with an empty root and the reader.
class ListFolder {
 public:
  ListFolder();
  // Writes a file of the folder.
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Path(const std::string& name) const { return dir_.File(name); }
  const std::string& folder() const { return dir_.path(); }
  // ReadDeviceLists of the family with the ignore list `ignore` (which the
  // reader keeps as its IgnoreList); the devices counted go to count.
  int Read(DeviceListKind kind);

  std::vector<std::string> ignore;
  std::unique_ptr<NetworkDevices> root = std::make_unique<NetworkDevices>();
  NetFunctions net{nullptr, 0};
  uint32_t count = 0;

 private:
  vtx::testing::TempDir dir_;
};

}  // namespace vtx::engine::testing
