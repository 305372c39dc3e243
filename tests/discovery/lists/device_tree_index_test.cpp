#include "engine/discovery/device_tree_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/model/ansi_text.h"
#include "engine/model/network_devices.h"
#include "tests/discovery/lists/list_test_util.h"

namespace vtx::engine {
namespace {

using testing::AddNode;
using testing::CheckTree;
using testing::MakeNode;

// Names and addresses drawn from small pools, so that most of them occur
// several times in a tree and in several letter cases.
const char* const kNames[] = {"", "pc-a", "PC-A", "pc-b", "Pc-B", "srv", "\xc9t\xe9", "\xe9T\xc9"};
const uint32_t kAddresses[] = {0, 1, 0x0A000005, 0x7F000001};

class IndexRun {
 public:
  explicit IndexRun(uint32_t seed) : random_(seed) {}

  std::string AnyName() { return kNames[Pick(std::size(kNames))]; }
  uint32_t AnyAddress() { return kAddresses[Pick(std::size(kAddresses))]; }
  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  // Adds `count` random nodes below `top`, each under a node already there.
  void Grow(NetworkDevices* top, int count) {
    std::vector<NetworkDevices*> nodes{top};
    for (int i = 0; i < count; ++i) {
      nodes.push_back(AddNode(nodes[Pick(nodes.size())], AnyName(), 0, AnyAddress()));
    }
  }

  // The nodes a walk from root reaches (root and its later siblings too).
  static std::vector<NetworkDevices*> Reachable(NetworkDevices* root) {
    std::vector<NetworkDevices*> all, pending{root};
    while (!pending.empty()) {
      NetworkDevices* n = pending.back();
      pending.pop_back();
      all.push_back(n);
      if (n->NextSibling) pending.push_back(n->NextSibling);
      if (n->FirstChild) pending.push_back(n->FirstChild);
    }
    return all;
  }

  // Every look-up of the pools answers as the linear walks do.
  static void ExpectSameAnswers(DeviceTreeIndex& index, NetworkDevices* root) {
    for (const char* name : kNames) {
      ASSERT_EQ(index.FindByName(name), FindNodeByName(root, name)) << "name '" << name << "'";
    }
    for (uint32_t address : kAddresses) {
      ASSERT_EQ(index.FindByAddress(address), FindNodeByAddress(root, address)) << address;
    }
    ASSERT_EQ(index.FindByName("absent"), nullptr);
    ASSERT_EQ(index.FindByAddress(0x01020304), nullptr);
    ASSERT_EQ(index.size(), Reachable(root).size());
  }

 private:
  std::mt19937 random_;
};

// Random trees changed the way the list reader changes them: nodes taken
// out (with their subtrees) and put under lists that are not yet linked,
// and lists linked as the root's first child.
TEST(DeviceTreeIndexTest, AnswersAsTheLinearWalksWhileTheTreeChanges) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    IndexRun run(seed);
    auto root = MakeNode("", 0);
    run.Grow(root.get(), 60);
    // The walks go on past the root to its later siblings.
    root->NextSibling = MakeNode("pc-b", 0, 1).release();
    run.Grow(root->NextSibling, 5);

    DeviceTreeIndex index(root.get());
    IndexRun::ExpectSameAnswers(index, root.get());
    EXPECT_FALSE(index.Unlink(root.get()));

    for (int list = 0; list < 6; ++list) {
      auto pending = MakeNode("list", 0x10000);
      run.Grow(pending.get(), static_cast<int>(run.Pick(8)));
      for (int move = 0; move < 4; ++move) {
        std::vector<NetworkDevices*> all = IndexRun::Reachable(root.get());
        NetworkDevices* node = all[run.Pick(all.size())];
        if (node == root.get()) continue;
        ASSERT_TRUE(index.Unlink(node));
        EXPECT_EQ(node->Parent, nullptr);
        EXPECT_EQ(node->NextSibling, nullptr);
        EXPECT_FALSE(index.Unlink(node)) << "a node out of the tree is not held";
        pending->AddChildFront(node);
        IndexRun::ExpectSameAnswers(index, root.get());
      }
      index.LinkFirstChild(pending.release());
      IndexRun::ExpectSameAnswers(index, root.get());
    }
    // The sibling, unless it was moved into a list, is not the root's.
    std::unique_ptr<NetworkDevices> later(root->NextSibling);
    root->NextSibling = nullptr;
    CheckTree(root.get());
  }
}

TEST(DeviceTreeIndexTest, UnlinkKeepsTheRowOfSiblingsWhole) {
  auto root = MakeNode("", 0);
  NetworkDevices* domain = AddNode(root.get(), "domain", 1);
  for (const char* name : {"c", "b", "a"}) AddNode(domain, name, 8);
  DeviceTreeIndex index(root.get());
  std::vector<std::unique_ptr<NetworkDevices>> out;  // no longer the tree's
  auto unlink = [&](const char* name) {
    NetworkDevices* node = FindNodeByName(root.get(), name);
    ASSERT_TRUE(index.Unlink(node)) << name;
    out.emplace_back(node);
  };
  unlink("b");  // in the middle of the row
  EXPECT_EQ(testing::ChildNames(domain), (std::vector<std::string>{"a", "c"}));
  unlink("a");  // the first child
  EXPECT_EQ(testing::ChildNames(domain), (std::vector<std::string>{"c"}));
  unlink("c");  // the last one
  EXPECT_EQ(domain->FirstChild, nullptr);
  EXPECT_EQ(index.FindByName("c"), nullptr);
  CheckTree(root.get());
}

}  // namespace
}  // namespace vtx::engine
