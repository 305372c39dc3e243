// DeviceTreeIndex: answers FindNodeByName and FindNodeByAddress from the
// root of the device tree without walking it, for the device list reader,
// which asks once per line of files that may hold a hundred thousand
// lines each.
//
// Every answer is the node the linear walk from the root would return: the
// first match in pre-order over the root, its subtree and the root's later
// siblings.  Each indexed node carries its pre-order rank, and each name
// (in lower case) and each address keeps its nodes ordered by rank, so the
// first match is the smallest rank.  The index sees the tree as it was
// when it was built plus the changes made through it; it must be the only
// way the tree changes while it is in use.  The two changes it makes are
// the two the list reader needs:
//   - Unlink: a node (with its subtree) leaves its place;
//   - LinkFirstChild: a subtree becomes the root's first child, so its
//     nodes come before every other node but the root.
// A node is unlinked through the link that points at it in the tree (its
// parent's FirstChild or its previous sibling's NextSibling), so that no
// walk along a long row of siblings is needed.
//
// Ownership: the index owns nothing; the nodes belong to the tree.
// Threads: one thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vtx::engine {

class NetworkDevices;

class DeviceTreeIndex final {
 public:
  // Indexes every node that the walks from root reach (none for null).
  explicit DeviceTreeIndex(NetworkDevices* root);
  DeviceTreeIndex(const DeviceTreeIndex&) = delete;
  DeviceTreeIndex& operator=(const DeviceTreeIndex&) = delete;

  // As FindNodeByName(root, name): names compare ignoring letter case.
  NetworkDevices* FindByName(std::string_view name) const;
  // As FindNodeByAddress(root, address).
  NetworkDevices* FindByAddress(uint32_t address) const;

  // Takes an indexed node other than the root out of the tree with its
  // subtree: its place goes to its next sibling; afterwards it has no
  // Parent and no NextSibling.  False (and nothing changes) for the root
  // or a node the index does not hold.
  bool Unlink(NetworkDevices* node);

  // Links `node` (no Parent, not in the tree) as the root's first child
  // and indexes it with its subtree (not its NextSibling, which is
  // replaced).  Nothing happens without a root.
  void LinkFirstChild(NetworkDevices* node);

  // Indexed nodes, for tests.
  size_t size() const { return nodes_.size(); }

 private:
  struct Place {
    int64_t rank;
    NetworkDevices*
        holder;  // the node whose FirstChild or NextSibling is this one; none for the root
  };
  using Ranked = std::set<std::pair<int64_t, NetworkDevices*>>;

  void Add(NetworkDevices* node, int64_t rank, NetworkDevices* holder);
  void Forget(NetworkDevices* node);
  // The nodes of node's subtree in pre-order, with their holders; with
  // `siblings` also node's later siblings and their subtrees.
  static void Walk(NetworkDevices* node, bool siblings,
                   std::vector<std::pair<NetworkDevices*, NetworkDevices*>>* out);

  NetworkDevices* root_;
  int64_t front_ = 0;  // ranks below this one are free for nodes linked in front
  std::unordered_map<NetworkDevices*, Place> nodes_;
  std::unordered_map<std::string, Ranked> names_;
  std::unordered_map<uint32_t, Ranked> addresses_;
};

}  // namespace vtx::engine
