/*
 * Checks how DetectChanges weighs the records BuildRecords has just made for a node against the
 * device's stored ones, and which user it settles on. The tests share the WorkerRecords `w_`: they
 * alter node fields, result block bytes or stored fields, call BuildRecords and then
 * DetectChanges, and read the change counts, the log and the records of both sides. The order
 * matters, because DetectChanges returns 0 while nothing is built. The user tests add no stored
 * device; the change tests store a copy of a first build, so one alteration accounts for the whole
 * count.
 */
#include <cstring>
#include <functional>
#include <string>

#include "tests/scan/records/records_fixture.h"

namespace vtx::engine::testing {
namespace {

bool SameBytes(const void* a, const void* b, size_t n) {
  return std::memcmp(a, b, n) == 0;
}

class UserTest : public RecordsTest {
 protected:
  // "alice" exists both in corp (100) and as a local account (101), so the id found tells which
  // domain was searched. "bob" exists in sales alone.
  UserTest() {
    AddDomain("sales", 6);
    AddUser("alice", kCorpId, 100);
    AddUser("alice", kLocalUsersDomainId, 101);
    AddUser("bob", 6, 103);
  }

  // The user the comparison settles on for the user text `text`.
  uint32_t UserIdFor(const char* text) {
    w_.LoggedOnUser = text;
    w_.ThreadLog.clear();
    // ~0u stands for a failed step, which keeps it apart from 0, the result when no user is
    // settled on.
    if (BuildRecords(w_) != 1) return ~0u;
    w_.LoggedOnUser = text;  // as the user search would leave it
    if (DetectChanges(w_) != 1) return ~0u;
    return w_.NewBasic->UserId;
  }
};

TEST_F(UserTest, TheUserTextNamesTheUserAndItsDomain) {
  struct Case {
    const char* text;
    uint32_t user_id;
  };
  // In "pc1.corp\alice" the domain part is cut to "pc1", which equals the node name "PC1" without
  // regard to case, so the local 101 wins over corp's 100. "sales\alice" gives 0 because sales is
  // a known domain without an alice: there is no fallback to the local account, unlike for an
  // unknown domain.
  const Case cases[] = {
      {"corp\\alice", 100},
      {"CORP\\ALICE", 100},              // letter case ignored
      {"corp.example.com\\alice", 100},  // the domain part ends at its first "."
      {"pc1\\alice", 101},               // the device's own name: a local account
      {"pc1.corp\\alice", 101},
      {"sales\\bob", 103},  // a domain other than the node's
      {"sales\\alice", 0},
      {"nowhere\\alice", 101},  // an unknown domain: looked up as local
      {"alice", 101},           // no domain part, ghosts allowed
      {"x\\corp\\alice", 101},  // the user name follows the last "\"
      {"corp\\", 0},
  };
  // With the option set, the plain "alice" row would be dropped as a ghost instead of being looked
  // up.
  data_.OptionFlags &= ~kOptionIgnoreUsersWithoutDomain;
  for (const Case& c : cases) EXPECT_EQ(UserIdFor(c.text), c.user_id) << c.text;
}

TEST_F(UserTest, AUserWithoutDomainIsAGhostWhenTheOptionSaysSo) {
  data_.OptionFlags = kOptionIgnoreUsersWithoutDomain;
  EXPECT_EQ(UserIdFor("alice"), 0u);
  EXPECT_EQ(w_.ThreadLog, "Ignoring ghost user (alice). ");
  EXPECT_TRUE(w_.LoggedOnUser.empty());
  // "\alice" has a backslash but an empty domain part: a ghost too.
  EXPECT_EQ(UserIdFor("\\alice"), 0u);
  EXPECT_EQ(w_.ThreadLog, "Ignoring ghost user (\\alice). ");
  // The same option leaves a user with a domain part alone, and nothing is logged.
  EXPECT_EQ(UserIdFor("corp\\alice"), 100u);
  EXPECT_EQ(w_.ThreadLog, "");
}

TEST_F(UserTest, ADomainThatIgnoresUsersDropsTheUserFoundLater) {
  // "corp\alice" gives 100 without this flag, so the flag alone explains the 0 and the emptied
  // user text.
  corp_->DomainFlags |= kDomainIgnoreUsers;
  EXPECT_EQ(UserIdFor("corp\\alice"), 0u);
  EXPECT_TRUE(w_.LoggedOnUser.empty());
}

// A stored device whose records are what this cycle builds before each case
// changes one thing.
class ChangesTest : public UserTest {
 protected:
  // The block must be filled and the WMI answer set before BuildRecords, since its result becomes
  // the stored state.
  ChangesTest() {
    stored_ = AddStored(1);
    Put<uint32_t>(204, 0x06010100);
    Put<uint16_t>(222, 0x0100);
    Put<uint32_t>(184, 5);
    AnswerWmi();
    BuildRecords(w_);
    stored_->Basic = *w_.NewBasic;
    stored_->Plus = *w_.NewPlus;
    // A fresh build has neither these earlier times nor these made-up links, so a test can tell
    // whether a value came from the stored record or the new one. They do not count as changes:
    // the "nothing" case expects 0,0.
    stored_->Basic.StateTime = kEarlierTime;
    stored_->Basic.ConfirmedTime = kEarlierTime;
    stored_->Plus.StateTime = kEarlierTime;
    stored_->Basic.PreviousBasic = 0x1111;
    stored_->Basic.UserChain = 0x2222;
    stored_->Plus.PreviousPlus = 0x3333;
  }

  // A failed ASSERT here leaves only this helper; the calling test goes on to its own checks.
  void Compare() {
    w_.ThreadLog.clear();
    ASSERT_EQ(BuildRecords(w_), 1);
    ASSERT_EQ(DetectChanges(w_), 1);
  }

  DynamicData* stored_ = nullptr;
};

TEST_F(ChangesTest, EachComparedFieldCountsOnce) {
  struct Case {
    const char* what;
    std::function<void()> change;
    // The counts expected in BasicChanges and PlusChanges.
    uint32_t basic, plus;
  };
  const Case cases[] = {
      {"nothing", [] {}, 0, 0},
      {"echo reply time", [this] { node_.PingStatus = 900; }, 0, 0},
      {"echo attempt", [this] { node_.PingStatus = 0x1000 | 12; }, 1, 0},
      {"WMI class", [this] { w_.WmiError = -1; }, 1, 0},
      {"server type", [this] { node_.ServerType = 0x1; }, 1, 0},
      {"server type and so the type", [this] { node_.ServerType = 0x8; }, 2, 0},
      {"domain", [this] { node_.Domain = nullptr; }, 1, 0},
      {"low byte at 48",
       [this] {
         // Both cases at 48 set the valid bit. 0x01 alters the low byte and counts once, while
         // 0xFF3F00 has a low byte of 0 and so changes nothing that is compared.
         Put<uint32_t>(224, 0x01);
         w_.WmiWord0 |= kWmiBasic48Valid;
       },
       1, 0},
      {"upper bytes at 48",
       [this] {
         Put<uint32_t>(224, 0xFF3F00);
         w_.WmiWord0 |= kWmiBasic48Valid;
       },
       0, 0},
      {"monitor events", [this] { stored_->Basic.MonitorEventCount = 2; }, 1, 0},
      {"word at 46", [this] { Put<uint16_t>(208, 9); }, 1, 0},
      {"owner", [this] { stored_->Basic.OwnerId = 41; }, 1, 0},
      {"presence alert not compared", [this] { stored_->Basic.PresenceAlert = 1; }, 0, 0},
      {"user", [this] { w_.WmiResultUser = "corp\\alice"; }, 1, 0},
      {"os version", [this] { Put<uint32_t>(204, 0x0A000000); }, 0, 1},
      {"product suite", [this] { Put<uint16_t>(220, 3); }, 0, 1},
      {"address", [this] { node_.Address = 0x7F000002; }, 0, 1},
      {"extended value", [this] { Put<uint32_t>(188, 1); }, 0, 1},
      {"extended value not compared",
       [this] {
         Put<uint32_t>(188, 1);
         stored_->DeviceFlags |= kDeviceExtendedValueNotCompared;
       },
       0, 0},
      {"byte 49", [this] { stored_->Plus.Byte49 = 1; }, 0, 1},
      {"byte 50", [this] { stored_->Plus.Byte50 = 1; }, 0, 1},
      // Without the WMI answer: the extended value, OsVersion, ProductSuite and WmiFilled.
      {"WMI failed", [this] { node_.NodeState |= kNodeWmiFailed; }, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture object, so whatever a case may alter is saved here and put back
    // at the end of the loop; a leftover would add to the next case's count.
    DynamicDataRecord before = stored_->Stored();
    NetworkDevices& n = node_;
    uint32_t state = n.NodeState, server = n.ServerType, address = n.Address;
    uint16_t ping = n.PingStatus;
    std::vector<uint8_t> block = block_;
    c.change();
    Compare();
    EXPECT_EQ(w_.BasicChanges, c.basic);
    EXPECT_EQ(w_.PlusChanges, c.plus);
    if (c.basic + c.plus == 0) {
      EXPECT_EQ(w_.ThreadLog.find("changes detected"), std::string::npos) << w_.ThreadLog;
    } else {
      std::string log =
          std::to_string(c.basic) + "," + std::to_string(c.plus) + " changes detected. ";
      // Only the end of the log is compared, as other text may come before it. The 0x8 server
      // type, for example, must end in "2,0 changes detected. ".
      EXPECT_TRUE(w_.ThreadLog.ends_with(log)) << w_.ThreadLog;
    }
    // Back to the stored state for the next case.
    stored_->Stored() = before;
    n.NodeState = state;
    n.ServerType = server;
    n.Address = address;
    n.PingStatus = ping;
    n.Domain = corp_;
    // w_.WmiResult points into block_, so the bytes go back into the same vector; a copy of equal
    // size needs no new buffer.
    block_ = block;
    w_.WmiError = 0;
    w_.WmiWord0 = 0xF0;
    w_.WmiResultUser = nullptr;
    w_.LoggedOnUser.clear();
  }
}

// A reply time alone is no change, so the new record becomes the stored one, old StateTime and
// links included, with only ConfirmedTime moved to this cycle. The measured 900 is dropped for the
// stored 12.
TEST_F(ChangesTest, OnlyTheReplyTimeChangedKeepsTheStoredBasicRecord) {
  node_.PingStatus = 900;
  Compare();
  EXPECT_EQ(w_.BasicChanges, 0u);
  DynamicDataBasic expected = stored_->Basic;
  expected.ConfirmedTime = kCycleTime;
  EXPECT_TRUE(SameBytes(w_.NewBasic.get(), &expected, sizeof expected));
  EXPECT_EQ(w_.NewBasic->ReachStatus & 0xFFF, 12u);  // the stored reply time
  EXPECT_EQ(stored_->Basic.ConfirmedTime, kEarlierTime);
  EXPECT_TRUE(SameBytes(w_.NewPlus.get(), &stored_->Plus, sizeof stored_->Plus));
}

TEST_F(ChangesTest, AnotherUserMarksTheStoredUserId) {
  stored_->Basic.UserId = 100;
  w_.WmiResultUser = "corp\\alice";
  Compare();
  EXPECT_EQ(w_.BasicChanges, 0u);
  EXPECT_EQ(stored_->Basic.UserId, 100u);

  w_.WmiResultUser = "sales\\bob";
  Compare();
  EXPECT_EQ(w_.BasicChanges, 1u);
  EXPECT_EQ(w_.NewBasic->UserId, 103u);
  // The mark is or-ed into the stored id, so the old user can still be read from it.
  EXPECT_EQ(stored_->Basic.UserId, 100u | kUserChanged);
  EXPECT_EQ(stored_->Basic.ConfirmedTime, kCycleTime);  // the stored state ends here
  EXPECT_NE(w_.ThreadLog.find("1,0 changes detected. "), std::string::npos);

  // Compared again, the mark does not turn the same user into a change.
  w_.WmiResultUser = "corp\\alice";
  // The stored id is still 100 | kUserChanged here, yet it has to match the plain 100 found for
  // alice.
  Compare();
  EXPECT_EQ(w_.BasicChanges, 0u);
}

// The stored OsVersion 0x5010 differs from the built 0x6011, but after silence this is not
// counted. The new extended record overwrites the stored one in place, and both new records keep
// the stored links, so no step is added to the history.
TEST_F(ChangesTest, ADeviceBackFromSilenceLeavesNoHistory) {
  stored_->Basic.ReachStatus = kReachNoAnswer;
  stored_->Plus.OsVersion = 0x5010;
  Compare();
  EXPECT_EQ(w_.BasicChanges, 0u);
  EXPECT_EQ(w_.PlusChanges, 0u);
  EXPECT_EQ(w_.ThreadLog.find("changes detected"), std::string::npos);
  EXPECT_EQ(w_.NewPlus->OsVersion, 0x6011);
  EXPECT_EQ(w_.NewPlus->PreviousPlus, 0x3333u);
  EXPECT_TRUE(SameBytes(&stored_->Plus, w_.NewPlus.get(), sizeof stored_->Plus));
  EXPECT_EQ(w_.NewBasic->StateTime, kCycleTime);
  EXPECT_EQ(w_.NewBasic->PreviousBasic, 0x1111u);
  EXPECT_EQ(w_.NewBasic->UserChain, 0x2222u);
  EXPECT_EQ(w_.NewBasic->ReachStatus, 12u);
}

// Without a difference in the extended record nothing is overwritten: the new one takes over the
// stored content with its earlier StateTime.
TEST_F(ChangesTest, ASilentDeviceWhoseExtendedRecordIsUnchangedKeepsTheStoredOne) {
  stored_->Basic.ReachStatus = kReachNoAnswer;
  Compare();
  EXPECT_EQ(w_.PlusChanges, 0u);
  EXPECT_TRUE(SameBytes(w_.NewPlus.get(), &stored_->Plus, sizeof stored_->Plus));
  EXPECT_EQ(w_.NewPlus->StateTime, kEarlierTime);
}

// An answering device gets the cycle time in its new record. The stored record gets it only when
// its state ends in this cycle, by a counted change or by falling silent; otherwise it keeps the
// earlier time.
TEST_F(ChangesTest, ConfirmedTime) {
  struct Case {
    const char* what;
    bool stored;
    bool stored_answered;
    bool answers;
    bool changed;
    uint32_t new_confirmed;
    uint32_t stored_confirmed;
  };
  const Case cases[] = {
      {"new device answers", false, false, true, false, kCycleTime, kEarlierTime},
      {"new device silent", false, false, false, false, 0, kEarlierTime},
      {"unchanged, answers", true, true, true, false, kCycleTime, kEarlierTime},
      {"changed, answers", true, true, true, true, kCycleTime, kCycleTime},
      {"answered before, silent now", true, true, false, false, 0, kCycleTime},
      {"silent before and now", true, false, false, false, kEarlierTime, kEarlierTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicDataRecord before = stored_->Stored();
    if (!c.stored_answered) stored_->Basic.ReachStatus = kReachNoAnswer;
    // Without the link the node counts as new. stored_ still exists, and its time must then stay
    // untouched.
    node_.Device = c.stored ? stored_ : nullptr;
    node_.PingStatus = c.answers ? 12 : kReachNoAnswer;
    // One counted change, as in the "server type" case above.
    if (c.changed) node_.ServerType = 0x1;
    if (!c.answers && !c.stored_answered) node_.NodeState = 0;  // no inventory either
    Compare();
    EXPECT_EQ(w_.NewBasic->ConfirmedTime, c.new_confirmed);
    EXPECT_EQ(stored_->Basic.ConfirmedTime, c.stored_confirmed);
    stored_->Stored() = before;
    // PingStatus and Device are set anew at the top of each round, so only these two node fields
    // need resetting.
    node_.ServerType = 0;
    node_.NodeState = kNodeWmiTried;
  }
}

// Uses the plain fixture, where BuildRecords has not run: the result is 0 and the log stays empty.
TEST_F(RecordsTest, NothingToCompareBeforeTheRecordsAreBuilt) {
  EXPECT_EQ(DetectChanges(w_), 0);
  EXPECT_EQ(w_.ThreadLog, "");
}

}  // namespace
}  // namespace vtx::engine::testing
