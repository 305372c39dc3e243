// RecordUserUsage: the usage blocks of one user in the Meta section.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/scan/post/post_fixture.h"

namespace vtx::engine {
namespace {

// Each test begins with the registered user alice, whose newest usage block sits in user_->Plus,
// and calls RecordUserUsage on it directly.
class UserUsageTest : public PostFixture {
 protected:
  void SetUp() override {
    PostFixture::SetUp();
    user_ = data_->FindDeviceById(data_->Users, reg_->RegisterUser("corp", "alice"));
    ASSERT_NE(user_, nullptr);
    // Empties the log, so that the exact comparisons in the tests see only what RecordUserUsage
    // writes.
    log_.clear();
  }
  // Reads the i-th device id of a block. The ids start at byte 8, behind the 8-byte link, so slot
  // 13 is bytes 60 to 63, the end of a 64-byte block.
  uint32_t Slot(const DynamicDataPlus& block, int i) const {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&block) + 8 + 4 * i, 4);
    return v;
  }

  DynamicData* user_ = nullptr;
};

TEST_F(UserUsageTest, FifteenthDeviceExtendsTheBlockAndEveryBlockIsSearched) {
  for (uint32_t id = 1; id <= 14; ++id) ASSERT_EQ(post_->RecordUserUsage(*user_, id), 1);
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(user_->Plus.PreviousPlus, 0u);
  EXPECT_EQ(Slot(user_->Plus, 13), 14u);

  // Copied before the fifteenth id, because that call stores the full block as a record and starts
  // user_->Plus afresh.
  const DynamicDataPlus full = user_->Plus;
  ASSERT_EQ(post_->RecordUserUsage(*user_, 15), 1);
  EXPECT_EQ(log_, (std::vector<LogLine>{{9, 0, "alice: Extending user usage block"}}));
  ASSERT_GT(user_->Plus.PreviousPlus, 0u);
  DynamicDataPlus stored{};
  ASSERT_EQ(db_.ReadRecord(user_->Plus.PreviousPlus, &stored, sizeof stored), 1);
  EXPECT_EQ(std::memcmp(&stored, &full, sizeof stored), 0);
  EXPECT_EQ(Slot(user_->Plus, 0), 15u);
  for (int i = 1; i < 14; ++i) EXPECT_EQ(Slot(user_->Plus, i), 0u);
  EXPECT_EQ(user_->UsageCount(), 15);

  // Ids in the stored block and in the newest one are found again.
  for (uint32_t id : {1u, 14u, 15u}) EXPECT_EQ(post_->RecordUserUsage(*user_, id), 0) << id;
  EXPECT_EQ(post_->RecordUserUsage(*user_, 16), 1);
  EXPECT_EQ(Slot(user_->Plus, 1), 16u);
  EXPECT_EQ(user_->UsageCount(), 16);
}

TEST_F(UserUsageTest, AChainThatLoopsEndsTheSearch) {
  // A stored block whose link points at itself.
  uint8_t block[64] = {};
  const int64_t a = db_.AppendRecord(sections_.Meta, sizeof block, block);
  ASSERT_GT(a, 0);
  // The record's own id is known only after the append, so the link in the first 8 bytes needs a
  // second write.
  std::memcpy(block, &a, 8);
  ASSERT_EQ(db_.UpdateRecord(static_cast<uint64_t>(a), sizeof block, block), 1);
  user_->Plus.PreviousPlus = static_cast<uint64_t>(a);
  // A search that followed the link without a stop would hang here; instead id 7 counts as new.
  EXPECT_EQ(post_->RecordUserUsage(*user_, 7), 1);
  EXPECT_EQ(Slot(user_->Plus, 0), 7u);
}

TEST_F(UserUsageTest, AFailedExtensionIsFatal) {
  for (uint32_t id = 1; id <= 14; ++id) ASSERT_EQ(post_->RecordUserUsage(*user_, id), 1);
  // Closed only once the block is full: the fifteenth id is the first that needs a new block, and
  // so a write.
  db_.CloseDatabase(false, true, 0);
  EXPECT_EQ(post_->RecordUserUsage(*user_, 15), kUsageBlockWriteFailed);
  EXPECT_EQ(log_.back(),
            (LogLine{0, kUsageBlockWriteFailed, "alice: STOP. Could not write to database"}));
  // The id that found no room is not counted.
  EXPECT_EQ(user_->UsageCount(), 14);
}

}  // namespace
}  // namespace vtx::engine
