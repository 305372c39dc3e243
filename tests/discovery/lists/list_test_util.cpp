/*
 * Builds small device trees by hand and reads them back for the tests' assertions. MakeNode fills
 * a loose node and AddNode hangs one in front of its parent's children, so ChildNames lists the
 * reverse of the order of adding. CheckTree walks down from the root through child links and
 * reports through gtest, while ListFolder puts list files on disk for the reader to load into its
 * own tree.
 */
#include "tests/discovery/lists/list_test_util.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "engine/model/ansi_text.h"

namespace vtx::engine::testing {

std::unique_ptr<NetworkDevices> MakeNode(std::string_view name, uint32_t flags, uint32_t address) {
  auto node = std::make_unique<NetworkDevices>();
  SetText(node->Name, name);
  node->NodeFlags = flags;
  node->Address = address;
  return node;
}

NetworkDevices* AddNode(NetworkDevices* parent, std::string_view name, uint32_t flags,
                        uint32_t address) {
  // Ownership leaves the unique_ptr here: from now on the link in the tree is what holds the node.
  NetworkDevices* node = MakeNode(name, flags, address).release();
  parent->AddChildFront(node);
  return node;
}

std::vector<std::string> ChildNames(const NetworkDevices* node) {
  std::vector<std::string> names;
  for (const NetworkDevices* c = node->FirstChild; c != nullptr; c = c->NextSibling) {
    names.emplace_back(TextOf(c->Name));
  }
  return names;
}

NetworkDevices* Child(const NetworkDevices* node, std::string_view name) {
  for (NetworkDevices* c = node->FirstChild; c != nullptr; c = c->NextSibling) {
    if (TextOf(c->Name) == name) return c;
  }
  return nullptr;
}

size_t CheckTree(const NetworkDevices* root) {
  // The root counts as seen from the start, so a link leading back to it is reported too. Its own
  // siblings are not visited.
  std::unordered_set<const NetworkDevices*> seen{root};
  std::vector<const NetworkDevices*> pending{root};
  while (!pending.empty()) {
    const NetworkDevices* n = pending.back();
    pending.pop_back();
    for (const NetworkDevices* c = n->FirstChild; c != nullptr; c = c->NextSibling) {
      // Stops at the first repeat, since following a cycle would never end.
      if (!seen.insert(c).second) {
        ADD_FAILURE() << "node '" << TextOf(c->Name) << "' is linked twice";
        return seen.size();
      }
      EXPECT_EQ(c->Parent, n) << "node '" << TextOf(c->Name) << "' has a wrong Parent";
      pending.push_back(c);
    }
  }
  return seen.size();
}

ListFolder::ListFolder() = default;

void ListFolder::Write(const std::string& name, const std::string& bytes) const {
  vtx::testing::WriteFile(dir_.File(name), bytes);
}

int ListFolder::Read(DeviceListKind kind) {
  return net.ReadDeviceLists(root.get(), dir_.path() + "/", &ignore, kind, &count);
}

}  // namespace vtx::engine::testing
