#include "engine/monitors/range_nodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtx::engine {
namespace {

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

class RangeNodesTest : public ::testing::Test {
 protected:
  // Monitors are kept in the order they are added.
  MonitorObject* Add(uint32_t first, uint32_t last, uint32_t flags = 0,
                     uint8_t kind = kMonitorKindIpRange) {
    auto* m = new MonitorObject();
    m->MonitorId = static_cast<uint16_t>(++ids_);
    m->MonitorKind = kind;
    m->MonitorFlags = flags;
    m->RangeFirst = first;
    m->RangeLast = last;
    MonitorObject** tail = &data_.Monitors;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = m;
    return m;
  }

  // The names of the group's children in order, each checked for the
  // fields every address node has.
  std::vector<std::string> Names(const RangeMonitorNodes& nodes) {
    std::vector<std::string> names;
    if (!nodes.Group) return names;
    EXPECT_EQ(nodes.Group->NodeFlags, 0u);
    for (NetworkDevices* n = nodes.Group->FirstChild; n != nullptr; n = n->NextSibling) {
      EXPECT_EQ(n->NodeFlags, kNodeRangeAddress);
      EXPECT_EQ(n->Monitors.size(), 1u);
      EXPECT_EQ(n->Parent, nodes.Group.get());
      names.emplace_back(n->Name);
    }
    EXPECT_EQ(names.size(), nodes.Count);
    return names;
  }

  EngineData data_;
  int ids_ = 0;
};

TEST_F(RangeNodesTest, AddressesOfActiveRangesLastFirstWithTheirExclusions) {
  MonitorObject* a = Add(Ip(10, 0, 0, 1), Ip(10, 0, 0, 3));
  a->RangeExcluded[1] = 1;
  // The second monitor's entries count from its own first address; only
  // bit 0 of an entry excludes.
  MonitorObject* b = Add(Ip(192, 168, 1, 254), Ip(192, 168, 2, 1));
  b->RangeExcluded[0] = 0xFE;
  b->RangeExcluded[2] = 0x01;
  Add(Ip(10, 9, 0, 1), Ip(10, 9, 0, 2), kMonitorInactive);
  Add(Ip(10, 9, 0, 1), Ip(10, 9, 0, 2), kMonitorSuspended);
  Add(Ip(10, 9, 0, 1), Ip(10, 9, 0, 2), 0, kMonitorKindUser);
  Add(Ip(10, 9, 0, 1), Ip(10, 9, 0, 2), 0, 2);

  RangeMonitorNodes nodes = MakeRangeMonitorNodes(data_);
  EXPECT_EQ(Names(nodes), (std::vector<std::string>{"192.168.2.1", "192.168.1.255", "192.168.1.254",
                                                    "10.0.0.3", "10.0.0.1"}));
  ASSERT_TRUE(nodes.Group);
  EXPECT_EQ(nodes.Group->FirstChild->Address, Ip(192, 168, 2, 1));
  EXPECT_EQ(nodes.Group->FirstChild->Monitors[0], b);
  EXPECT_TRUE(nodes.Cut.empty());
}

TEST_F(RangeNodesTest, EdgesOfTheAddressSpaceAndBackwardRanges) {
  struct Case {
    uint32_t first, last;
    std::vector<std::string> names;
  };
  for (const Case& c : {
           Case{Ip(10, 0, 0, 5), Ip(10, 0, 0, 4), {}},
           Case{0, 1, {"0.0.0.1", "<N/A>"}},
           Case{0xFFFFFFFEu, 0xFFFFFFFFu, {"255.255.255.255", "255.255.255.254"}},
           Case{Ip(127, 0, 0, 9), Ip(127, 0, 0, 9), {"127.0.0.9"}},
       }) {
    EngineData fresh;
    std::swap(data_.Monitors, fresh.Monitors);
    Add(c.first, c.last);
    RangeMonitorNodes nodes = MakeRangeMonitorNodes(data_);
    EXPECT_EQ(Names(nodes), c.names) << std::hex << c.first << "-" << c.last;
    EXPECT_EQ(nodes.Group != nullptr, !c.names.empty());
  }
}

TEST_F(RangeNodesTest, LongRangesAreCutAndTheirLaterAddressesCannotBeExcluded) {
  // 300 addresses: entry 255 is the last that can exclude one.
  MonitorObject* m = Add(Ip(10, 1, 0, 0), Ip(10, 1, 0, 0) + 299);
  m->RangeExcluded[255] = 1;
  RangeMonitorNodes nodes = MakeRangeMonitorNodes(data_);
  EXPECT_EQ(nodes.Count, 299u);
  EXPECT_TRUE(nodes.Cut.empty());

  // The whole address space would be days of echoes: the first /16 only.
  data_.Monitors->RangeFirst = 0;
  data_.Monitors->RangeLast = 0xFFFFFFFFu;
  data_.Monitors->RangeExcluded[255] = 0;
  nodes = MakeRangeMonitorNodes(data_);
  EXPECT_EQ(nodes.Count, kMaxRangeAddresses);
  ASSERT_EQ(nodes.Cut.size(), 1u);
  EXPECT_EQ(nodes.Group->FirstChild->Address, kMaxRangeAddresses - 1);

  // Exactly the bound is not cut.
  data_.Monitors->RangeFirst = Ip(10, 2, 0, 0);
  data_.Monitors->RangeLast = Ip(10, 2, 255, 255);
  nodes = MakeRangeMonitorNodes(data_);
  EXPECT_EQ(nodes.Count, kMaxRangeAddresses);
  EXPECT_TRUE(nodes.Cut.empty());
}

}  // namespace
}  // namespace vtx::engine
