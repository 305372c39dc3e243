/*
 * Pins down the engine's central data object: the bytes of its stored header, its run-time
 * settings and the lists it owns. The header tests write through named fields and read raw bytes
 * at fixed offsets, or the other way round, so a field that moves or changes width is noticed.
 * Others check that loading a header leaves settings and lists alone, and that destroying the
 * object frees what was linked into it.
 */
#include "engine/model/engine_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "engine/model/ansi_text.h"
#include "tests/model/model_test_util.h"

namespace vtx::engine {
namespace {

using testing::RandomBytes;
using testing::ReadAt;

// The width is 1 or 4 bytes; the test reads anything other than 1 as a 32-bit value.
struct HeaderDefault {
  size_t offset;
  size_t width;
  uint32_t value;
};

// Every non-zero default of a fresh header, by offset in the stored bytes.
constexpr HeaderDefault kHeaderDefaults[] = {
    {0, 4, 1},  {4, 4, 0x00030002}, {8, 4, 0x00011F7D},  {12, 4, 0xD1}, {16, 4, 1000},
    {20, 4, 2}, {24, 4, 100},       {28, 4, 5},          {40, 1, 30},   {41, 1, 1},
    {42, 1, 1}, {43, 1, 3},         {48, 4, 0xFFFFFFFF},
};

TEST(EngineDataTest, FreshHeaderHasTheDefaultsAndZeroElsewhere) {
  EngineData data;
  const uint8_t* bytes = data.StoredBytes();
  // Collects the bytes that the table accounts for; {8, 4, ...} adds 8 to 11. What is left must be
  // zero, as with 44 to 47, which no row mentions, so a new non-zero default needs a row of its
  // own.
  std::set<size_t> covered;
  for (const HeaderDefault& d : kHeaderDefaults) {
    uint32_t got = d.width == 1 ? bytes[d.offset] : ReadAt<uint32_t>(bytes, d.offset);
    EXPECT_EQ(got, d.value) << "offset " << d.offset;
    for (size_t i = 0; i < d.width; ++i) covered.insert(d.offset + i);
  }
  for (size_t i = 0; i < EngineData::kStoredSize; ++i) {
    if (!covered.count(i)) {
      EXPECT_EQ(bytes[i], 0) << "offset " << i;
    }
  }
  // The names the rest of the engine uses land on the same bytes.
  EXPECT_EQ(data.OptionFlags, 0x00011F7Du);
  EXPECT_EQ(data.LogLevel, 3);
  EXPECT_EQ(data.ScanInterval, 5u);
}

// The values have differing bytes, so a field that is shifted or stored in another byte order
// can't pass by chance.
TEST(EngineDataTest, NamedHeaderFieldsLandOnTheirOffsets) {
  EngineData data;
  data.LastId = 0x11223344;
  data.EventsAddress = 0x0102030405060708ull;
  data.HighestMonitorId = -3;
  data.MaxEngineTime[23] = 0xBEEF;
  data.TotalEngineSeconds = 0xA1B2C3D4E5F60718ull;
  SetText(data.EngineHostName, "ENGINEHOST");
  const uint8_t* bytes = data.StoredBytes();
  EXPECT_EQ(ReadAt<uint32_t>(bytes, 92), 0x11223344u);
  EXPECT_EQ(ReadAt<uint64_t>(bytes, 224), 0x0102030405060708ull);
  EXPECT_EQ(ReadAt<int16_t>(bytes, 272), -3);
  // Entry 23 starts at 664 + 46 = 710 and takes two bytes, so it ends right where the field at 712
  // begins.
  EXPECT_EQ(ReadAt<uint16_t>(bytes, 664 + 2 * 23), 0xBEEF);
  EXPECT_EQ(ReadAt<uint64_t>(bytes, 712), 0xA1B2C3D4E5F60718ull);
  // Read as a C string, so the name must be followed by a zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes) + 126), "ENGINEHOST");
}

TEST(EngineDataTest, RunTimeDefaults) {
  EngineData d;
  for (const std::string* text :
       {&d.ClientCommits, &d.DatabaseDir, &d.DatabaseScript, &d.DatabaseLog, &d.BackupDir,
        &d.DatabaseName, &d.SMTP_NoticeRetr, &d.SMTP_Sender, &d.SMTP_Server}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_EQ(d.BackupDeleteMonth, 3);
  EXPECT_EQ(d.CycleFixedTime, 0u);
  EXPECT_EQ(d.NonSyncConn, 4);
  EXPECT_EQ(d.SMTP_Login, 0);
  EXPECT_EQ(d.SMTP_Port, 25);
  EXPECT_EQ(d.WorkerTimeSec, 60);
  const std::pair<uint8_t, int> switches[] = {
      {d.Backup_Autodelete, 0}, {d.Backup_Compress, 1}, {d.Backup_KeepFirst, 1},
      {d.Backup_ToDate, 1},     {d.Backup_SkipLog, 0},  {d.CommitFilePresent, 0},
      {d.File_LogSame, 1},      {d.File_OtherSame, 1},  {d.Backup_Enable, 1},
      {d.EnableEmail, 1},       {d.UpgradeOnClose, 0},  {d.DatabaseMounted, 0},
      {d.SMTP_SendSingle, 1},
  };
  // The message can give only a position, counted from zero: #4 is Backup_SkipLog.
  for (size_t i = 0; i < std::size(switches); ++i) {
    EXPECT_EQ(switches[i].first, switches[i].second) << "switch #" << i;
  }
}

// The order matters as well as the content: "[default]" is the head of the list and "[local
// users]" its end. Both have negative ids.
TEST(EngineDataTest, FreshDataHoldsOnlyTheTwoBuiltInDomains) {
  EngineData data;
  ASSERT_NE(data.Domains, nullptr);
  EXPECT_EQ(TextOf(data.Domains->Name), "[default]");
  EXPECT_EQ(data.Domains->DomainId, -1);
  DomainWorkGroup* second = data.Domains->Next;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(TextOf(second->Name), "[local users]");
  EXPECT_EQ(second->DomainId, -2);
  EXPECT_EQ(second->Next, nullptr);
  // Built without a model, so with the built-in default at 18.
  EXPECT_EQ(data.Domains->Word18, 8);
  EXPECT_EQ(second->Word18, 8);

  EXPECT_EQ(data.Devices, nullptr);
  EXPECT_EQ(data.Users, nullptr);
  for (PortMappings* list : data.PortLists) EXPECT_EQ(list, nullptr);
  EXPECT_EQ(data.Monitors, nullptr);
  EXPECT_TRUE(data.Events.empty());
}

TEST(EngineDataTest, HeaderLoadsAndStoresTheSameBytesAndLeavesTheRestAlone) {
  EngineData data;
  // Set before the load, so that the check below can show that LoadStored replaces the header
  // only.
  data.DatabaseDir = "/var/lib/vantorix/db/";
  std::vector<uint8_t> stored = RandomBytes(EngineData::kStoredSize, 7);
  data.LoadStored(stored.data());
  EXPECT_EQ(std::memcmp(data.StoredBytes(), stored.data(), stored.size()), 0);
  EXPECT_EQ(data.DatabaseDir, "/var/lib/vantorix/db/");
  ASSERT_NE(data.Domains, nullptr);
  EXPECT_EQ(TextOf(data.Domains->Name), "[default]");

  // A whole-header copy through Store() carries every byte too.
  EngineData other;
  // Assigning through Store() copies the header part alone. The result is compared with the
  // original random bytes, which covers loading and copying in one go.
  other.Store() = data.Store();
  EXPECT_EQ(std::memcmp(other.StoredBytes(), stored.data(), stored.size()), 0);
}

// Filled lists are freed with the data; the leak checker of the sanitizer
// build is what watches this.
TEST(EngineDataTest, DestructionFreesEveryList) {
  auto data = std::make_unique<EngineData>();
  // Several nodes per list, so that freeing only the head would leave something behind. The
  // domains end up with five, as the two built-in ones are there already.
  for (int i = 0; i < 3; ++i) {
    LinkFront(data->Devices, new DynamicData(1));
    LinkFront(data->Users, new DynamicData(0));
    LinkFront(data->Domains, new DomainWorkGroup());
    LinkFront(data->Monitors, new MonitorObject());
    // The reference to the pointer is needed: LinkFront has to change the head inside the array,
    // not a copy of it.
    for (PortMappings*& list : data->PortLists) LinkFront(list, new PortMappings());
    data->Events.push_back(new EventObject(1, 2, kEventKindEngine));
  }
  // A short text could sit inside the string object itself, and an event whose members were not
  // destroyed would then go unnoticed.
  data->Events.back()->EventText = "a text long enough to live on the heap, not inline";
  AppendWords(data->Events.back()->EventData, 40, 1);
  // Runs the destructor here; there is no expectation to check, so without a leak checker this
  // test only shows that destruction doesn't crash.
  data.reset();
}

}  // namespace
}  // namespace vtx::engine
