/*
 * Keeps three hash maps in step with a linked tree: node to rank and holder, lower-case name to
 * ranked nodes, and address to ranked nodes. Building walks the whole tree once; a look-up then
 * takes the first element of one ordered set. Unlinking and linking patch the neighbouring
 * pointers and walk only the moved subtree to drop or add its entries.
 */
#include "engine/discovery/device_tree_index.h"

#include <limits>

#include "engine/discovery/device_list_lines.h"
#include "engine/model/ansi_text.h"
#include "engine/model/network_devices.h"

namespace vtx::engine {
namespace {

// The root comes first whatever is linked in front of its children.
constexpr int64_t kRootRank = std::numeric_limits<int64_t>::min();

}  // namespace

DeviceTreeIndex::DeviceTreeIndex(NetworkDevices* root) : root_(root) {
  if (root == nullptr) return;
  std::vector<std::pair<NetworkDevices*, NetworkDevices*>> order;
  Walk(root, true, &order);
  Add(root, kRootRank, nullptr);
  // order[0] is the root, added above; the others get ranks 1, 2, 3 and so on, which leaves the
  // negative ranks for subtrees linked in front later.
  for (size_t i = 1; i < order.size(); ++i) {
    Add(order[i].first, static_cast<int64_t>(i), order[i].second);
  }
}

void DeviceTreeIndex::Walk(NetworkDevices* node, bool siblings,
                           std::vector<std::pair<NetworkDevices*, NetworkDevices*>>* out) {
  // Children before the next sibling, as the linear searches go; one
  // pending sibling per level at most.
  std::vector<std::pair<NetworkDevices*, NetworkDevices*>> pending{{node, nullptr}};
  while (!pending.empty()) {
    auto [n, holder] = pending.back();
    pending.pop_back();
    out->emplace_back(n, holder);
    // The sibling is pushed before the child so that the child is popped first. Without `siblings`
    // only the start node's own next sibling is left out.
    if (n->NextSibling != nullptr && (siblings || n != node)) {
      pending.emplace_back(n->NextSibling, n);
    }
    if (n->FirstChild != nullptr) pending.emplace_back(n->FirstChild, n);
  }
}

void DeviceTreeIndex::Add(NetworkDevices* node, int64_t rank, NetworkDevices* holder) {
  nodes_[node] = Place{rank, holder};
  names_[AnsiLowerText(TextOf(node->Name))].emplace(rank, node);
  addresses_[node->Address].emplace(rank, node);
}

void DeviceTreeIndex::Forget(NetworkDevices* node) {
  auto place = nodes_.find(node);
  if (place == nodes_.end()) return;
  // The entry is looked up by the node's present Name and Address, so neither may change while the
  // node is indexed.
  std::pair<int64_t, NetworkDevices*> entry{place->second.rank, node};
  auto name = names_.find(AnsiLowerText(TextOf(node->Name)));
  // An emptied set goes with its key, because the look-ups take begin() of the set they find.
  if (name != names_.end() && name->second.erase(entry) != 0 && name->second.empty()) {
    names_.erase(name);
  }
  auto address = addresses_.find(node->Address);
  if (address != addresses_.end() && address->second.erase(entry) != 0 && address->second.empty()) {
    addresses_.erase(address);
  }
  nodes_.erase(place);
}

NetworkDevices* DeviceTreeIndex::FindByName(std::string_view name) const {
  auto found = names_.find(AnsiLowerText(name));
  return found == names_.end() ? nullptr : found->second.begin()->second;
}

NetworkDevices* DeviceTreeIndex::FindByAddress(uint32_t address) const {
  auto found = addresses_.find(address);
  return found == addresses_.end() ? nullptr : found->second.begin()->second;
}

bool DeviceTreeIndex::Unlink(NetworkDevices* node) {
  if (node == nullptr || node == root_) return false;
  auto place = nodes_.find(node);
  if (place == nodes_.end() || place->second.holder == nullptr) return false;
  NetworkDevices* holder = place->second.holder;
  NetworkDevices* next = node->NextSibling;
  if (holder->FirstChild == node) {
    holder->FirstChild = next;
  } else if (holder->NextSibling == node) {
    holder->NextSibling = next;
  } else {
    return false;  // the tree changed behind the index's back
  }
  // With siblings A, B, C, taking out B makes A the holder of C, so a later Unlink of C patches
  // the right link.
  if (next != nullptr) {
    auto after = nodes_.find(next);
    if (after != nodes_.end()) after->second.holder = holder;
  }
  std::vector<std::pair<NetworkDevices*, NetworkDevices*>> subtree;
  Walk(node, false, &subtree);
  for (const auto& entry : subtree) Forget(entry.first);
  node->Parent = nullptr;
  node->NextSibling = nullptr;
  return true;
}

void DeviceTreeIndex::LinkFirstChild(NetworkDevices* node) {
  if (root_ == nullptr || node == nullptr) return;
  NetworkDevices* old_first = root_->FirstChild;
  root_->AddChildFront(node);
  if (old_first != nullptr) {
    auto after = nodes_.find(old_first);
    if (after != nodes_.end()) after->second.holder = node;
  }
  std::vector<std::pair<NetworkDevices*, NetworkDevices*>> subtree;
  Walk(node, false, &subtree);
  // Walk gives its start node no holder, and Unlink refuses a node without one.
  subtree.front().second = root_;
  // Starting at 0, a subtree of three nodes gets -3, -2, -1 and a next one of two gets -5, -4.
  int64_t rank = front_ - static_cast<int64_t>(subtree.size());
  front_ = rank;
  for (const auto& [n, holder] : subtree) Add(n, rank++, holder);
}

}  // namespace vtx::engine
