// vtx-db monitors and events on monitor records written back as a cycle
// writes them and on an events block stored the way the cycle stores its
// events (encoded by the engine, appended to the Events section, its
// address and size in the engine header), and on blocks and headers that do
// not hold together.  The file must stay byte-identical.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/model/event_object.h"
#include "engine/model/monitor_object.h"
#include "engine/model/pack_time.h"
#include "engine/monitors/events_block.h"
#include "tests/database/vtx_db_fixture.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// Gives the form vtx-db prints addresses in: 0x and 16 digits, 18 characters and the terminator,
// which fit in the buffer.
std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Adds monitors and events to the fixture's records. A test first adds objects, then calls
// AppendBlock if it wants an events block, and calls StoreAll last, since that closes the database
// and takes the snapshot the file is later compared with.
class VtxDbEventsTest : public VtxDbFixture {
 protected:
  // The object is held by pointer, so the returned reference stays valid when later calls make the
  // vector grow.
  MonitorObject& AddMonitor(uint16_t id, uint8_t kind, uint32_t flags) {
    monitors_.push_back(std::make_unique<MonitorObject>());
    MonitorObject& m = *monitors_.back();
    m.MonitorId = id;
    m.MonitorKind = kind;
    m.MonitorFlags = flags;
    return m;
  }
  // A port counts only with its enabled mark set, so both arrays are filled at the same index.
  static void SetPorts(MonitorObject& m, const std::vector<uint16_t>& ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
      m.Ports[i] = ports[i];
      m.PortEnabled[i] = 1;
    }
  }
  // The code is the id of the monitor that raised the event, with 0 for none; the subject is a
  // device, user or domain id.
  EventObject& AddEvent(uint32_t code, uint32_t subject, uint8_t kind, uint32_t flags) {
    events_.push_back(std::make_unique<EventObject>(code, subject, kind, flags));
    return *events_.back();
  }

  // The usual world: domain 7 corp with device ws-01 (101) and user alice
  // (201); monitors 3 (IP range 10.0.0.1-10.0.0.3 without .2, ports 80 and
  // 443), 4 (user, suspended), 5 (kind 2, port 22) and 6 (kind 7,
  // inactive, deleted).
  void AddWorld() {
    AddDomain("corp", 7);
    // Type 1 is a device and type 0 a user.
    Add(1, "ws-01", 7, 101);
    Add(0, "alice", 7, 201);
    MonitorObject& range = AddMonitor(3, kMonitorKindIpRange, kMonitorAppliesWithoutAnswer);
    range.RangeFirst = 0x0A000001;
    range.RangeLast = 0x0A000003;
    // The index is the distance from RangeFirst: 1 excludes 10.0.0.2. The range has only the
    // indexes 0 to 2, so the mark at 5 must not be shown.
    range.RangeExcluded[1] = 1;
    range.RangeExcluded[5] = 1;  // beyond the range: excludes nothing
    // The two top bits are not part of the seconds; the tests expect a budget of 30.
    range.ProbeBudget = 0xC000 | 30;
    SetPorts(range, {80, 443});
    AddMonitor(4, kMonitorKindUser, kMonitorSuspended).MonitorState = 3;
    SetPorts(AddMonitor(5, 2, 0), {22});
    // Kind 7 has no name, and the two flags together make 0x80000001.
    AddMonitor(6, 7, kMonitorInactive | kDeletedFlag);
  }

  // One event of each sort the engine raises, and one of a kind it never
  // names.
  void AddEvents() {
    AddEvent(0, 101, kEventKindEngine, 0x200);
    // The high bit marks the subject as a domain and the rest is its id: 0x80000007 is domain 7.
    AddEvent(0, 0x80000007u, kEventKindEngine, 0x200);
    EventObject& probe = AddEvent(3, 0, kEventKindIpRange, 0x2001);
    AppendWords(probe.EventData, 1, 443);
    AppendWords(probe.EventData, 1, 0x0A000005);
    // 0x10 has no name: the text output shows it as a number after carried-over, while the JSON
    // list of flag names leaves it out.
    EventObject& ports = AddEvent(5, 101, 2, kEventCarriedOver | 0x10);
    AppendWords(ports.EventData, 1, 22);
    AppendWords(ports.EventData, 1, 23);
    AddEvent(4, 201, kEventKindUser, 0x2000);
    // Neither subject 999 nor monitor 9 is stored, so both lookups must come back empty without
    // failing the command.
    EventObject& odd = AddEvent(9, 999, 7, 0);
    AppendWords(odd.EventData, 1, 12);
    // The byte 0xe9 is é in the stored single-byte text; vtx-db must print it as UTF-8.
    odd.EventText = "caf\xe9";
    AddEvent(0, 101, kEventKindEngine, 0x2000).EventValue = 0x8005;
  }

  // The events encoded by the engine, appended as the cycle appends them;
  // edit may change the block first.
  std::vector<uint8_t> Encoded() {
    // Only borrowed pointers go into the list; events_ keeps ownership.
    std::vector<EventObject*> list;
    for (auto& e : events_) list.push_back(e.get());
    return EncodeEventsBlock(list, 0);
  }
  // The address, size and time are set only in data_ here. They reach the file when StoreAll
  // writes the user header, so this must be called before it.
  uint64_t AppendBlock(std::vector<uint8_t> block) {
    const int64_t a = db_.AppendRecord(sections_.Event, block.size(), block.data());
    EXPECT_GT(a, 0) << db_.LastErrorMessage();
    data_->EventsAddress = static_cast<uint64_t>(a);
    data_->EventsBlockSize = static_cast<uint32_t>(block.size());
    data_->EventsFixedTime = PackTime(platform::EncodeDateTime(2025, 3, 4, 5, 6, 0));
    return static_cast<uint64_t>(a);
  }

  // Monitors, the engine header, then what Store writes.
  void StoreAll() {
    // The order matters: Store closes the database and then reads the file into before_, so
    // monitors and header have to be written first.
    bool appended = false;
    for (auto& m : monitors_) {
      ASSERT_GT(SaveRecord(db_, sections_.Monitor, &m->Stored(), m->kStoredSize, &appended), 0);
    }
    ASSERT_EQ(db_.WriteUserHeader(&data_->Store(), sizeof(EngineDataStore)), 1);
    Store();
  }

  // For the next case of a table: the file checked and removed, an empty
  // database mounted in its place, nothing added.
  void Fresh() {
    // TearDown compares the last case's file with its snapshot while both still exist. On the
    // first round the snapshot is empty and the comparison is skipped.
    TearDown();
    // Left in place, the old bytes would be compared with the next case's file if that case
    // stopped before storing.
    before_.clear();
    // Without this the mount would find the previous case's records. SetUp then makes new engine
    // data, so the header fields a case changed are gone as well.
    std::remove(path_.c_str());
    records_.clear();
    domains_.clear();
    monitors_.clear();
    events_.clear();
    SetUp();
  }

  std::vector<std::unique_ptr<MonitorObject>> monitors_;
  std::vector<std::unique_ptr<EventObject>> events_;
};

TEST_F(VtxDbEventsTest, MonitorsTextAndJson) {
  AddWorld();
  StoreAll();
  const std::string text = Ok({"monitors", path_});
  // The whole output is compared, so column widths and the dashes for empty cells are fixed too.
  EXPECT_EQ(text,
            "id  kind                  flags                              budget-secs  state  range"
            "              excluded  ports   deleted\n"
            "3   192 IP range monitor  0x00000004 applies-without-answer  30           0      "
            "10.0.0.1-10.0.0.3  10.0.0.2  80,443\n"
            "4   193 User monitor      0x40000000 suspended               0            3      -"
            "                  -         -\n"
            "5   2 Unknown             0x00000000                         0            0      -"
            "                  -         22\n"
            "6   7 Unknown             0x80000001 inactive,deleted        0            0      -"
            "                  -         -       deleted\n");
  const Json j = Json::parse(Ok({"monitors", path_, "--json"}));
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0]["monitor_id"], 3);
  EXPECT_EQ(j[0]["kind"], 192);
  EXPECT_EQ(j[0]["kind_name"], "IP range monitor");
  EXPECT_EQ(j[0]["monitor_flags"], 4);
  EXPECT_EQ(j[0]["flag_names"], Json::array({"applies-without-answer"}));
  EXPECT_EQ(j[0]["probe_budget"], 30);
  EXPECT_EQ(j[0]["range_first"], "10.0.0.1");
  EXPECT_EQ(j[0]["range_last"], "10.0.0.3");
  // One entry only: the mark at index 5 lies outside the range.
  EXPECT_EQ(j[0]["excluded"], Json::array({"10.0.0.2"}));
  EXPECT_EQ(j[0]["ports"], Json::array({80, 443}));
  EXPECT_EQ(j[0]["deleted"], false);
  EXPECT_EQ(j[1]["monitor_state"], 3);
  // A monitor without an address range gives null here, where the text output shows a dash.
  EXPECT_TRUE(j[1]["range_first"].is_null());
  EXPECT_EQ(j[2]["kind_name"], "Unknown");
  EXPECT_EQ(j[3]["flag_names"], Json::array({"inactive", "deleted"}));
  EXPECT_EQ(j[3]["deleted"], true);
  // The section number starts at bit 57, so section 5 makes the top byte 0x0a.
  EXPECT_EQ(j[0]["record_address"].get<std::string>().substr(0, 4), "0x0a");
}

TEST_F(VtxDbEventsTest, EventsTextAndJson) {
  AddWorld();
  AddEvents();
  // Appending comes before StoreAll, which writes the address and size into the header and closes
  // the database.
  const uint64_t at = AppendBlock(Encoded());
  StoreAll();
  const std::string text = Ok({"events", path_});
  EXPECT_THAT(text,
              HasSubstr("events block " + Hex(at) + ", " + std::to_string(data_->EventsBlockSize) +
                        " bytes, stored 2025-03-04 05:06:00, 7 event(s)\n"));
  // Pieces of rows instead of whole rows, so the widths between these columns are not fixed. The
  // same bit 0x2000 reads no-answer on the IP range event and not-found on another kind.
  for (const char* line : {
           "16      191 engine event            0x00000200 created",
           "device 101 ws-01",
           "domain 7 corp",
           "192 IP range monitor event  0x00002001 budget-exceeded,no-answer",
           "3 IP range monitor",
           "ports 443 address 10.0.0.5",
           "0x80000010 carried-over,0x00000010",
           "5 Unknown",
           "ports 22,23",
           "user 201 alice",
           "4 User monitor",
           "7                           0x00000000",
           "999 (not stored)",
           "9 (not stored)",
           "values 12",
           "café",
           "0x00002000 not-found",
           "0x00008005",
       }) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  const Json j = Json::parse(Ok({"events", path_, "--json"}));
  EXPECT_EQ(j["events_address"], Hex(at));
  EXPECT_EQ(j["used_length"], data_->EventsBlockSize);
  EXPECT_EQ(j["fixed_time"], "2025-03-04 05:06:00");
  EXPECT_TRUE(j["error"].is_null());
  const Json& e = j["events"];
  ASSERT_EQ(e.size(), 7u);
  // The first event follows the block's 16-byte head; with no data and no text it is just the
  // 36-byte fixed part.
  EXPECT_EQ(e[0]["offset"], 16);
  EXPECT_EQ(e[0]["length"], 36);
  EXPECT_EQ(e[0]["subject"],
            (Json{{"type", "device"}, {"id", 101}, {"name", "ws-01"}, {"deleted", false}}));
  EXPECT_TRUE(e[0]["monitor"].is_null());
  EXPECT_EQ(e[0]["flag_names"], Json::array({"created"}));
  // The raw number keeps its high bit, while the resolved subject below has the plain domain id 7.
  EXPECT_EQ(e[1]["subject_id"], 0x80000007u);
  EXPECT_EQ(e[1]["subject"]["type"], "domain");
  EXPECT_EQ(e[1]["subject"]["id"], 7);
  EXPECT_EQ(e[1]["subject"]["name"], "corp");
  EXPECT_EQ(e[2]["kind_name"], "IP range monitor event");
  EXPECT_TRUE(e[2]["subject"].is_null());
  EXPECT_EQ(
      e[2]["monitor"],
      (Json{{"id", 3}, {"kind", 192}, {"kind_name", "IP range monitor"}, {"deleted", false}}));
  // The data array keeps every word as a number; ports and address are the same words read
  // according to the event's kind.
  EXPECT_EQ(e[2]["data"], Json::array({443, 0x0A000005}));
  EXPECT_EQ(e[2]["ports"], Json::array({443}));
  EXPECT_EQ(e[2]["address"], "10.0.0.5");
  EXPECT_EQ(e[3]["ports"], Json::array({22, 23}));
  EXPECT_TRUE(e[3]["address"].is_null());
  EXPECT_EQ(e[3]["flag_names"], Json::array({"carried-over"}));
  EXPECT_EQ(e[4]["subject"]["type"], "user");
  EXPECT_EQ(e[4]["monitor"]["kind_name"], "User monitor");
  EXPECT_EQ(e[5]["kind"], 7);
  EXPECT_TRUE(e[5]["kind_name"].is_null());
  EXPECT_TRUE(e[5]["subject"]["type"].is_null());
  EXPECT_TRUE(e[5]["subject"]["name"].is_null());
  EXPECT_TRUE(e[5]["monitor"]["kind"].is_null());
  // For a kind without a name the words are not taken for ports, so 12 appears only in the raw
  // data.
  EXPECT_EQ(e[5]["ports"], Json::array());
  EXPECT_EQ(e[5]["data"], Json::array({12}));
  EXPECT_EQ(e[5]["text"], "café");
  // 36 bytes fixed, 4 for one data word and 4 for the text, counted in stored bytes: é is one byte
  // there, though two in UTF-8.
  EXPECT_EQ(e[5]["length"], 36 + 4 + 4);
  EXPECT_EQ(e[6]["value"], 0x8005);
}

// Having nothing stored is not an error: Ok requires exit status 0 and an empty standard error.
// JSON readers still get null and empty arrays instead of a sentence.
TEST_F(VtxDbEventsTest, NoEventsBlockAndNoMonitors) {
  StoreAll();
  EXPECT_EQ(Ok({"events", path_}), "no events block stored\n");
  EXPECT_EQ(Ok({"monitors", path_}), "no monitors stored\n");
  const Json j = Json::parse(Ok({"events", path_, "--json"}));
  EXPECT_TRUE(j["events_address"].is_null());
  EXPECT_EQ(j["events"], Json::array());
  EXPECT_EQ(Json::parse(Ok({"monitors", path_, "--json"})), Json::array());
}

// A block whose used count ends inside its last monitor record, and a
// record that does not hold its own address: both are named, the records
// before them still listed.
TEST_F(VtxDbEventsTest, TruncatedAndMisplacedMonitorRecords) {
  struct Case {
    const char* name;
    // Byte offset from the start of the section's block: 88 is its used count, 256 its first
    // record. Records are 1536 bytes long, so 256 + 1536 is the second one, whose first 8 bytes
    // hold its own address.
    uint64_t at;  // in the block
    // Added to the 64-bit value there. Taking 100 off the used count leaves 1536 - 100 = 1436
    // bytes of the last record. Adding 64 turns address 0x1c into 0x5c; 0x1c is 28 units of 64
    // bytes, which is offset 1792.
    int64_t change;
    const char* message;
    // The misplaced record is itself still listed, so that case shows all four.
    size_t listed;
  };
  const Case cases[] = {
      {"used count inside the last record", 88, -100,
       "block 0 of section 5 \"Vtx 5: Monitors\" ends in 1436 bytes of a truncated monitor record",
       3},
      {"record with another address", 256 + 1536, 64,
       "monitor record at 0x0a0000000000001c holds the address 0x0a0000000000005c", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    AddWorld();
    StoreAll();
    // The Monitors section's only block: the one whose header names it.
    const size_t block = before_.find("Vtx 5: Monitors") - 128;
    // Also catches a title that was not found: npos less 128 is far beyond the file's size.
    ASSERT_LT(block, before_.size());
    uint64_t v;
    std::memcpy(&v, &before_[block + c.at], 8);
    // The cast makes a negative change wrap, so adding it subtracts: -100 lowers the count by 100.
    v += static_cast<uint64_t>(c.change);
    std::memcpy(&before_[block + c.at], &v, 8);
    // The damage is made in before_ itself, so the later comparison expects the damaged file to be
    // left exactly as it is.
    vtx::testing::WriteFile(path_, before_);
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"monitors", path_};
      if (json) args.push_back("--json");
      const vtx::testing::ProgramResult r = Db(args);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_THAT(r.err, HasSubstr(c.message));
      if (json) {
        EXPECT_EQ(Json::parse(r.out).size(), c.listed);
      }
    }
  }
}

// Used at fixed places: 12 in the block's head is the used length; within an event, 0 is its
// length, 28 its data count and 32 its text length. So 52 + 28 is the second event's data count.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  std::memcpy(&b[at], &v, 4);
}

// Blocks and headers that do not hold together: a message naming what is
// wrong, exit status 1, the events before the fault still listed.
TEST_F(VtxDbEventsTest, BrokenBlocks) {
  struct Case {
    const char* name;
    // Called between appending and storing, so a case can change the block's bytes, the header
    // fields or both. The lambdas capture nothing, which lets them convert to a plain function
    // pointer.
    void (*edit)(std::vector<uint8_t>& block, EngineData& d, uint64_t at);
    // The numbers follow from the layout. A size of 136 - 4 = 132 leaves 132 - 96 = 36 bytes for
    // the last event of 40, and the smaller of header size and used length decides. The second
    // event holds 44 - 36 = 8 bytes of data, so 1000 words cannot fit.
    const char* message;
    // Zero where the header already rules the block out or it cannot be read; three where only the
    // block's own address is wrong, as its events are still sound.
    size_t listed;  // events shown before the fault
  };
  // The block holds three events: 36 bytes at 16, 44 (two values) at 52,
  // 40 (text "abcd") at 96; 136 bytes in all.
  const Case cases[] = {
      {"header size short of the block",
       [](std::vector<uint8_t>&, EngineData& d, uint64_t) { d.EventsBlockSize -= 4; },
       "event at offset 96: its length 40 runs past the block (36 bytes left)", 2},
      {"used length other than the header's",
       [](std::vector<uint8_t>& b, EngineData&, uint64_t) { Put32(b, 12, 132); },
       "event at offset 96: its length 40 runs past the block (36 bytes left)", 2},
      {"header size beyond the stored record",
       [](std::vector<uint8_t>&, EngineData& d, uint64_t) { d.EventsBlockSize += 4096; },
       "cannot be read: -44", 0},
      {"data count past the block",
       [](std::vector<uint8_t>& b, EngineData&, uint64_t) { Put32(b, 52 + 28, 1000); },
       "event at offset 52: its 1000 data values need 4000 bytes, the record holds 8", 1},
      {"text past the record",
       [](std::vector<uint8_t>& b, EngineData&, uint64_t) { Put32(b, 96 + 32, 9); },
       "event at offset 96: its text of 9 bytes runs past the record (4 bytes left", 2},
      {"record shorter than its head",
       [](std::vector<uint8_t>& b, EngineData&, uint64_t) { Put32(b, 52, 20); },
       "event at offset 52: its length 20 is shorter than an event's 36 bytes", 1},
      {"length that is not head, data and text",
       [](std::vector<uint8_t>& b, EngineData&, uint64_t) { Put32(b, 52 + 28, 1); },
       "event at offset 52: its length 44 is not 36 + 4 x 1 data values + 0 text bytes", 1},
      {"block that names another address",
       [](std::vector<uint8_t>& b, EngineData&, uint64_t) { b[0] ^= 0x40; },
       ": not the block stored there", 3},
      {"address outside the Events section",
       [](std::vector<uint8_t>&, EngineData& d, uint64_t) { d.EventsAddress = 4; },
       "EventsAddress points outside section 6 \"Vtx 5: Events\" (into section 0)", 0},
      {"size below the head",
       [](std::vector<uint8_t>&, EngineData& d, uint64_t) { d.EventsBlockSize = 8; },
       "EventsBlockSize 8 is not the size of an events block", 0},
      {"size beyond any block",
       [](std::vector<uint8_t>&, EngineData& d, uint64_t) { d.EventsBlockSize = 0xFFFFFFF0u; },
       "EventsBlockSize 4294967280 is not the size of an events block", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    AddEvent(0, 0, kEventKindEngine, 1);
    EventObject& two = AddEvent(0, 0, kEventKindEngine, 1);
    // Two words of value 5, which brings this event to 36 + 8 = 44 bytes.
    AppendWords(two.EventData, 2, 5);
    AddEvent(0, 0, kEventKindEngine, 1).EventText = "abcd";
    std::vector<uint8_t> block = Encoded();
    // 16 + 36 + 44 + 40. The offsets written into the cases hold only for this layout, so a change
    // of it stops the test here.
    ASSERT_EQ(block.size(), 136u);
    // Appended first, then edited in place: its own address is then the
    // block's as well, unless the case changes it.
    const uint64_t at = AppendBlock(block);
    // The update below writes these 8 bytes too; without the right address every case would also
    // be a block that names another one.
    std::memcpy(block.data(), &at, 8);
    // Must follow AppendBlock, which sets the header fields that some cases change.
    c.edit(block, *data_, at);
    ASSERT_EQ(db_.UpdateRecord(at, block.size(), block.data()), 1);
    StoreAll();
    const vtx::testing::ProgramResult text = Db({"events", path_});
    EXPECT_EQ(text.exit_status, 1) << text.err;
    EXPECT_THAT(text.err, HasSubstr(c.message));
    // The fault is named in the listing as well as on standard error, so saved output shows where
    // it stops.
    EXPECT_THAT(text.out, HasSubstr(c.message));
    const vtx::testing::ProgramResult json = Db({"events", path_, "--json"});
    EXPECT_EQ(json.exit_status, 1);
    const Json j = Json::parse(json.out);
    EXPECT_THAT(j["error"].get<std::string>(), HasSubstr(c.message));
    // Events read before the fault stay in the JSON, next to the error.
    EXPECT_EQ(j["events"].size(), c.listed);
  }
}

}  // namespace
}  // namespace vtx::engine
