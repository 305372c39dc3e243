/*
 * Checks BuildRecords, which fills a worker's NewBasic and NewPlus from the node, the stored
 * device and the block of a WMI answer. Most tests go through a table: they write values into the
 * block at fixed byte offsets with Put, mark the answer as present with AnswerWmi, call
 * BuildRecords and compare the new records. The node, the worker records and the data are shared
 * by all rows of a table, so a row has to reset whatever an earlier one may have changed.
 * StatusClassOf is tested directly.
 */
#include <climits>
#include <string>
#include <vector>

#include "tests/scan/records/records_fixture.h"

namespace vtx::engine::testing {
namespace {

TEST(StatusClassOf, EachResultGetsItsClassInBits16To19) {
  struct Case {
    int32_t result;
    uint32_t cls;
  };
  // Zero and positive results have class 0, and a negative result without a class of its own has
  // class 1. The match is exact: 0x80041010 gives 6, its neighbour 0x80041011 gives 1.
  const Case cases[] = {
      {0, 0},
      {1, 0},
      {INT32_MAX, 0},
      {static_cast<int32_t>(0x80070005u), 2},
      {static_cast<int32_t>(0x80080005u), 3},
      {static_cast<int32_t>(0x80040154u), 4},
      {static_cast<int32_t>(0x800706BAu), 5},
      {static_cast<int32_t>(0x80041010u), 6},
      {static_cast<int32_t>(0x80041064u), 7},
      {-1, 15},
      {-2, 1},
      {static_cast<int32_t>(0x80041011u), 1},
      {INT32_MIN, 1},
  };
  for (const Case& c : cases) {
    // Class 5, for example, is returned as 0x50000, which leaves the low 16 bits free for the echo
    // result.
    EXPECT_EQ(StatusClassOf(c.result), c.cls << 16) << std::hex << c.result;
  }
}

TEST_F(RecordsTest, ReachStatusIsTheWmiClassPlusTheEchoResult) {
  node_.PingStatus = kReachNoAnswer;
  w_.WmiError = static_cast<int32_t>(0x800706BAu);
  ASSERT_EQ(BuildRecords(w_), 1);
  // Class 5 for 0x800706BA gives 0x50000, and the missing echo answer adds 0x8000.
  EXPECT_EQ(w_.NewBasic->ReachStatus, 0x58000u);
  EXPECT_EQ(w_.NewBasic->StateTime, kCycleTime);
  EXPECT_EQ(w_.NewPlus->StateTime, kCycleTime);
  EXPECT_EQ(w_.NewPlus->Address, 0x7F000001u);
  EXPECT_EQ(w_.NewBasic->DomainId, kCorpId);
}

// Covers the order in which the sources of a device's type override one another: the fixed type,
// the WMI answer, the server bits, the stored type and the default of 10.
TEST_F(RecordsTest, DeviceType) {
  struct Case {
    const char* what;
    uint32_t node_flags;
    uint32_t server_type;
    uint8_t stored_type;  // 0: a new device
    bool type_new_by_server_bits;
    bool wmi;
    uint8_t fixed_type_set;
    uint8_t expected;
  };
  // A node flagged as a listed computer and nothing else gets type 1, or 3 with a server bit,
  // whatever is stored. With another flag the stored type 7 or 10 stays unless server bits speak
  // against it, and a new device gets 10 unless typing by bits is on. Bits 24 and 26 give type 4,
  // but not after a WMI answer: 0x01000000 then gives 1 and 0x01000800 gives 3.
  const Case cases[] = {
      {"listed computer", kNodeListedComputer, 0x401000, 10, false, false, 0, 1},
      {"listed computer with server bits", kNodeListedComputer, 0x8, 10, false, false, 0, 3},
      {"listed computer and a browsed one", kNodeListedComputer | 2, 0, 10, false, false, 0, 10},
      {"stored type kept", 2, 0x1000, 7, false, false, 0, 7},
      {"new, no typing by bits", 2, 0x401000, 0, false, false, 0, 10},
      {"new, typed as server", 2, 0x10, 0, true, false, 0, 3},
      {"new, typed as computer", 2, 0x400000, 0, true, false, 0, 1},
      {"new, no known bits", 2, 0x2, 0, true, false, 0, 10},
      {"virtual server bit 24", 2, 0x01000008, 1, false, false, 0, 4},
      {"virtual server bit 26", 2, 0x04000000, 1, false, false, 0, 4},
      {"server bits over the stored type", 2, 0x8000, 10, false, false, 0, 3},
      {"WMI answer: computer", 2, 0x01000000, 10, false, true, 0, 1},
      {"WMI answer: server", 2, 0x01000800, 10, false, true, 0, 3},
      {"fixed type wins over WMI", 2, 0x8, 10, false, true, 1, 9},
      {"fixed type not in force", 2, 0, 10, false, false, 2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    node_.NodeFlags = c.node_flags;
    node_.ServerType = c.server_type;
    node_.NodeState = 0;
    // Undoes the stored device and the WMI answer of the row before; a stored type of 0 then
    // leaves the node without a device.
    node_.Device = nullptr;
    w_.WmiResult = nullptr;
    data_.ScanFlags = c.type_new_by_server_bits ? 0x10 : 0;
    if (c.stored_type != 0) {
      DynamicData* s = AddStored(c.stored_type);
      s->FixedTypeSet = c.fixed_type_set;
      // Stored in every row with a device, so FixedTypeSet alone decides: 1 puts type 9 in force,
      // 0 and 2 do not.
      s->FixedType = 9;
    }
    if (c.wmi) AnswerWmi();
    ASSERT_EQ(BuildRecords(w_), 1);
    EXPECT_EQ(w_.NewBasic->DeviceType, c.expected);
  }
}

TEST_F(RecordsTest, OsVersionFromTheVersionWord) {
  struct Case {
    uint32_t version;
    uint16_t expected;
  };
  // The result joins the low four bits of the top byte, the whole second byte and the low four
  // bits of the third; the lowest byte is dropped. So 0x12340200 gives 2, 34 and 2, that is
  // 0x2342.
  const Case cases[] = {
      {0x06010000, 0x6010}, {0x06010300, 0x6013}, {0x0500FF00, 0x500F},
      {0x0A0000FF, 0xA000}, {0xFFFF0F00, 0xFFFF}, {0x12340200, 0x2342},
  };
  for (const Case& c : cases) {
    // The version word lies at offset 204 of the block.
    Put<uint32_t>(204, c.version);
    AnswerWmi();
    ASSERT_EQ(BuildRecords(w_), 1);
    EXPECT_EQ(w_.NewPlus->OsVersion, c.expected) << std::hex << c.version;
  }
}

TEST_F(RecordsTest, ProductSuiteGetsBit5ForAWorkstationProduct) {
  struct Case {
    uint16_t product_type;
    uint16_t suite;
    uint16_t expected;
    const char* log;
  };
  // Product types 0 and 1 add 32 to the suite, type 2 does not, and a bit that is already set
  // changes nothing. The suite 0x8100 is expected unchanged even for type 1. The log prints both
  // values with no separator, so 256 and then 288 read as 256288.
  const Case cases[] = {
      {1, 0x0100, 288, "NewDataPlus->Data.PD.ProductSuite Pre/Post: 256288. "},
      {0, 0x0000, 32, "NewDataPlus->Data.PD.ProductSuite Pre/Post: 032. "},
      {1, 0x0020, 32, "NewDataPlus->Data.PD.ProductSuite Pre/Post: 3232. "},
      {2, 0x0100, 256, "NewDataPlus->Data.PD.ProductSuite Pre/Post: 256256. "},
      {1, 0x8100, 33024, "NewDataPlus->Data.PD.ProductSuite Pre/Post: 3302433024. "},
  };
  for (const Case& c : cases) {
    Put<uint16_t>(220, c.product_type);
    Put<uint16_t>(222, c.suite);
    AnswerWmi();
    // BuildRecords appends to the log, so an entry from an earlier row could otherwise satisfy the
    // search below.
    w_.ThreadLog.clear();
    ASSERT_EQ(BuildRecords(w_), 1);
    EXPECT_EQ(w_.NewPlus->ProductSuite, c.expected);
    EXPECT_NE(w_.ThreadLog.find(c.log), std::string::npos) << w_.ThreadLog;
  }
}

TEST_F(RecordsTest, WmiFieldsLandAtTheirPlaces) {
  DynamicData* s = AddStored(1);
  // Not part of the block: the value has to be carried over from the stored device.
  s->Basic.PresenceAlert = 2;
  // Each offset gets a different pattern, so a field read from the wrong place shows up at once.
  Put<uint32_t>(184, 0x11111111);
  Put<uint32_t>(188, 0x22222222);
  Put<uint32_t>(196, 0x33333333);
  Put<uint16_t>(208, 0x4444);
  Put<uint16_t>(212, 0x5555);
  Put<uint16_t>(214, 0x6666);
  Put<uint32_t>(224, 0x7777FFFF);
  // Both flags are needed here: one admits the value at 224 for Dword48, the other the value at
  // 208 for UsageCount.
  AnswerWmi(kWmiBasic48Valid | 0x20);
  ASSERT_EQ(BuildRecords(w_), 1);
  const DynamicDataBasic& b = *w_.NewBasic;
  const DynamicDataPlus& p = *w_.NewPlus;
  // The word at 184 is the low half and the one at 188 the high half.
  EXPECT_EQ(p.Qword8, 0x2222222211111111u);
  EXPECT_EQ(p.Dword36, 0x33333333u);
  EXPECT_EQ(b.UsageCount, 0x4444u);
  EXPECT_EQ(p.Word42, 0x5555u);
  EXPECT_EQ(p.Word46, 0x6666u);
  EXPECT_EQ(b.Dword48, 0x77773FFFu);  // bits 14 and 15 cleared
  EXPECT_EQ(b.PresenceAlert, 2);
  EXPECT_EQ(b.OwnerId, 40u);
  EXPECT_EQ(p.WmiFilled, 1);
}

TEST_F(RecordsTest, WordZeroSaysWhichBasicFieldsAreValid) {
  struct Case {
    // Any of 0x20, 0x40 and 0x80 admits the count at 208; otherwise it is 0. 0x10 admits the value
    // at 224, but 0xF0 without a stored device still gives 0. Without 0x10 the stored value is
    // kept. Bits 14 and 15 are cleared either way: 0xC123 becomes 0x0123 and 0x1C0DE becomes
    // 0x100DE.
    uint32_t word0;
    bool stored;
    uint16_t basic46;
    uint32_t basic48;
  };
  // Stored value at 48: 0x0000C123; result: 0x9999 at 208, 0x0001C0DE at 224.
  const Case cases[] = {
      {0x00, true, 0, 0x0123},  {0x10, true, 0, 0x100DE}, {0x20, true, 0x9999, 0x0123},
      {0x40, false, 0x9999, 0}, {0x80, false, 0x9999, 0}, {0xF0, false, 0x9999, 0},
      {0x0F, true, 0, 0x0123},
  };
  for (const Case& c : cases) {
    // Rows without a stored device must not see the one added by an earlier row.
    node_.Device = nullptr;
    if (c.stored) AddStored(1)->Basic.Dword48 = 0xC123;
    Put<uint16_t>(208, 0x9999);
    Put<uint32_t>(224, 0x0001C0DE);
    AnswerWmi(c.word0);
    ASSERT_EQ(BuildRecords(w_), 1);
    EXPECT_EQ(w_.NewBasic->UsageCount, c.basic46) << std::hex << c.word0;
    EXPECT_EQ(w_.NewBasic->Dword48, c.basic48) << std::hex << c.word0;
  }
}

TEST_F(RecordsTest, TheExtendedValueIsAbsentOnlyWhenBothHalvesAreAllOnes) {
  struct Case {
    uint32_t low, high;
    uint64_t expected;
  };
  // All ones in both halves means no value and gives 0. All ones in one half is an ordinary part
  // of the number, so low 0xFFFFFFFF with high 0 stays 0xFFFFFFFF.
  const Case cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF, 0},
      {0xFFFFFFFF, 0, 0xFFFFFFFF},
      {0, 0xFFFFFFFF, 0xFFFFFFFF00000000},
      {1, 2, 0x200000001},
  };
  for (const Case& c : cases) {
    Put(184, c.low);
    Put(188, c.high);
    AnswerWmi();
    ASSERT_EQ(BuildRecords(w_), 1);
    EXPECT_EQ(w_.NewPlus->Qword8, c.expected);
  }
}

TEST_F(RecordsTest, NoResultIsTakenFromAFailedOrEmptyCall) {
  Put<uint32_t>(196, 7);
  Put<uint32_t>(204, 0x06010000);
  // The block and the user text are both supplied, so the failed state alone has to keep them out
  // of the records.
  node_.NodeState = kNodeWmiTried | kNodeWmiFailed;
  w_.WmiResult = block_.data();
  w_.WmiResultUser = "corp\\alice";
  ASSERT_EQ(BuildRecords(w_), 1);
  EXPECT_EQ(w_.NewPlus->WmiFilled, 0);
  EXPECT_EQ(w_.NewPlus->Dword36, 0u);
  EXPECT_TRUE(w_.LoggedOnUser.empty());
  // Not even the entry for the user is written, as that belongs to handling a result.
  EXPECT_EQ(w_.ThreadLog, "");

  // The opposite case: the call did not fail, but there is no block.
  node_.NodeState = kNodeWmiTried;
  w_.WmiResult = nullptr;
  ASSERT_EQ(BuildRecords(w_), 1);
  EXPECT_EQ(w_.NewPlus->WmiFilled, 0);
  EXPECT_EQ(w_.ThreadLog, "");
}

TEST_F(RecordsTest, ReadsStopAtTheEndOfTheBlock) {
  // A block of 206 bytes: the version word at 204 and everything after it
  // lie (partly) outside.
  std::vector<uint8_t> small(206, 0xAB);
  node_.NodeState = kNodeWmiTried;
  w_.WmiResult = small.data();
  // The size in the layout bounds the reads, not the offsets that the fields normally have.
  w_.WmiResultLayout.Size = small.size();
  // The option is on, so that offset 236 reading as 0 is what must hold back the search.
  data_.OptionFlags = kOptionRegistryUsers;
  int searches = 0;
  w_.FindLoggedOnUser = [&](WorkerRecords&) { ++searches; };
  ASSERT_EQ(BuildRecords(w_), 1);
  // Bytes 184 to 191 lie inside the block and are taken as they are.
  EXPECT_EQ(w_.NewPlus->Qword8, 0xABABABABABABABABu);
  EXPECT_EQ(w_.NewPlus->Dword36, 0xABABABABu);
  // The word at 204 needs bytes up to 207 and the block ends at 205. It reads as 0 as a whole, not
  // as the two bytes that are there.
  EXPECT_EQ(w_.NewPlus->OsVersion, 0);
  EXPECT_EQ(w_.NewPlus->ProductSuite, 0x20);  // product type reads as 0
  EXPECT_EQ(searches, 0);                     // offset 236 reads as 0
}

TEST_F(RecordsTest, TheWmiDomainMovesTheNodeToARegisteredDomain) {
  struct Case {
    const char* text;
    const char* wmi_domain;
    const DomainWorkGroup* expected;
  };
  DomainWorkGroup* sales = AddDomain("sales", 6);
  // Registered like the others but with id 0, which must not attract the node.
  AddDomain("zero", 0);
  const Case cases[] = {
      {"SALES", "sales", sales},         {"nowhere", "nowhere", corp_},
      {"zero", "zero", corp_},  // only domains with an id above 0
      {"[default]", "[default]", corp_}, {"", "", corp_},
  };
  for (const Case& c : cases) {
    // A row may have moved the node to another domain, so each one starts from corp again.
    node_.Domain = corp_;
    w_.WmiResultDomain = c.text;
    AnswerWmi();
    ASSERT_EQ(BuildRecords(w_), 1);
    // The name is kept in lower case even when no registered domain matches and the node stays
    // where it is.
    EXPECT_EQ(w_.WmiDomain, c.wmi_domain);
    EXPECT_EQ(node_.Domain, c.expected) << c.text;
    EXPECT_EQ(w_.NewBasic->DomainId, c.expected->DomainId);
  }
}

TEST_F(RecordsTest, TheUserTextIsLowerCasedTrimmedAndLogged) {
  struct Case {
    const char* text;
    bool domain_ignores_users;
    const char* user;
    const char* log;
  };
  // The text is trimmed and lower-cased before it is logged. A domain that ignores users drops the
  // name, and "User ignored." appears only if there was one to drop, so the empty text in the last
  // row gives the plain entry.
  const Case cases[] = {
      {"  CORP\\Alice \t", false, "corp\\alice", "User: corp\\alice. "},
      {nullptr, false, "", "User: . "},
      {"   ", false, "", "User: . "},
      {"CORP\\Alice", true, "", "User ignored. User: . "},
      {"", true, "", "User: . "},
  };
  for (const Case& c : cases) {
    corp_->DomainFlags = c.domain_ignores_users ? kDomainIgnoreUsers : 0;
    w_.LoggedOnUser.clear();
    w_.WmiResultUser = c.text;
    AnswerWmi();
    w_.ThreadLog.clear();
    ASSERT_EQ(BuildRecords(w_), 1);
    EXPECT_EQ(w_.LoggedOnUser, c.user);
    // The entry for the product suite follows the user's, so the log is compared only up to there.
    EXPECT_EQ(w_.ThreadLog.substr(0, w_.ThreadLog.find("NewDataPlus")), c.log);
  }
}

TEST_F(RecordsTest, AHugeUserTextIsReadUpToItsLimit) {
  std::string text(100000, 'U');
  w_.WmiResultUser = text.c_str();
  AnswerWmi();
  ASSERT_EQ(BuildRecords(w_), 1);
  // The text of 100000 characters is cut at kResultTextLimit, and the part that is kept is still
  // lower-cased.
  EXPECT_EQ(w_.LoggedOnUser, std::string(kResultTextLimit, 'u'));
}

TEST_F(RecordsTest, TheLoggedOnUserIsSearchedForOnlyWhenEverythingAllows) {
  struct Case {
    const char* what;
    int32_t final_run_level;
    uint16_t ping;
    uint32_t offset236;
    uint32_t options;
    const char* wmi_user;
    bool searched;
  };
  // The first row meets every condition for the search and each later row breaks exactly one of
  // them, so a failing row names the check at fault.
  const Case cases[] = {
      {"all allow", 0, 12, 1, kOptionRegistryUsers, nullptr, true},
      {"taken over", 33, 12, 1, kOptionRegistryUsers, nullptr, false},
      {"no echo answer", 0, 0x8000, 1, kOptionRegistryUsers, nullptr, false},
      {"offset 236 zero", 0, 12, 0, kOptionRegistryUsers, nullptr, false},
      {"option off", 0, 12, 1, 0, nullptr, false},
      {"WMI named the user", 0, 12, 1, kOptionRegistryUsers, "corp\\bob", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int searches = 0;
    // Stands in for the real search: it counts its calls and fills in the user as a found one
    // would be.
    w_.FindLoggedOnUser = [&](WorkerRecords& r) {
      ++searches;
      r.LoggedOnUser = "corp\\found";
    };
    w_.FinalRunLevel = c.final_run_level;
    node_.PingStatus = c.ping;
    Put(236, c.offset236);
    data_.OptionFlags = c.options;
    w_.WmiResultUser = c.wmi_user;
    // A user found in an earlier row must not be left over for this one.
    w_.LoggedOnUser.clear();
    AnswerWmi();
    ASSERT_EQ(BuildRecords(w_), 1);
    EXPECT_EQ(searches, c.searched ? 1 : 0);
  }
  // Without a hook nobody is found.
  w_.FindLoggedOnUser = nullptr;
  // Back to the values of the row where all allow, so that the missing hook is the only
  // difference.
  w_.FinalRunLevel = 0;
  node_.PingStatus = 12;
  Put(236, 1u);
  data_.OptionFlags = kOptionRegistryUsers;
  w_.WmiResultUser = nullptr;
  w_.LoggedOnUser.clear();
  ASSERT_EQ(BuildRecords(w_), 1);
  EXPECT_TRUE(w_.LoggedOnUser.empty());
}

TEST_F(RecordsTest, NoNodeIsAnError) {
  w_.Node = nullptr;
  // Both functions report a missing node with a negative result instead of using the pointer.
  EXPECT_LT(BuildRecords(w_), 0);
  EXPECT_LT(DetectChanges(w_), 0);
}

}  // namespace
}  // namespace vtx::engine::testing
