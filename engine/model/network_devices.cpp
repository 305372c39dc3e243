#include "engine/model/network_devices.h"

#include "engine/model/ansi_text.h"

namespace vtx::engine {
namespace {

// Pre-order from `node` over its subtree and its later siblings.  Only the
// pending sibling of each level is remembered, so long sibling chains cost
// nothing and depth costs heap, not stack.
template <class Match>
NetworkDevices* FindFrom(NetworkDevices* node, Match match) {
  std::vector<NetworkDevices*> pending;
  NetworkDevices* n = node;
  while (n != nullptr || !pending.empty()) {
    if (n == nullptr) {
      n = pending.back();
      pending.pop_back();
    }
    if (match(*n)) return n;
    if (n->NextSibling != nullptr) pending.push_back(n->NextSibling);
    n = n->FirstChild;
  }
  return nullptr;
}

}  // namespace

NetworkDevices::~NetworkDevices() {
  // The nodes still to destroy are chained through their Parent field, which
  // is of no use any more once destruction has begun.  That keeps the work
  // iterative without allocating.
  NetworkDevices* chain = nullptr;
  auto push = [&chain](NetworkDevices* n) {
    if (n == nullptr) return;
    n->Parent = chain;
    chain = n;
  };
  push(FirstChild);
  push(NextSibling);
  FirstChild = nullptr;
  NextSibling = nullptr;
  while (chain != nullptr) {
    NetworkDevices* n = chain;
    chain = n->Parent;
    push(n->FirstChild);
    push(n->NextSibling);
    n->FirstChild = nullptr;
    n->NextSibling = nullptr;
    delete n;
  }
}

void NetworkDevices::AddChildFront(NetworkDevices* child) {
  child->Parent = this;
  child->NextSibling = FirstChild;
  FirstChild = child;
}

NetworkDevices* FindNodeByName(NetworkDevices* node, std::string_view name) {
  return FindFrom(node,
                  [name](const NetworkDevices& n) { return AnsiSameText(TextOf(n.Name), name); });
}

NetworkDevices* FindNodeByAddress(NetworkDevices* node, uint32_t address) {
  return FindFrom(node, [address](const NetworkDevices& n) { return n.Address == address; });
}

NetworkDevices* NextNode(NetworkDevices* node, uint32_t kind_mask, bool leaving) {
  if (node == nullptr) return nullptr;
  if (!leaving && (node->NodeFlags & kind_mask) != 0) return node;
  const uint32_t kinds = kind_mask & ~kNodeSkipChildren;
  // Nodes whose children this walk went into.  Climbing returns to them
  // first and uses Parent only above the starting node, so a subtree whose
  // Parent links were never set is still walked completely.
  std::vector<NetworkDevices*> entered;
  NetworkDevices* n = node;
  bool descend = (kind_mask & kNodeSkipChildren) == 0;
  for (;;) {
    if (descend && n->FirstChild != nullptr) {
      entered.push_back(n);
      n = n->FirstChild;
    } else {
      while (n->NextSibling == nullptr) {
        NetworkDevices* up = n->Parent;
        if (!entered.empty()) {
          up = entered.back();
          entered.pop_back();
        }
        if (up == nullptr) return nullptr;
        n = up;
      }
      n = n->NextSibling;
    }
    if ((n->NodeFlags & kinds) != 0) return n;
    descend = true;
  }
}

}  // namespace vtx::engine
