/*
 * Pins down the byte layout, starting values and list behaviour of the stored record types. Many
 * checks read StoredBytes at fixed offsets instead of using the fields, so a field that moves or
 * changes size makes them fail. Where a constructor stamps the current time, a ScopedFixedClock
 * has to be in place before the record is made. The typed tests at the end put the same load, copy
 * and destroy checks to each of the four record types.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/dynamic_data.h"
#include "engine/model/monitor_object.h"
#include "engine/model/pack_time.h"
#include "engine/model/port_mappings.h"
#include "tests/model/model_test_util.h"

namespace vtx::engine {
namespace {

using testing::RandomBytes;
using testing::ReadAt;
using testing::RunOnSmallStack;
using testing::ScopedFixedClock;

const platform::DateTime kNow = platform::EncodeDateTime(2024, 3, 5, 14, 27, 31);

// Checks from up to but not including to, so adjoining ranges can share a bound.
bool AllZero(const uint8_t* bytes, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// What a new DynamicData of one type should hold; word172 is the 16-bit value at offset 172.
struct DeviceDefaults {
  uint8_t type;
  uint32_t flags;
  int16_t word172;
};

TEST(DynamicDataTest, ConstructorDefaultsDependOnTheType) {
  ScopedFixedClock clock(kNow);
  // Type 0 has flags 2, types 3 and 4 have 50 and the shorter value 8 at offset 172. The other
  // types listed share 18 and 24.
  const DeviceDefaults cases[] = {
      {0, 2, 24}, {1, 18, 24}, {2, 18, 24}, {3, 50, 8}, {4, 50, 8}, {10, 18, 24}, {99, 18, 24},
  };
  for (const DeviceDefaults& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    DynamicData rec(c.type);
    const uint8_t* b = rec.StoredBytes();
    EXPECT_EQ(b[32], c.type);
    EXPECT_EQ(ReadAt<uint32_t>(b, 140), c.flags);
    EXPECT_EQ(ReadAt<uint32_t>(b, 160), 0xFFFFFFFFu);
    EXPECT_EQ(ReadAt<uint32_t>(b, 164), 0xFFFFFFFFu);
    EXPECT_EQ(ReadAt<int16_t>(b, 172), c.word172);
    EXPECT_EQ(b[176], 30);
    EXPECT_EQ(ReadAt<uint32_t>(b, 856), PackTime(kNow));
    // Everything else is zero.
    const std::set<size_t> set_bytes = {32,  140, 141, 160, 161, 162, 163, 164, 165,
                                        166, 167, 172, 173, 176, 856, 857, 858, 859};
    // The set holds the offsets the checks above allow to be non-zero. ADD_FAILURE does not end
    // the loop, so one run reports each stray byte.
    for (size_t i = 0; i < DynamicData::kStoredSize; ++i) {
      if (!set_bytes.count(i) && b[i] != 0) ADD_FAILURE() << "byte " << i << " not zero";
    }
    EXPECT_EQ(rec.Next, nullptr);
  }
}

TEST(DynamicDataTest, BasicStateFieldsSitAtTheirRecordOffsets) {
  DynamicData rec(1);
  rec.SetDomainId(-7);
  rec.SetReachStatus(kReachNoAnswer);
  rec.SetPresenceAlert(2);
  // 513 is 0x0201, two different non-zero bytes, so a field only one byte wide or with its bytes
  // swapped would show.
  rec.SetUsageCount(513);
  const uint8_t* b = rec.StoredBytes();
  EXPECT_EQ(ReadAt<int16_t>(b, 34), -7);
  EXPECT_EQ(ReadAt<uint32_t>(b, 48), kReachNoAnswer);
  EXPECT_EQ(ReadAt<int16_t>(b, 52), 2);
  EXPECT_EQ(ReadAt<uint16_t>(b, 54), 513);
  EXPECT_EQ(rec.DomainId(), -7);
}

TEST(DomainWorkGroupTest, DefaultConstructor) {
  DomainWorkGroup dom;
  const uint8_t* b = dom.StoredBytes();
  EXPECT_EQ(ReadAt<int16_t>(b, 8), -1);
  EXPECT_EQ(static_cast<int8_t>(b[10]), 30);
  EXPECT_EQ(ReadAt<uint32_t>(b, 12), 0x00100070u);
  // Entry i sits at offset 16 + 2 * i, so the last one, 90, is at 26.
  const int16_t words16to26[] = {24, 12, 8, 2, 5, 90};
  for (size_t i = 0; i < std::size(words16to26); ++i) {
    EXPECT_EQ(ReadAt<int16_t>(b, 16 + 2 * i), words16to26[i]) << "offset " << 16 + 2 * i;
  }
  EXPECT_EQ(ReadAt<uint32_t>(b, 28), 0xFFFFFFFFu);
  EXPECT_EQ(ReadAt<uint32_t>(b, 32), 0xFFFFFFFFu);
  const int16_t words52to58[] = {18, 18, 18, 50};
  for (size_t i = 0; i < std::size(words52to58); ++i) {
    EXPECT_EQ(ReadAt<int16_t>(b, 52 + 2 * i), words52to58[i]) << "offset " << 52 + 2 * i;
  }
  EXPECT_TRUE(AllZero(b, 60, DomainWorkGroup::kStoredSize));
  EXPECT_TRUE(AllZero(b, 0, 8));
}

TEST(DomainWorkGroupTest, NamedWithoutModelUsesTheBuiltInDefaultAt18) {
  ScopedFixedClock clock(kNow);
  DomainWorkGroup dom("corp", 42, nullptr);
  const uint8_t* b = dom.StoredBytes();
  EXPECT_EQ(ReadAt<int16_t>(b, 8), 42);
  // The default constructor puts 12 at this offset; the named one without a model puts 8 there and
  // leaves 24 at offset 16.
  EXPECT_EQ(ReadAt<int16_t>(b, 18), 8);
  EXPECT_EQ(ReadAt<int16_t>(b, 16), 24);
  EXPECT_EQ(ReadAt<uint32_t>(b, 12), 0x00100070u);
  // The packed time is a 32-bit integer but is stored as a double.
  EXPECT_EQ(ReadAt<double>(b, 288), static_cast<double>(PackTime(kNow)));
  EXPECT_EQ(std::memcmp(b + 156, "corp", 4), 0);
  // The name starts at 156 and its field ends at 156 + 64 = 220; "corp" takes 4 bytes, so the
  // padding starts at 160.
  EXPECT_TRUE(AllZero(b, 160, 220)) << "the name is padded with zeros to 64 bytes";
}

TEST(DomainWorkGroupTest, NamedWithModelCopiesItAndResetsTheCycleFields) {
  ScopedFixedClock clock(kNow);
  // Random bytes make both mistakes visible: a field that should be reset but is copied, and one
  // that should be copied but is reset. With a model of zeros the two would look alike.
  std::vector<uint8_t> bytes = RandomBytes(DomainWorkGroup::kStoredSize, 3);
  DomainWorkGroupRecord model;
  std::memcpy(&model, bytes.data(), sizeof model);
  DomainWorkGroup dom("lab", -5, &model);
  const uint8_t* b = dom.StoredBytes();

  EXPECT_EQ(ReadAt<uint64_t>(b, 0), 0u);
  EXPECT_EQ(ReadAt<int16_t>(b, 8), -5);
  EXPECT_EQ(std::memcmp(b + 156, "lab", 3), 0);
  EXPECT_TRUE(AllZero(b, 159, 220));
  EXPECT_TRUE(AllZero(b, 284, 288));
  EXPECT_EQ(ReadAt<double>(b, 288), static_cast<double>(PackTime(kNow)));
  EXPECT_TRUE(AllZero(b, 296, 516)) << "LastSeenTime, seconds, sync time and the blocks";

  // Every byte the constructor does not reset is the model's.
  struct Range {
    size_t from, to;
  };
  // Together with the reset parts 0 to 10, 156 to 220 and 284 to 516, these ranges cover bytes 0
  // to 768 without a gap.
  for (Range kept : {Range{10, 156}, Range{220, 284}, Range{516, 768}}) {
    EXPECT_EQ(std::memcmp(b + kept.from, bytes.data() + kept.from, kept.to - kept.from), 0)
        << kept.from << ".." << kept.to;
  }
}

TEST(DomainWorkGroupTest, NameOfSixtyFourBytesOrMoreFillsTheField) {
  // Of the 70 characters 64 fit, which leaves no room for a terminator, so TextOf has to stop at
  // the end of the field.
  std::string long_name(70, 'x');
  DomainWorkGroup dom(long_name, 1, nullptr);
  EXPECT_EQ(std::memcmp(dom.Name, long_name.data(), 64), 0);
  EXPECT_EQ(TextOf(dom.Name), std::string(64, 'x'));
  EXPECT_EQ(dom.DnsSuffix[0], 0) << "the name must not run into the next field";
}

TEST(RecordsTest, PortMappingsAndMonitorsStartAllZero) {
  PortMappings ports;
  MonitorObject monitor;
  EXPECT_TRUE(AllZero(ports.StoredBytes(), 0, PortMappings::kStoredSize));
  EXPECT_TRUE(AllZero(monitor.StoredBytes(), 0, MonitorObject::kStoredSize));
}

TEST(RecordsTest, DeviceTypeNames) {
  // The type is an int here because a uint8_t would be printed as a character in a failure
  // message. Numbers without a name of their own, such as 5 and 255, give "Unknown".
  const std::pair<int, std::string> names[] = {
      {0, "User"},
      {1, "Computer"},
      {2, "Unknown"},
      {3, "Server"},
      {4, "Virtual server"},
      {5, "Unknown"},
      {10, "Network device"},
      {11, "Printer"},
      {12, "Router/Firewall"},
      {13, "Switch"},
      {99, "Domain"},
      {255, "Unknown"},
  };
  for (const auto& [type, name] : names) {
    EXPECT_EQ(DeviceTypeName(static_cast<uint8_t>(type)), name) << type;
  }
}

// Loading stored bytes and storing the record again gives the same bytes,
// whatever they are, and the in-memory link never touches them.
template <class T>
class StoredBytesTest : public ::testing::Test {};
using RecordTypes = ::testing::Types<DynamicData, DomainWorkGroup, PortMappings, MonitorObject>;
TYPED_TEST_SUITE(StoredBytesTest, RecordTypes);

// DynamicData needs a type for its constructor. With if constexpr the branch not taken is not
// instantiated, so each record type needs only the constructor used for it.
template <class T>
T* MakeRecord() {
  if constexpr (std::is_same_v<T, DynamicData>) {
    return new T(1);
  } else {
    return new T();
  }
}

TYPED_TEST(StoredBytesTest, RoundTripKeepsEveryByte) {
  using T = TypeParam;
  // Random content also fills bytes that no named field may cover, so a load that went field by
  // field could lose some of them.
  std::vector<uint8_t> bytes = RandomBytes(T::kStoredSize, 11);
  T* rec = MakeRecord<T>();
  rec->LoadStored(bytes.data());
  EXPECT_EQ(std::memcmp(rec->StoredBytes(), bytes.data(), bytes.size()), 0);

  // The new record now belongs to the list that starts at rec, and DeleteList below frees both.
  rec->Next = MakeRecord<T>();  // linking changes no stored byte
  EXPECT_EQ(std::memcmp(rec->StoredBytes(), bytes.data(), bytes.size()), 0);

  // The copy is made from the stored part alone, so its Next is null. Had it taken over the link,
  // two records would destroy the same follower.
  T copy(rec->Stored());
  EXPECT_EQ(std::memcmp(copy.StoredBytes(), bytes.data(), bytes.size()), 0);
  EXPECT_EQ(copy.Next, nullptr);
  DeleteList(rec);
}

TYPED_TEST(StoredBytesTest, LongListIsDestroyedWithoutDeepRecursion) {
  using T = TypeParam;
  // 262144 bytes of stack for 50000 records is about 5 bytes each, too little for a nested
  // destructor call per record.
  RunOnSmallStack([] {
    T* head = nullptr;
    for (int i = 0; i < 50000; ++i) LinkFront(head, MakeRecord<T>());
    DeleteList(head);
  });
}

TEST(RecordsTest, DestroyingARecordDestroysOnlyTheRestOfItsList) {
  // The leak and use-after-free checks of the sanitizer build watch this.
  PortMappings* head = nullptr;
  for (int i = 0; i < 3; ++i) LinkFront(head, new PortMappings());
  PortMappings* second = head->Next;
  // Without this line, deleting the head would destroy the other two records as well, and second
  // would dangle.
  head->Next = nullptr;  // a single record goes alone once unlinked
  delete head;
  // The second record still has the third behind it, so deleting the head has not touched the
  // rest.
  EXPECT_NE(second->Next, nullptr);
  DeleteList(second);
}

}  // namespace
}  // namespace vtx::engine
