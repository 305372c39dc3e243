#include "engine/monitors/monitor_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/model/domain_work_group.h"

namespace vtx::engine {
namespace {

TEST(MonitorApplies, FlagsAnswerAndSubjectType) {
  struct Case {
    uint32_t flags;
    uint8_t kind;
    bool no_answer;
    uint8_t type;
    bool applies;
  };
  const uint32_t without_answer = kMonitorAppliesWithoutAnswer;
  for (const Case& c : {
           // Deleted, suspended and inactive monitors never apply, not even to "any".
           Case{kDeletedFlag, 2, false, kSubjectAny, false},
           Case{kMonitorSuspended, 2, false, kSubjectAny, false},
           Case{kMonitorInactive, kMonitorKindIpRange, false, kSubjectRangeAddress, false},
           Case{0, 2, true, kSubjectAny, true},
           // A silent subject only with the bit for it.
           Case{0, 2, true, 3, false},
           Case{without_answer, 2, true, 3, true},
           Case{0, 2, false, 3, true},
           // Types from 192 on only to monitors of that kind.
           Case{0, kMonitorKindIpRange, false, kSubjectRangeAddress, true},
           Case{0, kMonitorKindUser, false, kSubjectRangeAddress, false},
           Case{0, 2, false, kMonitorKindUser, false},
           Case{0, kMonitorKindIpRange, false, 5, true},
       }) {
    MonitorObject m;
    m.MonitorFlags = c.flags;
    m.MonitorKind = c.kind;
    EXPECT_EQ(MonitorApplies(m, c.no_answer, c.type), c.applies)
        << "flags " << std::hex << c.flags << std::dec << " kind " << int{c.kind} << " silent "
        << c.no_answer << " type " << int{c.type};
  }
}

class CollectMonitorIdsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [id, kind] :
         {std::pair<uint16_t, uint8_t>{10, kMonitorKindIpRange}, {11, kMonitorKindUser}, {12, 2}}) {
      auto* m = new MonitorObject();
      m->MonitorId = id;
      m->MonitorKind = kind;
      LinkFront(data_.Monitors, m);
    }
    domain_ = new DomainWorkGroup();
    domain_->DomainId = 4;
    // 11 is a user monitor, 99 names no monitor, the list ends at the 0.
    const uint16_t ids[] = {12, 11, 99, 10, 0, 12};
    std::copy(std::begin(ids), std::end(ids), domain_->MonitorIds);
    LinkFront(data_.Domains, domain_);
  }

  static std::unique_ptr<DynamicData> Record(uint8_t type, int16_t domain,
                                             std::initializer_list<uint16_t> own) {
    auto r = std::make_unique<DynamicData>(type);
    r->SetDomainId(domain);
    std::copy(own.begin(), own.end(), r->MonitorIds);
    return r;
  }

  EngineData data_;
  DomainWorkGroup* domain_ = nullptr;
};

TEST_F(CollectMonitorIdsTest, OwnThenTheDomainsOfTheRecordsSide) {
  struct Case {
    uint8_t type;
    int16_t domain;
    unsigned mode;
    std::vector<uint16_t> ids;
    int count;
  };
  for (const Case& c : {
           Case{3, 4, kCollectOwn, {7, 8}, 2},
           Case{3, 4, kCollectDomain, {12, 10}, 2},
           Case{3, 4, kCollectOwn | kCollectDomain | kCollectSeparator, {7, 8, 0, 12, 10}, 4},
           // A user takes the domain's user monitors only.
           Case{0, 4, kCollectOwn | kCollectDomain, {7, 8, 11}, 3},
           // No domain: no separator either.
           Case{3, 5, kCollectOwn | kCollectDomain | kCollectSeparator, {7, 8}, 2},
           Case{3, 4, 0, {}, 0},
       }) {
    auto r = Record(c.type, c.domain, {7, 8, 0, 9});
    std::vector<uint16_t> ids;
    EXPECT_EQ(CollectMonitorIds(data_, *r, c.mode, &ids), c.count) << "mode " << c.mode;
    EXPECT_EQ(ids, c.ids) << "mode " << c.mode << " type " << int{c.type};
  }
}

TEST_F(CollectMonitorIdsTest, FullListsEndAtTheirSize) {
  auto r = Record(3, 4, {});
  std::fill_n(r->MonitorIds, 64, uint16_t{12});
  std::fill_n(domain_->MonitorIds, 16, uint16_t{10});
  std::vector<uint16_t> ids;
  EXPECT_EQ(CollectMonitorIds(data_, *r, kCollectOwn | kCollectDomain, &ids), 64 + 16);
}

}  // namespace
}  // namespace vtx::engine
