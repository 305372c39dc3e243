// What each kind of commit record does to the data model, applied in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "tests/config/commit_test_util.h"

namespace vtx::engine::testing {
namespace {

using ::testing::ElementsAre;

// --- Monitor ---

TEST_F(CommitTest, NewMonitorGoesToTheFrontWithTheCommittedBytes) {
  MonitorObject* old = AddMonitor(3, kMonitorKindUser);
  Payload p = MonitorPayload(7, kMonitorKindIpRange);
  // The fill ends at 15 because the id from MonitorPayload starts at 16. It and the value at 504
  // are junk: the checks below want the stored address and link to be zero all the same.
  // RangeFirst at 512 and the last byte, 1535, must arrive.
  p.Fill(0, 16, 0xEE).Put<uint32_t>(504, 0xDEADBEEFu).Put<uint32_t>(512, 0x0A000001u);
  p.Put<uint8_t>(1535, 0x5A);
  EXPECT_EQ(Apply(CommitBuilder().Add("Monitor", p)), 0u);

  MonitorObject* m = data_.Monitors;
  ASSERT_NE(m, old);
  EXPECT_EQ(m->Next, old);
  EXPECT_EQ(m->MonitorId, 7);
  EXPECT_EQ(m->RecordAddress, 0u);  // never taken from the file
  EXPECT_EQ(At<uint64_t>(m->Stored(), 8), 0u);
  EXPECT_EQ(m->StoredNext, 0u);
  EXPECT_EQ(m->RangeFirst, 0x0A000001u);
  EXPECT_EQ(At<uint8_t>(m->Stored(), 1535), 0x5A);
  EXPECT_EQ(data_.HighestMonitorId, 7);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(message_, "Monitor. ");
}

// Monitor 5 sits behind monitor 2, so relinking it instead of overwriting it would show in the
// order. Being suspended does not hide it from the lookup. The flags are replaced and not merged,
// which leaves kMonitorInactive without kMonitorSuspended, while the record address and the
// reserved bytes stay those of the object in memory.
TEST_F(CommitTest, CommittedMonitorReplacesTheSuspendedOneInPlace) {
  MonitorObject* b = AddMonitor(5, kMonitorKindIpRange, kMonitorSuspended);
  AddMonitor(2, kMonitorKindIpRange);
  b->RecordAddress = 0x1234;
  b->Reserved8[0] = 0x11;
  // Id 5 is below 9, so the replacement must not lower the highest id.
  data_.HighestMonitorId = 9;
  Payload p = MonitorPayload(5, kMonitorKindUser);
  p.Put<uint32_t>(20, kMonitorInactive).Put<uint16_t>(776, 8080);
  Apply(CommitBuilder().Add("Monitor", p));

  EXPECT_EQ(Length(data_.Monitors), 2);
  EXPECT_EQ(data_.Monitors->Next, b);
  EXPECT_EQ(b->RecordAddress, 0x1234u);
  EXPECT_EQ(b->Reserved8[0], 0x11);
  EXPECT_EQ(b->MonitorKind, kMonitorKindUser);
  EXPECT_EQ(b->MonitorFlags, kMonitorInactive);
  EXPECT_EQ(b->Ports[0], 8080);
  EXPECT_EQ(data_.HighestMonitorId, 9);
  EXPECT_EQ(changes_, 1);
}

// The lookup passes over a monitor with kDeletedFlag, so the record gets a fresh object at the
// front. Two objects then share id 4, and just the flag tells them apart.
TEST_F(CommitTest, MonitorIdOnlyADeletedMonitorHasMakesANewOne) {
  MonitorObject* gone = AddMonitor(4, kMonitorKindIpRange, kDeletedFlag);
  Apply(CommitBuilder().Add("Monitor", MonitorPayload(4, kMonitorKindUser)));
  EXPECT_EQ(Length(data_.Monitors), 2);
  EXPECT_EQ(data_.Monitors->MonitorKind, kMonitorKindUser);
  EXPECT_EQ(gone->MonitorKind, kMonitorKindIpRange);
  EXPECT_EQ(gone->MonitorFlags, kDeletedFlag);
}

// Id 0xFFFF is passed over with the record's own text alone, while an unknown kind also leaves the
// note that it was dropped. Neither links an object, counts as a change or moves the highest id,
// so text in the message does not prove that something was applied.
TEST_F(CommitTest, MonitorsThatAreNotApplied) {
  struct Case {
    uint16_t id;
    uint8_t kind;
    const char* message;
  };
  for (const Case& c : {Case{0xFFFF, kMonitorKindIpRange, "Monitor. "},
                        Case{4, 194, "Monitor. Monitor object dropped. "},
                        Case{4, 0, "Monitor. Monitor object dropped. "}}) {
    message_.clear();
    Apply(CommitBuilder().Add("Monitor", MonitorPayload(c.id, c.kind)));
    EXPECT_EQ(message_, c.message) << c.id << " kind " << int{c.kind};
  }
  EXPECT_EQ(data_.Monitors, nullptr);
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(data_.HighestMonitorId, 0);
}

TEST_F(CommitTest, HighestMonitorIdComparesTheIdUnsigned) {
  struct Case {
    int16_t highest;
    uint16_t id;
    int16_t after;
  };
  // The field is signed but holds an unsigned id: 40000 is stored as 40000 - 65536 = -25536. A
  // signed comparison would rank that below 10 and fail the third case. The fourth starts from the
  // negative value and 40001 still has to beat it.
  for (const Case& c :
       {Case{10, 7, 10}, Case{10, 12, 12}, Case{10, 40000, -25536}, Case{-25536, 40001, -25535}}) {
    data_.HighestMonitorId = c.highest;
    Apply(CommitBuilder().Add("Monitor", MonitorPayload(c.id, kMonitorKindIpRange)));
    EXPECT_EQ(data_.HighestMonitorId, c.after) << c.id;
  }
}

// --- DD_Monitor and DD_Values ---

TEST_F(CommitTest, DeviceMonitorsGoToDevicesAndUsers) {
  // A record names an id, which may belong to a device or to a user. Id 13 is a deleted device and
  // 99 is nobody; both are passed over without text, which leaves 2 changes from 4 records.
  DynamicData* pc = AddDevice(11, "pc1");
  DynamicData* user = AddUser(12, "alice");
  AddDevice(13, "gone")->DeviceFlags |= kDeletedFlag;
  Payload p = DeviceMonitorPayload(11, 5);
  p.Put<uint16_t>(4 + 191 - 1, 0x7777);  // the last two bytes, record 818..819
  CommitBuilder file;
  file.Add("DD_Monitor", p).Add("DD_Monitor", DeviceMonitorPayload(12, 6));
  file.Add("DD_Monitor", DeviceMonitorPayload(13, 7))
      .Add("DD_Monitor", DeviceMonitorPayload(99, 8));
  // Payload 4..195 goes to record 628..819. These two fields border on that range, so a copy that
  // starts too early or runs too far would disturb one of them.
  pc->HistoryCount = 0x01020304;
  pc->Description[159] = u'z';
  Apply(file);

  EXPECT_EQ(pc->MonitorIds[0], 5);
  EXPECT_EQ(At<uint16_t>(pc->Stored(), 818), 0x7777);
  EXPECT_EQ(pc->HistoryCount, 0x01020304u);  // 820 is the first byte after
  EXPECT_EQ(pc->Description[159], u'z');     // 627 the last before
  EXPECT_EQ(user->MonitorIds[0], 6);
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(message_, "pc1: Monitor/response setup. alice: Monitor/response setup. ");
}

// Setting 0x10 anew turns on bit 30, but having it in both old and new flags does not: the
// difference counts. A committed 0x02 keeps the old description. In the last case 0x10 is
// unchanged and 0x8000 goes away, which gives 0x12 | 0x40000000 = 0x40000012.
TEST_F(CommitTest, DeviceValuesMarkSetupChangesAndKeepInventoryDescriptions) {
  struct Case {
    uint32_t before, committed;
    bool setup_changed;  // bit 30 set
    bool description_copied;
  };
  for (const Case& c :
       {Case{0x00, 0x01, false, true}, Case{0x00, 0x10, true, true}, Case{0x10, 0x10, false, true},
        Case{0x00, 0x02, false, false}, Case{0x8010, 0x0012, true, false}}) {
    SCOPED_TRACE(::testing::Message() << c.before << " -> " << c.committed);
    DynamicData* pc = AddDevice(21, "pc21");
    pc->DeviceFlags = c.before;
    pc->Description[0] = u'o';
    Payload p = DeviceValuesPayload(21, c.committed);
    // Payload 44 is record 308, the first character of Description.
    p.Put<char16_t>(44, u'n');
    Apply(CommitBuilder().Add("DD_Values", p));
    EXPECT_EQ(pc->DeviceFlags, c.committed | (c.setup_changed ? 0x40000000u : 0));
    EXPECT_EQ(pc->Description[0], c.description_copied ? u'n' : u'o');
    EXPECT_EQ(pc->ScanOptions, 0xFFFFFFFFu);
    pc->DeviceFlags |= kDeletedFlag;  // out of the way of the next case
  }
}

TEST_F(CommitTest, DeviceValuesCopyExactlyTheirTwoRanges) {
  DynamicData* pc = AddDevice(31, "pc31");
  pc->Word172 = 1;
  // Payload 8..43 becomes record 144..179 and payload 44..363 becomes 308..627, with the name
  // lying between them. Payload 20 is the type word at record 156; zero there asks for neither a
  // type nor an alert.
  Payload p = DeviceValuesPayload(31, 0x20).Fill(8, 36, 0x33).Put<uint32_t>(20, 0);
  p.Fill(44, 320, 0x44);
  Apply(CommitBuilder().Add("DD_Values", p));
  EXPECT_EQ(At<uint8_t>(pc->Stored(), 135), 0);  // before 136
  EXPECT_EQ(At<uint32_t>(pc->Stored(), 176), 0x33333333u);
  EXPECT_EQ(pc->Word172, 0x3333);
  EXPECT_EQ(TextOf(pc->Name), "pc31");              // 180 on stays
  EXPECT_EQ(At<uint8_t>(pc->Stored(), 627), 0x44);  // Description ends at 627
  EXPECT_EQ(pc->MonitorIds[0], 0);
  EXPECT_EQ(message_, "pc31: Setup change. ");
}

// The upper half of the word says what the lower half is: 1 makes it the device type, so
// 0x0001000B gives 11, and 2 makes it the presence alert. Otherwise type 1 from AddDevice stays.
// 0x0101000B shows that all 16 upper bits are compared, as its low byte alone would pass for 1.
TEST_F(CommitTest, FixedTypeWordSetsTypeOrPresenceAlert) {
  struct Case {
    uint32_t word;  // record 156..159
    uint8_t type;
    int16_t alert;
  };
  for (const Case& c : {Case{0x0001000B, 11, 0}, Case{0x00020102, 1, 0x0102},
                        Case{0x0003000B, 1, 0}, Case{0x0101000B, 1, 0}, Case{0x0000000C, 1, 0}}) {
    DynamicData* pc = AddDevice(41, "pc41");
    Apply(CommitBuilder().Add("DD_Values", DeviceValuesPayload(41, 0).Put<uint32_t>(20, c.word)));
    EXPECT_EQ(pc->DeviceType(), c.type) << std::hex << c.word;
    EXPECT_EQ(pc->PresenceAlert(), c.alert) << std::hex << c.word;
    pc->DeviceFlags |= kDeletedFlag;
  }
}

// --- DWG_Values and _Engine ---

TEST_F(CommitTest, DomainValuesGoToTheDomain) {
  // Payload offsets are record offsets less 8, so 86 - 8 = 78 is the last pair of the 80 bytes.
  // There is no domain -7, and its record leaves neither a change nor text.
  DomainWorkGroup* def = data_.FindDomain(kDefaultDomainId);
  Payload p = DomainValuesPayload(kDefaultDomainId).Put<uint16_t>(20 - 8, 48);
  p.Put<uint16_t>(86 - 8, 0x5151);
  def->MonitorIds[0] = 3;
  CommitBuilder file;
  file.Add("DWG_Values", p).Add("DWG_Values", DomainValuesPayload(-7));
  Apply(file);
  EXPECT_EQ(def->SyncInterval, 48);
  EXPECT_EQ(At<uint16_t>(def->Stored(), 86), 0x5151);
  EXPECT_EQ(def->MonitorIds[0], 3);
  EXPECT_EQ(def->DomainFlags, 0u);  // the whole 8..87 range is replaced
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(message_, "[default]: [Domain] Setup change. ");
}

TEST_F(CommitTest, EngineSettingsNeedExactly64Bytes) {
  struct Case {
    size_t size;
    int8_t log_level;
    int changes;
  };
  // Other kinds accept a longer payload, but here 128 bytes are refused just like 60. The change
  // count runs on across Apply calls, so the expected numbers are totals.
  for (const Case& c : {Case{60, 3, 0}, Case{128, 3, 0}, Case{64, 7, 1}}) {
    Apply(CommitBuilder().Add("_Engine", EnginePayload(7, c.size)));
    EXPECT_EQ(data_.LogLevel, c.log_level) << c.size;
    EXPECT_EQ(changes_, c.changes) << c.size;
  }
  EXPECT_EQ(message_, "Engine setup change. ");
  EXPECT_EQ(data_.StoreVersion, 1u);  // bytes 0..7 and 72 on stay
  EXPECT_EQ(data_.DataRevision, 0x00030002u);
}

TEST_F(CommitTest, UpgradeReasonTwoUpgradesOnClose) {
  data_.EngineHostAddress = 0x7F000001;
  // The block starts at header 8, which puts the upgrade reason at payload 56. Reason 3 must leave
  // UpgradeOnClose off, so a test for nonzero would not do.
  Apply(CommitBuilder().Add("_Engine", EnginePayload(3).Put<uint32_t>(64 - 8, 3)));
  EXPECT_EQ(data_.UpgradeOnClose, 0);
  Apply(CommitBuilder().Add("_Engine", EnginePayload(3).Put<uint32_t>(64 - 8, 2)));
  EXPECT_EQ(data_.UpgradeOnClose, 1);
  EXPECT_EQ(data_.UpgradeReason, 2u);
  EXPECT_EQ(data_.EngineHostAddress, 0x7F000001u);
}

// --- _Port, _Clients, _Ignore ---

TEST_F(CommitTest, EachListKindGoesToItsList) {
  struct Case {
    const char* kind;
    int list;
    const char* message;
  };
  for (const Case& c :
       {Case{"_Port", 0, "Port setup change. "}, Case{"_Clients", 1, "Client change. "},
        Case{"_Ignore", 2, "Ignore device change. "}}) {
    message_.clear();
    // The entry is named after the kind, so a block that landed in the wrong list would show by
    // its text.
    Apply(CommitBuilder().Add(c.kind, PortBlock(0, {c.kind})));
    EXPECT_EQ(message_, c.message);
    EXPECT_THAT(EntryNames(data_.PortLists[c.list]), ElementsAre(c.kind));
    EXPECT_EQ(data_.PortLists[c.list]->RecordAddress, 0u);
    EXPECT_EQ(data_.PortLists[c.list]->StoredNext, 0u);
    EXPECT_EQ(data_.PortLists[c.list]->EntryValues[0], 100u);
  }
  EXPECT_EQ(changes_, 3);
}

// Address 0 stands for the first block of the list, so the second record overwrites what the first
// one left instead of adding to it. Both still count as changes.
TEST_F(CommitTest, SecondIgnoreRecordWins) {
  CommitBuilder file;
  file.Add("_Ignore", PortBlock(0, {"a", "b"})).Add("_Ignore", PortBlock(0, {"c"}));
  Apply(file);
  EXPECT_THAT(EntryNames(data_.PortLists[2]), ElementsAre("c"));
  EXPECT_EQ(Length(data_.PortLists[2]), 1);
  EXPECT_EQ(changes_, 2);
}

TEST_F(CommitTest, ListBlockReplacesTheBlockWithItsAddress) {
  struct Case {
    const char* label;
    uint64_t address;
    int target;  // index in list order, -1 for a new block in front
  };
  for (const Case& c : {Case{"address 0: first block", 0, 0}, Case{"matching address", 0x200, 1},
                        Case{"unknown address", 0x999, -1}}) {
    SCOPED_TRACE(c.label);
    // The fixture lives through the whole loop, so the blocks of the previous case are freed and
    // the head is reset before they are built again.
    DeleteList(data_.PortLists[2]);
    data_.PortLists[2] = nullptr;
    // Blocks are linked at the front, so adding 0x200 before 0x100 gives the order first, second.
    PortMappings* second = AddPortBlock(2, 0x200, {"x", "y"});
    PortMappings* first = AddPortBlock(2, 0x100, {"z"});
    second->StoredNext = 0x77;
    // One record stands for the whole list. The blocks that do not take its entries are emptied
    // but stay linked with their kind and address, so x, y and z vanish although the length is 2
    // or 3. The second block keeps its stored link even when it is the one replaced.
    Apply(CommitBuilder().Add("_Ignore", PortBlock(c.address, {"n1", "n2"}, 1)));

    EXPECT_THAT(EntryNames(data_.PortLists[2]), ElementsAre("n1", "n2"));
    EXPECT_EQ(Length(data_.PortLists[2]), c.target < 0 ? 3 : 2);
    PortMappings* kept = c.target < 0 ? data_.PortLists[2] : c.target == 0 ? first : second;
    // A replaced block keeps its own stored address (so the write-back
    // rewrites that record); a new block in front has none yet.
    EXPECT_EQ(kept->RecordAddress, c.target == 1 ? 0x200u : c.target == 0 ? 0x100u : 0u);
    EXPECT_EQ(kept->MappingKind, 1);  // as it came
    EXPECT_EQ(first->Next, second);
    EXPECT_EQ(second->StoredNext, 0x77u);
    for (PortMappings* m : {first, second}) {
      if (m == kept) continue;
      EXPECT_EQ(m->EntryCount, 0);
      EXPECT_EQ(m->EntryValues[0], 0u);
      EXPECT_EQ(m->MappingKind, 2);
      EXPECT_NE(m->RecordAddress, 0u);
    }
  }
}

// --- kinds and sizes ---

struct KindCase {
  const char* kind;
  Payload payload;
};

// Payloads of the exact size for their kind. Each makes one change, provided that the test has
// added device 51 first. A new kind of record belongs here too, so that the letter case and size
// tests cover it.
std::vector<KindCase> EveryKind() {
  return {{"Monitor", MonitorPayload(1, kMonitorKindIpRange)},
          {"DD_Monitor", DeviceMonitorPayload(51, 1)},
          {"DD_Values", DeviceValuesPayload(51, 0)},
          {"DWG_Values", DomainValuesPayload(kDefaultDomainId)},
          {"_Engine", EnginePayload(5)},
          {"_Port", PortBlock(0, {"p"})},
          {"_Clients", PortBlock(0, {"c"})},
          {"_Ignore", PortBlock(0, {"i"})}};
}

// Variant 0 is upper case, 1 lower case, and 2 alternates from upper case on, so "Monitor" becomes
// "MoNiToR" and "_Port" becomes "_pOrT". The index comes from the address of ch, which is why the
// loop must run by reference.
std::string CaseVariant(std::string kind, int variant) {
  for (char& ch : kind) {
    bool upper = variant == 0 || (variant == 2 && (&ch - kind.data()) % 2 == 0);
    ch = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(ch))
                                 : std::tolower(static_cast<unsigned char>(ch)));
  }
  return kind;
}

TEST_F(CommitTest, KindsIgnoreLetterCase) {
  AddDevice(51, "pc51");
  for (int variant = 0; variant < 3; ++variant) {
    for (const KindCase& c : EveryKind()) {
      // The second and third rounds commit the same bytes over what is already there, and that
      // still counts as a change.
      int before = changes_;
      std::string kind = CaseVariant(c.kind, variant);
      Apply(CommitBuilder().Add(kind, c.payload));
      EXPECT_EQ(changes_, before + 1) << kind;
    }
  }
}

TEST_F(CommitTest, ShortPayloadsAndUnknownKindsAreSkipped) {
  AddDevice(51, "pc51");
  CommitBuilder file;
  for (const KindCase& c : EveryKind()) {
    Payload shorter = c.payload;
    file.Add(c.kind, shorter.Resize(c.payload.size() - 1));
  }
  file.Add("Monitors", MonitorPayload(1, kMonitorKindIpRange));
  file.Add("_Engine2", EnginePayload(5)).Add("", EnginePayload(5));
  // The explicit length keeps the zero and the x in the kind; a plain literal would end at the
  // zero. This is the one record of the file that is applied.
  file.Add(std::string_view("_Ignore\0x", 9), PortBlock(0, {"p"}));  // the kind ends at the zero
  // Skipped records are consumed in full, so nothing is left over and the last record is still
  // reached.
  EXPECT_EQ(Apply(file), 0u);
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(message_, "Ignore device change. ");
  EXPECT_EQ(data_.LogLevel, 3);
  EXPECT_EQ(data_.Monitors, nullptr);
}

TEST_F(CommitTest, LongerPayloadsAreAppliedFromTheirFirstBytes) {
  DynamicData* pc = AddDevice(51, "pc51");
  CommitBuilder file;
  for (const KindCase& c : EveryKind()) {
    if (std::string_view(c.kind) == "_Engine") continue;  // exactly 64 only
    Payload longer = c.payload;
    // The filler makes a spill visible: DD_Monitor bytes beyond 196 would land on record 820,
    // where HistoryCount must stay 0.
    longer.Resize(c.payload.size() + 100).Fill(c.payload.size(), 100, 0xAB);
    file.Add(c.kind, longer);
  }
  file.Add("_Engine", EnginePayload(5));
  EXPECT_EQ(Apply(file), 0u);
  EXPECT_EQ(changes_, 8);
  EXPECT_EQ(data_.LogLevel, 5);
  EXPECT_EQ(pc->MonitorIds[0], 1);
  EXPECT_EQ(pc->HistoryCount, 0u);
  EXPECT_THAT(EntryNames(data_.PortLists[2]), ElementsAre("i"));
}

}  // namespace
}  // namespace vtx::engine::testing
