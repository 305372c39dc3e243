// NetworkDevices: one node of the device tree of a cycle (a domain, a
// device or an address of an IP range monitor).  Built by discovery,
// walked by the device scan, never stored.
//
// Ownership: a node owns its first child and its next sibling, so the root
// owns the whole tree; destroying a node destroys its subtree and all its
// later siblings (iteratively: trees of any size and shape are safe).  The
// Monitors and NodeEvents lists are owned by the node, the monitors and
// events they point to are not.  Domain and Device point into EngineData.
//
// Threads: a worker thread may change the node of its own device only.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace vtx::engine {

class DomainWorkGroup;
class DynamicData;
class MonitorObject;
struct EventObject;

// NodeFlags: the kind of a node.
inline constexpr uint32_t kNodeDomain = 1;
inline constexpr uint32_t kNodeBrowsedComputer = 2;
inline constexpr uint32_t kNodeListedComputer = 4;
inline constexpr uint32_t kNodeListedDevice = 8;
inline constexpr uint32_t kNodeRangeAddress = 256;
// The kinds the device scan takes: computers, listed devices, range addresses.
inline constexpr uint32_t kNodeScanKinds = 0x10E;
inline constexpr uint32_t kNodeNetList = 0x1000;  // a "net" device list file
inline constexpr uint32_t kNodePcList = 0x10000;  // a "pc" computer list file
// NextNode: in a kind mask, do not descend into the node's children.
inline constexpr uint32_t kNodeSkipChildren = 0x80000000u;

class NetworkDevices final {
 public:
  // All zero, no links, an empty Monitors list and no NodeEvents.
  NetworkDevices() = default;
  ~NetworkDevices();
  NetworkDevices(const NetworkDevices&) = delete;
  NetworkDevices& operator=(const NetworkDevices&) = delete;

  // Makes `child` (which must have no parent) this node's first child.
  void AddChildFront(NetworkDevices* child);

  char Name[128] = {};     // device name or dotted IPv4 text
  char Comment[128] = {};  // comment or description
  uint32_t NodeState = 0;  // scan state bits
  uint32_t NodeFlags = 0;  // kNode* kind
  uint32_t Address = 0;    // IPv4, first octet in the most significant byte
  uint32_t ServerType = 0;
  uint16_t ServerVersion = 0;
  uint16_t PingStatus = 0;  // echo result
  DomainWorkGroup* Domain = nullptr;
  DynamicData* Device = nullptr;                          // null for a device not stored yet
  std::vector<MonitorObject*> Monitors;                   // monitors that apply
  std::unique_ptr<std::vector<EventObject*>> NodeEvents;  // events found, or none
  NetworkDevices* Parent = nullptr;
  NetworkDevices* FirstChild = nullptr;
  NetworkDevices* NextSibling = nullptr;
};

// Depth first from `node`: the node, its first child's subtree, then its
// later siblings (and their subtrees).  Never climbs above `node`.
// FindNodeByName compares names ignoring letter case.
NetworkDevices* FindNodeByName(NetworkDevices* node, std::string_view name);
NetworkDevices* FindNodeByAddress(NetworkDevices* node, uint32_t address);

// The walk of the device scan: the first node in pre-order, starting at
// `node`, whose NodeFlags share a bit with `kind_mask`.  `node` itself is a
// candidate unless `leaving`; its children are skipped when `kind_mask`
// has kNodeSkipChildren.  After the last sibling the walk climbs back to
// the nodes it went down from, and above the starting node through Parent
// (so a walk that starts inside a subtree needs the Parent links, which
// AddChildFront sets).  NextNode(n, mask, true) is the next matching node
// after n, and NextNode(root, mask, false) the first one.
NetworkDevices* NextNode(NetworkDevices* node, uint32_t kind_mask, bool leaving);

}  // namespace vtx::engine
