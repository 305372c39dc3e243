/*
 * Tests the pre-order walk over a tree of NetworkDevices nodes, the searches by name and address,
 * and the destruction of a tree. A walk is a loop of NextNode calls: the first passes false, so
 * the start itself may match, and the later ones pass true, so the walk leaves the node it last
 * returned. The fixture tree is small enough to check by hand. The last two tests build one very
 * wide and one very deep tree on a small stack, where recursion per node could not finish.
 */
#include "engine/model/network_devices.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/model/ansi_text.h"
#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "tests/model/model_test_util.h"

namespace vtx::engine {
namespace {

using testing::RunOnSmallStack;

// The caller owns the new node until it is linked under a parent.
NetworkDevices* MakeNode(std::string_view name, uint32_t flags, uint32_t address = 0) {
  auto* n = new NetworkDevices();
  SetText(n->Name, name);
  n->NodeFlags = flags;
  n->Address = address;
  return n;
}

// root(1)
// +-- A(2)
// |   +-- A1(4)
// |   +-- A2(8)
// +-- B(1)
// |   +-- B1(2)
// +-- C(256)
class DeviceTreeTest : public ::testing::Test {
 protected:
  // AddChildFront puts each new child first, so children are added in reverse: C, B, A gives the
  // sibling order A, B, C. The raw pointers stay valid only as long as root_ holds the tree.
  DeviceTreeTest() : root_(MakeNode("root", kNodeDomain)) {
    C = Add(root_.get(), "C", kNodeRangeAddress, 0x0A000003);
    B = Add(root_.get(), "B", kNodeDomain);
    B1 = Add(B, "B1", kNodeBrowsedComputer, 0x7F000001);
    A = Add(root_.get(), "A", kNodeBrowsedComputer);
    A2 = Add(A, "A2", kNodeListedDevice);
    A1 = Add(A, "A1", kNodeListedComputer);
  }
  static NetworkDevices* Add(NetworkDevices* parent, std::string_view name, uint32_t flags,
                             uint32_t address = 0) {
    NetworkDevices* n = MakeNode(name, flags, address);
    parent->AddChildFront(n);
    return n;
  }
  // The names of the nodes the device scan visits with `mask`.
  std::vector<std::string> Walk(uint32_t mask) {
    std::vector<std::string> names;
    // Passing true after the first call is what moves the walk on; with false a matching node
    // would be returned again without end.
    for (NetworkDevices* n = NextNode(root_.get(), mask, false); n != nullptr;
         n = NextNode(n, mask, true)) {
      names.emplace_back(TextOf(n->Name));
    }
    return names;
  }
  std::unique_ptr<NetworkDevices> root_;
  NetworkDevices *A, *A1, *A2, *B, *B1, *C;
};

TEST_F(DeviceTreeTest, NextNodeWalksInPreOrderTakingTheMaskedKinds) {
  using Names = std::vector<std::string>;
  // The mask chooses which nodes are returned, not where the walk goes. 0x10E is 256 + 8 + 4 + 2,
  // so root and B with flag 1 are left out, yet B1 below B is still reached. No node has flag
  // 0x10, so that walk is empty.
  const std::pair<uint32_t, Names> cases[] = {
      {0x10E, {"A", "A1", "A2", "B1", "C"}},  // the device scan's kinds
      {kNodeDomain, {"root", "B"}},
      {kNodeListedComputer | kNodeListedDevice, {"A1", "A2"}},
      {kNodeRangeAddress, {"C"}},
      {0xFFFF, {"root", "A", "A1", "A2", "B", "B1", "C"}},
      {0x10, {}},
  };
  for (const auto& [mask, expected] : cases) {
    EXPECT_EQ(Walk(mask), expected) << "mask " << mask;
  }
}

TEST_F(DeviceTreeTest, NextNodeLeavingFlagAndSkipChildrenBit) {
  EXPECT_EQ(NextNode(A, 0xFFFF, false), A) << "a matching node is its own next";
  EXPECT_EQ(NextNode(A, 0xFFFF, true), A1) << "leaving goes into the children first";
  EXPECT_EQ(NextNode(A2, 0xFFFF, true), B) << "after the last child, the parent's sibling";
  EXPECT_EQ(NextNode(A, 0xFFFF | kNodeSkipChildren, true), B) << "children skipped";
  // B does not match this mask, but its children are still entered, which leads to B1.
  EXPECT_EQ(NextNode(A, kNodeBrowsedComputer | kNodeSkipChildren, true), B1)
      << "only the start node's children are skipped";
  EXPECT_EQ(NextNode(C, 0xFFFF, true), nullptr);
  // The root has no sibling, so skipping its children ends the walk.
  EXPECT_EQ(NextNode(root_.get(), 0xFFFF | kNodeSkipChildren, true), nullptr);
  EXPECT_EQ(NextNode(nullptr, 0xFFFF, false), nullptr);
}

// A single call returns from a subtree to where it went in, as the
// recursive definition of the walk does; only a walk that starts inside
// the subtree needs the Parent links to climb out of it.
TEST_F(DeviceTreeTest, NextNodeClimbsOutOfASubtreeWithoutParentLinksWithinOneCall) {
  A1->Parent = nullptr;
  A2->Parent = nullptr;
  EXPECT_EQ(NextNode(root_.get(), kNodeRangeAddress, false), C);
  EXPECT_EQ(NextNode(A, kNodeDomain, true), B);
  // A2 is the last child and its Parent is null, so the walk ends here although B matches the
  // mask.
  EXPECT_EQ(NextNode(A2, kNodeDomain, true), nullptr);
}

TEST_F(DeviceTreeTest, FindNodeByNameSearchesSubtreeAndLaterSiblingsOnly) {
  EXPECT_EQ(FindNodeByName(root_.get(), "b1"), B1);
  EXPECT_EQ(FindNodeByName(root_.get(), "ROOT"), root_.get());
  // The search from A covers A1 and A2, then B with B1, then C.
  EXPECT_EQ(FindNodeByName(A, "c"), C) << "later siblings are searched";
  EXPECT_EQ(FindNodeByName(B, "A1"), nullptr) << "earlier siblings are not";
  EXPECT_EQ(FindNodeByName(A1, "B"), nullptr) << "nor anything above the start";
  EXPECT_EQ(FindNodeByName(root_.get(), "D"), nullptr);
}

TEST_F(DeviceTreeTest, FindNodeByAddress) {
  EXPECT_EQ(FindNodeByAddress(root_.get(), 0x7F000001), B1);
  EXPECT_EQ(FindNodeByAddress(A, 0x0A000003), C);
  // C is a sibling of B1's parent, not of B1, so a search from B1 does not get there.
  EXPECT_EQ(FindNodeByAddress(B1, 0x0A000003), nullptr);
}

TEST(NetworkDevicesTest, NewNodeIsEmpty) {
  NetworkDevices n;
  EXPECT_EQ(TextOf(n.Name), "");
  EXPECT_EQ(TextOf(n.Comment), "");
  // The fields are joined with OR, so the result is zero only if each of them is zero.
  EXPECT_EQ(n.NodeState | n.NodeFlags | n.Address | n.ServerType, 0u);
  EXPECT_EQ(n.ServerVersion | n.PingStatus, 0);
  EXPECT_EQ(n.Domain, nullptr);
  EXPECT_EQ(n.Device, nullptr);
  EXPECT_TRUE(n.Monitors.empty());
  EXPECT_EQ(n.NodeEvents, nullptr);
  EXPECT_EQ(n.Parent, nullptr);
  EXPECT_EQ(n.FirstChild, nullptr);
  EXPECT_EQ(n.NextSibling, nullptr);
}

TEST(NetworkDevicesTest, DestroyingANodeLeavesItsMonitorsAndEventsAlone) {
  MonitorObject monitor;
  EventObject event(1, 2, kEventKindIpRange);
  {
    // The inner scope destroys the node while the monitor and the event still exist. Both are on
    // the stack, so a node that deleted them would free memory that never came from the heap. The
    // child made with new, in contrast, belongs to the node.
    NetworkDevices n;
    n.Monitors.push_back(&monitor);
    n.NodeEvents = std::make_unique<std::vector<EventObject*>>();
    n.NodeEvents->push_back(&event);
    n.AddChildFront(MakeNode("child", kNodeBrowsedComputer));
  }
  // Freed pointees would be caught by the address sanitizer here.
  EXPECT_EQ(monitor.MonitorId, 0);
  EXPECT_EQ(event.EventKind, kEventKindIpRange);
}

// A 256 KiB stack has 262144 bytes, fewer than 3 for each of 100000 nodes, so one call frame per
// node cannot fit.
constexpr int kManyNodes = 100000;

TEST(NetworkDevicesTest, LongSiblingChainIsWalkedAndDestroyedIteratively) {
  RunOnSmallStack([] {
    auto root = std::make_unique<NetworkDevices>();
    for (int i = 0; i < kManyNodes; ++i) {
      root->AddChildFront(
          MakeNode(std::to_string(i), kNodeBrowsedComputer, static_cast<uint32_t>(i + 1)));
    }
    int visited = 0;
    for (NetworkDevices* n = NextNode(root.get(), kNodeBrowsedComputer, false); n;
         n = NextNode(n, kNodeBrowsedComputer, true)) {
      ++visited;
    }
    EXPECT_EQ(visited, kManyNodes);
    // Node "0" with address 1 was added first and so is the last sibling; both searches have to
    // pass the whole chain to find it.
    EXPECT_NE(FindNodeByName(root.get(), "0"), nullptr);
    EXPECT_NE(FindNodeByAddress(root.get(), 1), nullptr);
    // The tree is destroyed here, while still on the small stack.
    root.reset();
  });
}

TEST(NetworkDevicesTest, DeepChainIsWalkedAndDestroyedIteratively) {
  RunOnSmallStack([] {
    auto root = std::make_unique<NetworkDevices>();
    NetworkDevices* deepest = root.get();
    for (int i = 0; i < kManyNodes; ++i) {
      NetworkDevices* n = MakeNode("n", kNodeDomain);
      deepest->AddChildFront(n);
      deepest = n;
    }
    // Only the lowest node gets this name and flag, so the searches have to go down the full
    // depth.
    SetText(deepest->Name, "bottom");
    deepest->NodeFlags = kNodeListedDevice;
    EXPECT_EQ(NextNode(root.get(), kNodeListedDevice, false), deepest);
    // Starting at the bottom, this call climbs through the whole chain of parents before it finds
    // that nothing is left.
    EXPECT_EQ(NextNode(deepest, kNodeListedDevice, true), nullptr);
    EXPECT_EQ(FindNodeByName(root.get(), "BOTTOM"), deepest);
    root.reset();
  });
}

}  // namespace
}  // namespace vtx::engine
