// vtx-db history and usage on databases whose Tracking and Meta sections
// hold chains written the way the post-processing of a scan stores them
// (earlier states appended, the newer record linking back, usage blocks
// extended when full), and on chains that loop, leave their section or
// reach a record that is not theirs.  The file must stay byte-identical.
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/database/mount.h"
#include "engine/database/zdb_database.h"
#include "engine/model/ansi_text.h"
#include "engine/model/domain_work_group.h"
#include "engine/model/engine_data.h"
#include "engine/model/pack_time.h"
#include "platform/datetime/datetime.h"
#include "tests/database/vtx_db_fixture.h"
#include "tests/database/vtx_db_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;

constexpr uint32_t kUserChanged = 0x80000000u;

uint32_t Packed(int day, int hour) {
  return PackTime(platform::EncodeDateTime(2025, 3, day, hour, 0, 0));
}

class VtxDbHistoryTest : public VtxDbFixture {
 protected:
  DynamicData& Add(uint8_t type, const std::string& name, uint32_t id) {
    return VtxDbFixture::Add(type, name, 7, id);
  }
  DynamicData* User(uint32_t id) {
    for (auto& r : records_) {
      if (r->IsUser() && r->DeviceId == id) return r.get();
    }
    return nullptr;
  }

  // A device first stored in the cycle of `fixed`, its state built then.
  DynamicData& AddDevice(const std::string& name, uint32_t id, uint32_t user, uint32_t fixed) {
    DynamicData& d = Add(1, name, id);
    d.Basic.OwnerId = id;
    d.Basic.UserId = user;
    d.Basic.ReachStatus = 5;
    d.Basic.StateTime = d.Basic.ConfirmedTime = fixed;
    d.Plus.StateTime = fixed;
    d.Plus.Address = 0x0A000005;
    d.Plus.OsVersion = 0x0601;
    d.Plus.WmiFilled = 1;
    if (user) RecordUserUsage(*User(user), id);
    return d;
  }

  // One later cycle of a device that answered, as the scan stores it: the
  // earlier state of a changed record is appended and the new one links to
  // it; the user whose state is replaced (else the user now found) gets the
  // basic history record in its chain.
  void Cycle(DynamicData& s, DynamicDataBasic nb, DynamicDataPlus np, uint32_t fixed) {
    const bool basic_changed =
        nb.UserId != (s.Basic.UserId & 0x7FFFFFFF) || nb.ReachStatus != s.Basic.ReachStatus;
    const bool plus_changed = np.OsVersion != s.Plus.OsVersion || np.Address != s.Plus.Address;
    nb.StateTime = np.StateTime = fixed;
    nb.PreviousBasic = s.Basic.PreviousBasic;
    nb.UserChain = s.Basic.UserChain;
    np.PreviousPlus = s.Plus.PreviousPlus;
    DynamicData* current = nb.UserId ? User(nb.UserId) : nullptr;
    if (current) RecordUserUsage(*current, s.DeviceId);
    if (basic_changed) {
      if (nb.UserId != (s.Basic.UserId & 0x7FFFFFFF)) s.Basic.UserId |= kUserChanged;
      s.Basic.ConfirmedTime = fixed;
      if (s.Basic.UserId != 0) current = User(s.Basic.UserId & 0x7FFFFFFF);
      if (current) s.Basic.UserChain = current->Basic.UserChain;
      const int64_t a = db_.AppendRecord(sections_.Tracking, 64, &s.Basic);
      ASSERT_GT(a, 0);
      if (current) {
        current->Basic.UserChain = static_cast<uint64_t>(a);
        current->HistoryCount += 1;
      }
      nb.PreviousBasic = static_cast<uint64_t>(a);
      s.HistoryCount += 1;
    } else {
      nb = s.Basic;
    }
    nb.ConfirmedTime = fixed;
    if (plus_changed) {
      const int64_t a = db_.AppendRecord(sections_.Meta, 64, &s.Plus);
      ASSERT_GT(a, 0);
      np.PreviousPlus = static_cast<uint64_t>(a);
      s.HistoryCount += 1;
    } else {
      np = s.Plus;
    }
    s.Basic = nb;
    s.Plus = np;
  }

  // Notes a device in the user's usage blocks: searched through the whole
  // chain, added to the newest block, which is stored when it is full.
  void RecordUserUsage(DynamicData& u, uint32_t id) {
    uint32_t slots[14];
    std::memcpy(slots, reinterpret_cast<uint8_t*>(&u.Plus) + 8, sizeof slots);
    for (uint32_t s : slots) {
      if (s == id) return;
    }
    uint64_t previous = u.Plus.PreviousPlus;
    uint8_t block[64];
    while (previous != 0) {
      ASSERT_EQ(db_.ReadRecord(previous, block, 64), 1);
      for (int i = 0; i < 14; ++i) {
        uint32_t s;
        std::memcpy(&s, block + 8 + 4 * i, 4);
        if (s == id) return;
      }
      std::memcpy(&previous, block, 8);
    }
    int slot = 0;
    while (slot < 14 && slots[slot] != 0) ++slot;
    if (slot == 14) {
      const int64_t a = db_.AppendRecord(sections_.Meta, 64, &u.Plus);
      ASSERT_GT(a, 0);
      std::memset(&u.Plus, 0, sizeof u.Plus);
      u.Plus.PreviousPlus = static_cast<uint64_t>(a);
      slot = 0;
    }
    // Through a copy of the whole block: the slots lie beyond its first field.
    uint8_t newest[sizeof u.Plus];
    std::memcpy(newest, &u.Plus, sizeof newest);
    std::memcpy(newest + 8 + 4 * slot, &id, 4);
    std::memcpy(&u.Plus, newest, sizeof newest);
    u.SetUsageCount(u.UsageCount() + 1);
  }

  // ws-01 (101): alice logged on at day 1; bob from day 2 (a basic history
  // record, linked to alice); a new OS version at day 3 (an extended one).
  DynamicData& AddWorkstation() {
    AddDomain("CORP", 7);
    Add(0, "alice", 102);
    Add(0, "bob", 103);
    DynamicData& ws = AddDevice("ws-01", 101, 102, Packed(1, 8));
    DynamicDataBasic nb = ws.Basic;
    DynamicDataPlus np = ws.Plus;
    nb.UserId = 103;
    Cycle(ws, nb, np, Packed(2, 8));
    nb = ws.Basic;
    np.OsVersion = 0x0A00;
    Cycle(ws, nb, np, Packed(3, 8));
    return ws;
  }
};

TEST_F(VtxDbHistoryTest, HistoryShowsEachEarlierStateAndWhatChangedAfterIt) {
  AddWorkstation();
  Store();
  const std::string expected =
      "device ws-01, id 101, 1 Computer, record 0x0400000000000024\n"
      "basic state, newest first\n"
      "  current             state 2025-03-02 08:00:00  confirmed 2025-03-03 08:00:00\n"
      "    DeviceType        1 Computer\n"
      "    MonitorEventCount 0\n"
      "    DomainId          7 CORP\n"
      "    ServerType        0x00000000\n"
      "    OwnerId           101\n"
      "    UserId            103 bob\n"
      "    ReachStatus       0x00000005\n"
      "    PresenceAlert     0\n"
      "    Word46            0\n"
      "    Dword48           0x00000000\n"
      "  0x0000000000000004  state 2025-03-01 08:00:00  confirmed 2025-03-02 08:00:00\n"
      "    UserId 102 alice → 103 bob\n"
      "extended state, newest first\n"
      "  current             state 2025-03-03 08:00:00\n"
      "    Qword8            0x0000000000000000\n"
      "    Address           10.0.0.5\n"
      "    Dword36           0x00000000\n"
      "    OsVersion         0x0a00\n"
      "    Word42            0x0000\n"
      "    ProductSuite      0x0000\n"
      "    Word46            0x0000\n"
      "    WmiFilled         1\n"
      "    Byte49            0\n"
      "    Byte50            0\n"
      "  0x0200000000000004  state 2025-03-01 08:00:00\n"
      "    OsVersion 0x0601 → 0x0a00\n";
  // By name in any letter case, or by id.
  EXPECT_EQ(Ok({"history", path_, "ws-01"}), expected);
  EXPECT_EQ(Ok({"history", path_, "WS-01"}), expected);
  EXPECT_EQ(Ok({"history", path_, "101"}), expected);
}

TEST_F(VtxDbHistoryTest, HistoryJsonHasStableKeysAndTheChanges) {
  AddWorkstation();
  Store();
  const nlohmann::json j = nlohmann::json::parse(Ok({"history", path_, "ws-01", "--json"}));
  EXPECT_EQ(j["device"]["device_id"], 101);
  EXPECT_EQ(j["device"]["record_address"], "0x0400000000000024");
  const nlohmann::json& basic = j["basic"]["states"];
  ASSERT_EQ(basic.size(), 2u);
  EXPECT_TRUE(j["basic"]["error"].is_null());
  const std::set<std::string> keys = {"address",        "current",
                                      "state_time",     "state_time_packed",
                                      "confirmed_time", "confirmed_time_packed",
                                      "fields",         "changes"};
  for (const auto& s : basic) {
    std::set<std::string> names;
    for (const auto& [k, v] : s.items()) names.insert(k);
    EXPECT_EQ(names, keys);
  }
  EXPECT_TRUE(basic[0]["address"].is_null());
  EXPECT_EQ(basic[0]["current"], true);
  EXPECT_EQ(basic[0]["fields"]["UserId"], 103);
  EXPECT_EQ(basic[0]["changes"], nlohmann::json::array());
  EXPECT_EQ(basic[1]["address"], "0x0000000000000004");
  EXPECT_EQ(basic[1]["confirmed_time"], "2025-03-02 08:00:00");
  EXPECT_EQ(basic[1]["state_time_packed"], Packed(1, 8));
  EXPECT_EQ(basic[1]["changes"],
            nlohmann::json::parse(R"([{"field":"UserId","old":102,"new":103}])"));
  const nlohmann::json& plus = j["extended"]["states"];
  ASSERT_EQ(plus.size(), 2u);
  EXPECT_FALSE(plus[0].contains("confirmed_time"));
  EXPECT_EQ(plus[0]["fields"]["Address"], "10.0.0.5");
  EXPECT_EQ(plus[1]["changes"],
            nlohmann::json::parse(R"([{"field":"OsVersion","old":1537,"new":2560}])"));
}

TEST_F(VtxDbHistoryTest, UsageListsTheUsersDevicesNewestFirstWithTheirTimes) {
  AddWorkstation();
  // alice is then seen on 15 more devices, one a cycle: the 15th distinct
  // device of hers (ws-01 was the first) extends her usage block.
  for (uint32_t i = 0; i < 15; ++i) {
    const std::string name = "pc-" + std::to_string(201 + i);
    AddDevice(name, 201 + i, 102, Packed(5 + i, 9));
  }
  // pc-201 loses alice at day 25: its earlier state joins her chain.
  DynamicData& pc = *records_[3];
  ASSERT_EQ(pc.DeviceId, 201u);
  DynamicDataBasic nb = pc.Basic;
  nb.UserId = 0;
  Cycle(pc, nb, pc.Plus, Packed(25, 9));
  Store();

  const std::string out = Ok({"usage", path_, "Alice"});
  // Newest first: pc-215 and pc-214 in the block kept in her record, then
  // the full block stored in the Meta section (its first record after
  // ws-01's extended history) from slot 13 down.  A device she is still on
  // shows its current state; the others the newest linked state with her.
  EXPECT_THAT(out, StartsWith("user alice, id 102, domain 7 CORP, usage count 16, history count 2\n"
                              "devices, newest first\n"
                              "  device-id  device  block               slot  state               "
                              "state-time           confirmed-time\n"
                              "  215        pc-215  user record         1     current             "
                              "2025-03-19 09:00:00  2025-03-19 09:00:00\n"
                              "  214        pc-214  user record         0     current             "
                              "2025-03-18 09:00:00  2025-03-18 09:00:00\n"
                              "  213        pc-213  0x0200000000000005  13    current             "
                              "2025-03-17 09:00:00  2025-03-17 09:00:00\n"));
  EXPECT_THAT(out, HasSubstr("\n  201        pc-201  0x0200000000000005  1     "
                             "0x0000000000000005  2025-03-05 09:00:00  2025-03-25 09:00:00\n"
                             "  101        ws-01   0x0200000000000005  0     "
                             "0x0000000000000004  2025-03-01 08:00:00  2025-03-02 08:00:00\n"
                             "states linked to the user, newest first\n"
                             "  address             device-id  device  user-id  state-time"
                             "           confirmed-time\n"
                             "  0x0000000000000005  201        pc-201  102      2025-03-05 09:00:00"
                             "  2025-03-25 09:00:00\n"
                             "  0x0000000000000004  101        ws-01   102      2025-03-01 08:00:00"
                             "  2025-03-02 08:00:00\n"));

  const nlohmann::json j = nlohmann::json::parse(Ok({"usage", path_, "102", "--json"}));
  ASSERT_EQ(j["devices"].size(), 16u);
  EXPECT_EQ(j["devices"][0]["device_id"], 215);
  EXPECT_TRUE(j["devices"][0]["block_address"].is_null());
  EXPECT_EQ(j["devices"][0]["state"], "current");
  EXPECT_EQ(j["devices"][15]["device_id"], 101);
  EXPECT_EQ(j["devices"][15]["state"], "history");
  EXPECT_EQ(j["devices"][15]["state_address"], "0x0000000000000004");
  ASSERT_EQ(j["states"].size(), 2u);
  EXPECT_EQ(j["states"][0]["device_name"], "pc-201");
  EXPECT_TRUE(j["usage_error"].is_null());
  EXPECT_TRUE(j["states_error"].is_null());
  // bob: one device, no linked state yet.
  const nlohmann::json b = nlohmann::json::parse(Ok({"usage", path_, "bob", "--json"}));
  ASSERT_EQ(b["devices"].size(), 1u);
  EXPECT_EQ(b["devices"][0]["name"], "ws-01");
  EXPECT_EQ(b["states"], nlohmann::json::array());
}

TEST_F(VtxDbHistoryTest, UnknownSubjectsAndArguments) {
  AddWorkstation();
  Store();
  const std::string junk = dir_.File("junk.zdb");
  vtx::testing::WriteFile(junk, std::string(8192, 'x'));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{"history", path_, "nope"}, 1, "vtx-db: no device named or numbered 'nope' is stored\n"},
      {{"history", path_, "alice"}, 1, "vtx-db: no device named or numbered 'alice' is stored\n"},
      {{"history", path_, "999"}, 1, "vtx-db: no device named or numbered '999' is stored\n"},
      {{"usage", path_, "ws-01"}, 1, "vtx-db: no user named or numbered 'ws-01' is stored\n"},
      {{"history", junk, "ws-01"}, 1, "vtx-db: cannot open '"},
      {{"usage", junk, "alice"}, 1, "vtx-db: cannot open '"},
      {{"history", path_}, 2, "vtx-db: history takes FILE DEVICE\n"},
      {{"usage", path_}, 2, "vtx-db: usage takes FILE USER\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProgramResult r = Db(c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_THAT(r.err, StartsWith(c.err));
    EXPECT_EQ(r.out, "");
  }
}

struct BadChain {
  const char* verb;
  const char* subject;
  const char* err;   // standard error after "vtx-db: "
  const char* read;  // what standard output holds of what was read before
};

// One database holds a damaged chain per device or user.
TEST_F(VtxDbHistoryTest, ABadChainStopsAtTheAddressNamedAfterWhatWasRead) {
  auto basic = [&](uint32_t owner, uint32_t user, uint64_t previous, uint64_t chain) {
    DynamicDataBasic b{};
    b.DeviceType = 1;
    b.OwnerId = owner;
    b.UserId = user;
    b.PreviousBasic = previous;
    b.UserChain = chain;
    b.StateTime = Packed(1, 8);
    ASSERT_GT(db_.AppendRecord(sections_.Tracking, 64, &b), 0);
  };
  basic(301, 0, 0x05, 0);  // 0x04, and 0x05 links back to it
  basic(301, 0, 0x04, 0);  // 0x05
  basic(999, 0, 0, 0);     // 0x06: another device's state
  basic(401, 307, 0, 0);   // 0x07: a state of user 307
  // The first two Meta records link to themselves.
  uint8_t block[64] = {};
  const uint64_t self = 0x0200000000000004;
  std::memcpy(block, &self, 8);
  ASSERT_EQ(db_.AppendRecord(sections_.Meta, 64, block), static_cast<int64_t>(self));
  const uint64_t block_address = 0x0200000000000005;
  const uint32_t ids[] = {401, 402};
  std::memcpy(block, &block_address, 8);
  std::memcpy(block + 8, ids, sizeof ids);
  ASSERT_EQ(db_.AppendRecord(sections_.Meta, 64, block), static_cast<int64_t>(block_address));

  auto device = [&](const char* name, uint32_t id, uint64_t previous) -> DynamicData& {
    DynamicData& d = AddDevice(name, id, 0, Packed(2, 8));
    d.Basic.PreviousBasic = previous;
    return d;
  };
  device("loop", 301, 0x05);
  device("outside", 302, 0x0400000000000004);        // a device record
  device("beyond", 303, 0x40);                       // offset 4096 of block 0
  device("no-block", 304, (uint64_t{5} << 39) | 4);  // block 5
  device("owner", 305, 0x06);
  device("plus", 306, 0).Plus.PreviousPlus = 0x0200000000000004;
  Add(0, "carol", 307).Plus.PreviousPlus = block_address;
  Add(0, "dave", 308).Basic.UserChain = 0x07;
  Store();

  const char* current =
      "  current             state 2025-03-02 08:00:00  confirmed "
      "2025-03-02 08:00:00\n";
  const BadChain cases[] = {
      {"history", "loop",
       "history of device 'loop', basic chain: address 0x0000000000000005: the chain loops: that "
       "record was read before",
       "  0x0000000000000005  state 2025-03-01 08:00:00  confirmed -\n"},
      {"history", "outside",
       "history of device 'outside', basic chain: address 0x0400000000000004: points outside "
       "section 0 \"Vtx 5: Tracking information\" (into section 2)",
       current},
      {"history", "beyond",
       "history of device 'beyond', basic chain: address 0x0000000000000040: points outside "
       "section 0 \"Vtx 5: Tracking information\": offset 4096 of block 0 is not a record below "
       "its used count 512",
       current},
      {"history", "no-block",
       "history of device 'no-block', basic chain: address 0x0000028000000004: points outside "
       "section 0 \"Vtx 5: Tracking information\": it has no block 5",
       current},
      {"history", "owner",
       "history of device 'owner', basic chain: address 0x0000000000000006: the record is a state "
       "of device 999, not of 305",
       current},
      {"history", "plus",
       "history of device 'plus', extended chain: address 0x0200000000000004: the chain loops: "
       "that record was read before",
       "  0x0200000000000004  state -\n"},
      {"usage", "carol",
       "usage of user 'carol', usage blocks: address 0x0200000000000005: the chain loops: that "
       "record was read before",
       "  402        (not stored)  0x0200000000000005  1     -      -"},
      {"usage", "dave",
       "usage of user 'dave', linked states: address 0x0000000000000007: the record is a state of "
       "user 307, not of 308",
       "states linked to the user, newest first\n"},
  };
  for (const BadChain& c : cases) {
    SCOPED_TRACE(c.subject);
    ProgramResult r = Db({c.verb, path_, c.subject});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string("vtx-db: ") + c.err + "\n");
    EXPECT_THAT(r.out, HasSubstr(c.read));
    r = Db({c.verb, path_, c.subject, "--json"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string("vtx-db: ") + c.err + "\n");
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  }
  // The loop shows both records before it is found.
  const nlohmann::json j = nlohmann::json::parse(Db({"history", path_, "loop", "--json"}).out);
  EXPECT_EQ(j["basic"]["states"].size(), 3u);
  EXPECT_THAT(j["basic"]["error"].get<std::string>(), HasSubstr("the chain loops"));
  EXPECT_TRUE(j["extended"]["error"].is_null());
}

// A Tracking section whose records are not 64 bytes holds no history.
TEST_F(VtxDbHistoryTest, ARecordOfTheWrongSizeIsNotFollowed) {
  db_.CloseDatabase(false, true, 0);
  const std::string path = dir_.File("odd.zdb");
  ZDB_DataBaseEngine db;
  ASSERT_GE(db.CreateDatabase(path, zdb::kApplicationId, 0), 0);
  ASSERT_GE(db.AddSection(0, 1048576, 128, kTrackingTitle), 0);
  ASSERT_GE(db.AddSection(0, 1048576, 64, kMetaTitle), 0);
  ASSERT_GE(db.AddSection(5, 1048576, 1024, kDynamicTitle), 0);
  ASSERT_GE(db.AddSection(5, 524288, 768, kDomainTitle), 0);
  uint8_t wide[128] = {};
  ASSERT_EQ(db.AppendRecord(0, 128, wide), 4);
  DynamicData ws(1);
  SetText(ws.Name, "ws-01");
  ws.DeviceId = 101;
  ws.Basic.PreviousBasic = 4;
  ASSERT_GT(db.AppendRecord(2, 1024, &ws.Stored()), 0);
  ASSERT_EQ(db.CloseDatabase(true, false, 0), 1);
  ProgramResult r = Db({"history", path, "ws-01"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "vtx-db: history of device 'ws-01', basic chain: address 0x0000000000000004: points at "
            "a record of the wrong size: section 0 \"Vtx 5: Tracking information\" holds records "
            "of 128 bytes, not 64\n");
  EXPECT_THAT(r.out, HasSubstr("basic state, newest first\n  current  "));
}

}  // namespace
}  // namespace vtx::engine
