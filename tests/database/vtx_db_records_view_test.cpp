// vtx-db devices, users and domains on a database the engine's own mount and
// write-back made, and on files where those records cannot be found or
// read.  Whatever it is given, the file must be byte-identical afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>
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
#include "engine/model/engine_data.h"
#include "engine/model/pack_time.h"
#include "platform/datetime/datetime.h"
#include "tests/database/database_test_util.h"
#include "tests/database/vtx_db_fixture.h"
#include "tests/database/vtx_db_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;
using vtx::testing::WriteFile;

// Builds small databases through the engine's own model classes, runs vtx-db on them as a separate
// process and compares its text and JSON with literal expectations. StoreOffice() fills in records
// that the fixture's Add() and AddDomain() return, then Store() writes them out. Ok() gives the
// output of a run and Json() parses it. The table test and the JSON test describe the same office
// from two sides, so a change to StoreOffice() has to be carried into both. The refusal test
// starts from the stored file's bytes in before_, or has Foreign() create a database with other
// sections.
uint32_t Packed(int year, int month, int day, int hour, int minute) {
  return PackTime(platform::EncodeDateTime(year, month, day, hour, minute, 0));
}

class VtxDbRecordsViewTest : public VtxDbFixture {
 protected:
  // An office: two devices and two users in domain CORP, a printer in
  // [default], a deleted server in a deleted domain, a device whose domain is
  // not stored.  Users and devices interleave in the section.
  void StoreOffice() {
    // The returned references are edited in place, so the edits have to come before the Store() at
    // the end.
    DomainWorkGroup& corp = AddDomain("CORP", 7);
    SetText(corp.DnsSuffix, ".corp.example");
    corp.LastSeenTime = Packed(2025, 3, 4, 4, 0);
    corp.ActiveSeconds = 3600;
    corp.InactiveSeconds = 60;
    // Deleting sets a flag and leaves id and name in the record: 0x00100070 becomes 0x80100070.
    // That is how a device in domain 8 can still be shown under "OLD (deleted)".
    AddDomain("OLD", 8).DomainFlags |= kDeletedFlag;

    DynamicData& ws = Add(1, "ws-01", 7, 101);
    ws.Plus.Address = 0x0A000005;  // 10.0.0.5
    // 0xD800 is the first half of a surrogate pair and '!' cannot be its second half, so a
    // conversion to UTF-8 has no character for it. The JSON test expects U+FFFD in its place and
    // the '!' kept.
    ws.Description[0] = 0xD800;    // a surrogate without its pair
    ws.Description[1] = u'!';
    ws.SetReachStatus(kReachNoAnswer);
    ws.SetPresenceAlert(1);
    // The two counters differ, as do the two times below, so that columns or keys printed in each
    // other's place fail the tests.
    ws.OnlineSeconds = 120;
    ws.OfflineSeconds = 30;
    ws.LastOnlineTime = Packed(2025, 3, 4, 5, 0);
    ws.Basic.ConfirmedTime = Packed(2025, 3, 4, 4, 59);
    // Type 0 puts a record among the users; the other types used here are listed by the devices
    // verb.
    DynamicData& alice = Add(0, "alice", kLocalUsersDomainId, 102);
    alice.CycleUses = 3;
    // A directory's display name, with a character beyond the basic plane.
    const std::u16string display = u"Alice \u00C4mer \U0001F600";
    // Copies 13 UTF-16 units, the last two being the surrogate pair of U+1F600, and no terminator.
    // The text ends there because the rest of the field is still zero.
    std::copy(display.begin(), display.end(), alice.Description);
    alice.SetUsageCount(17);
    Add(11, "B\xFCro-\x80", kDefaultDomainId, 103);  // "Büro-€" in Windows-1252
    DynamicData& gone = Add(3, "gone", 8, 104);
    gone.Plus.Address = 0xC0A80114;  // 192.168.1.20
    // The flag is or-ed in, so the bits Add() set remain: 0x00000032 is listed as 0x80000032.
    // Deleted records stay in the lists and are marked in the last column.
    gone.DeviceFlags |= kDeletedFlag;
    DynamicData& bob = Add(0, "bob", 7, 105);
    bob.DeviceFlags |= kDeletedFlag;
    bob.LastOnlineTime = Packed(2025, 3, 1, 9, 30);
    // Neither type 200 nor domain 42 is known, which exercises both fallbacks: "200 Unknown" and
    // "42 (unknown)" in the text, "Unknown" and a null domain_name in JSON.
    Add(200, "lost", 42, 106);
    Store();
  }

  nlohmann::json Json(const std::string& verb) {
    // The parser throws on anything but one complete JSON document, so a stray line of text around
    // the array fails the test too.
    return nlohmann::json::parse(Ok({verb, path_, "--json"}));
  }
};

// Compares the output whole, so widths, the two blanks between columns, row order and the absence
// of trailing blanks are fixed as well. Rows come in the order they were added, with the other
// kind of record skipped.
TEST_F(VtxDbRecordsViewTest, ListsAreAlignedLinesWithAHeader) {
  StoreOffice();
  // Columns are counted in characters: "Büro-€" is 6 wide though 9 bytes.
  EXPECT_EQ(Ok({"devices", path_}),
            "name    id   type         domain           flags       address       reach       "
            "alert  online-secs  offline-secs  created              last-online          "
            "confirmed            deleted\n"
            "ws-01   101  1 Computer   7 CORP           0x00000012  10.0.0.5      0x00008000  "
            "1      120          30            2025-03-04 05:06:00  2025-03-04 05:00:00  "
            "2025-03-04 04:59:00\n"
            "Büro-€  103  11 Printer   -1 [default]     0x00000012  <N/A>         0x00000000  "
            "0      0            0             2025-03-04 05:06:00  -                    -\n"
            "gone    104  3 Server     8 OLD (deleted)  0x80000032  192.168.1.20  0x00000000  "
            "0      0            0             2025-03-04 05:06:00  -                    "
            "-                    deleted\n"
            "lost    106  200 Unknown  42 (unknown)     0x00000012  <N/A>         0x00000000  "
            "0      0            0             2025-03-04 05:06:00  -                    -\n");
  // Widths come from the rows of this list: the address column shrinks to the 7 characters of its
  // heading, where the devices list needs 12 for 192.168.1.20.
  EXPECT_EQ(Ok({"users", path_}),
            "name   id   type    domain            flags       address  reach       alert  "
            "online-secs  offline-secs  created              last-online          confirmed  "
            "cycle-uses  usage  deleted\n"
            "alice  102  0 User  -2 [local users]  0x00000002  <N/A>    0x00000000  0      "
            "0            0             2025-03-04 05:06:00  -                    -          "
            "3           17\n"
            "bob    105  0 User  7 CORP            0x80000002  <N/A>    0x00000000  0      "
            "0            0             2025-03-04 05:06:00  2025-03-01 09:30:00  -          "
            "0           0      deleted\n");
  // Four rows for two added domains: the built-in ones, with ids -1 and -2, are stored records too
  // and come first.
  EXPECT_EQ(Ok({"domains", path_}),
            "name           dns-suffix     id  flags       created              "
            "last-seen            active-secs  inactive-secs  deleted\n"
            "[default]      -              -1  0x00100070  2025-03-04 05:06:00  "
            "-                    0            0\n"
            "[local users]  -              -2  0x00100070  2025-03-04 05:06:00  "
            "-                    0            0\n"
            "CORP           .corp.example  7   0x00100070  2025-03-04 05:06:00  "
            "2025-03-04 04:00:00  3600         60\n"
            "OLD            -              8   0x80100070  2025-03-04 05:06:00  "
            "-                    0            0              deleted\n");
}

TEST_F(VtxDbRecordsViewTest, JsonIsAnArrayOfObjectsWithStableKeys) {
  StoreOffice();
  // The key sets are compared for equality, so a new key fails the test just as a missing or
  // renamed one does. Extending the JSON means extending these sets.
  const std::set<std::string> device_keys = {"record_address",
                                             "name",
                                             "description",
                                             "device_id",
                                             "type",
                                             "type_name",
                                             "domain_id",
                                             "domain_name",
                                             "device_flags",
                                             "address",
                                             "reach_status",
                                             "presence_alert",
                                             "online_seconds",
                                             "offline_seconds",
                                             "created_date",
                                             "created_date_packed",
                                             "last_online_time",
                                             "last_online_time_packed",
                                             "confirmed_time",
                                             "confirmed_time_packed",
                                             "deleted"};
  // A user object has the keys of a device and two more, so a key added for devices is expected of
  // users as well.
  std::set<std::string> user_keys = device_keys;
  user_keys.insert({"cycle_uses", "usage_count"});
  const std::set<std::string> domain_keys = {
      "record_address",        "name",           "dns_suffix",          "domain_id",
      "domain_flags",          "created_date",   "created_date_packed", "last_seen_time",
      "last_seen_time_packed", "active_seconds", "inactive_seconds",    "deleted"};
  auto keys = [](const nlohmann::json& object) {
    std::set<std::string> names;
    for (const auto& [key, value] : object.items()) names.insert(key);
    return names;
  };

  nlohmann::json devices = Json("devices");
  ASSERT_TRUE(devices.is_array());
  // Asserted, not just expected, because the lines below index up to devices[3].
  ASSERT_EQ(devices.size(), 4u);
  for (const auto& d : devices) EXPECT_EQ(keys(d), device_keys);
  const nlohmann::json& ws = devices[0];
  EXPECT_EQ(ws["name"], "ws-01");
  EXPECT_EQ(ws["device_id"], 101);
  EXPECT_EQ(ws["type"], 1);
  EXPECT_EQ(ws["type_name"], "Computer");
  EXPECT_EQ(ws["description"], "\uFFFD!");
  EXPECT_EQ(ws["domain_id"], 7);
  EXPECT_EQ(ws["domain_name"], "CORP");
  // Flags and statuses are numbers in JSON, 0x12 being 18, while the text prints them as eight hex
  // digits.
  EXPECT_EQ(ws["device_flags"], 0x12);
  EXPECT_EQ(ws["address"], "10.0.0.5");
  EXPECT_EQ(ws["reach_status"], 0x8000);
  EXPECT_EQ(ws["presence_alert"], 1);
  EXPECT_EQ(ws["online_seconds"], 120);
  EXPECT_EQ(ws["offline_seconds"], 30);
  EXPECT_EQ(ws["created_date"], "2025-03-04 05:06:00");
  // Dates come twice, readable and packed. Checking the packed one against PackTime() ties the
  // output to the engine's own encoding.
  EXPECT_EQ(ws["created_date_packed"], Packed(2025, 3, 4, 5, 6));
  EXPECT_EQ(ws["last_online_time"], "2025-03-04 05:00:00");
  EXPECT_EQ(ws["confirmed_time_packed"], Packed(2025, 3, 4, 4, 59));
  EXPECT_EQ(ws["deleted"], false);
  // The offset 256 appears as 4, so it counts in units of 64 bytes. The address is a string: a
  // reader that keeps numbers as doubles, which lie 64 apart at this size (2^58), would lose the
  // final 4.
  EXPECT_EQ(ws["record_address"], "0x0400000000000004");  // section 2, block 0, offset 256
  const nlohmann::json& printer = devices[1];
  EXPECT_EQ(printer["name"], "Büro-€");
  // What the text shows as <N/A> or "-" is null here, while the packed time keeps its plain 0.
  EXPECT_TRUE(printer["address"].is_null());
  EXPECT_TRUE(printer["last_online_time"].is_null());
  EXPECT_EQ(printer["last_online_time_packed"], 0);
  EXPECT_EQ(devices[2]["deleted"], true);
  EXPECT_EQ(devices[2]["domain_name"], "OLD (deleted)");
  // An unknown domain gives null instead of the text's "(unknown)", so it cannot be mistaken for a
  // domain of that name; domain_id still holds the 42.
  EXPECT_TRUE(devices[3]["domain_name"].is_null());
  EXPECT_EQ(devices[3]["type_name"], "Unknown");

  nlohmann::json users = Json("users");
  ASSERT_EQ(users.size(), 2u);
  for (const auto& u : users) EXPECT_EQ(keys(u), user_keys);
  EXPECT_EQ(users[0]["name"], "alice");
  EXPECT_EQ(users[0]["cycle_uses"], 3);
  EXPECT_EQ(users[0]["usage_count"], 17);
  // The two stored surrogates come out as one character, four bytes in UTF-8, and not as two
  // separately encoded halves.
  EXPECT_EQ(users[0]["description"], "Alice \u00C4mer \U0001F600");
  // An empty description is an empty string, not null.
  EXPECT_EQ(users[1]["description"], "");
  EXPECT_EQ(users[0]["domain_name"], "[local users]");
  EXPECT_EQ(users[1]["deleted"], true);

  nlohmann::json domains = Json("domains");
  ASSERT_EQ(domains.size(), 4u);
  for (const auto& d : domains) EXPECT_EQ(keys(d), domain_keys);
  EXPECT_EQ(domains[0]["name"], "[default]");
  EXPECT_EQ(domains[0]["domain_id"], -1);
  EXPECT_EQ(domains[1]["domain_id"], -2);
  const nlohmann::json& corp = domains[2];
  EXPECT_EQ(corp["dns_suffix"], ".corp.example");
  EXPECT_EQ(corp["domain_flags"], 0x00100070);
  EXPECT_EQ(corp["last_seen_time"], "2025-03-04 04:00:00");
  // The comparison is exact despite the cast, since a double represents each 32-bit integer
  // without rounding.
  EXPECT_EQ(corp["last_seen_time_packed"], static_cast<double>(Packed(2025, 3, 4, 4, 0)));
  EXPECT_EQ(corp["active_seconds"], 3600);
  EXPECT_EQ(corp["inactive_seconds"], 60);
  EXPECT_TRUE(domains[3]["last_seen_time"].is_null());
  EXPECT_EQ(domains[3]["deleted"], true);
}

TEST_F(VtxDbRecordsViewTest, AnEmptyDatabaseSaysSo) {
  Store();  // the built-in domains only
  EXPECT_EQ(Ok({"devices", path_}), "no devices stored\n");
  EXPECT_EQ(Ok({"users", path_}), "no users stored\n");
  // JSON keeps its shape when there is nothing to list: a script gets an empty array, not the
  // sentence the text form prints.
  EXPECT_EQ(Json("devices"), nlohmann::json::array());
  EXPECT_EQ(Json("domains").size(), 2u);
}

// One stored name has two expected forms. The text escapes control characters, so that ESC [2J
// cannot act on a terminal; the JSON value is compared after parsing, where the raw characters are
// back.
struct NameCase {
  const char* label;
  std::string stored;  // the bytes of the name field, all of them when they fill it
  std::string text;    // the first cell of its line
  std::string json;    // the "name" value
};

// Names are Windows-1252 bytes in a fixed field that a full name fills
// without a terminator.
TEST_F(VtxDbRecordsViewTest, NamesAreBoundedByTheirFieldAndShownAsUtf8) {
  // Taken from the field itself, so this case still fills it exactly if the record's layout
  // changes.
  const std::string full(sizeof(DynamicDataRecord::Name), 'n');
  const NameCase cases[] = {
      {"fills the field", full, full, full},
      {"accented letters", "J\xF6rg \xC9mile", "Jörg Émile", "Jörg Émile"},
      {"typographic range", "\x80\x96\x99", "€–™", "€–™"},
      {"undefined byte", "a\x81z", "a\uFFFDz", "a\uFFFDz"},
      {"control characters", "a\x1B[2Jb\tc", "a\\x1b[2Jb\\x09c", "a\x1B[2Jb\tc"},
      {"quote and backslash", "\"q\\", "\"q\\", "\"q\\"},
      {"empty", "", "-", ""},
  };
  uint32_t id = 1;
  for (const NameCase& c : cases) {
    DynamicData& d = Add(1, "", kDefaultDomainId, id++);
    // Puts the raw bytes straight into the field, without a terminator. A stored name may be no
    // longer than the field, and the shorter ones end at the zeros that the empty name left
    // behind.
    std::memcpy(d.Name, c.stored.data(), c.stored.size());
    // What follows the name must not show through a full one.
    d.Description[0] = u'X';
  }
  // A domain name fills its 64 bytes and the suffix follows at once.
  DomainWorkGroup& wide = AddDomain(std::string(64, 'D'), 9);
  // A reader that looked for a terminator would run on into this field and show the name as 64 D's
  // followed by ".suffix".
  SetText(wide.DnsSuffix, ".suffix");
  Store();

  const std::string text = Ok({"devices", path_});
  nlohmann::json j = Json("devices");
  ASSERT_EQ(j.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    // The newline and the two blanks pin the text to a whole first cell: the empty name has to
    // appear as a line starting with "-" and blanks. The header line guarantees a newline before
    // the first row.
    EXPECT_THAT(text, HasSubstr("\n" + cases[i].text + "  "));
    EXPECT_EQ(j[i]["name"], cases[i].json);
  }
  nlohmann::json domains = Json("domains");
  // The two built-in domains and the one added here, which is therefore at index 2.
  ASSERT_EQ(domains.size(), 3u);
  EXPECT_EQ(domains[2]["name"], std::string(64, 'D'));
  EXPECT_EQ(domains[2]["dns_suffix"], ".suffix");
  EXPECT_THAT(Ok({"domains", path_}), HasSubstr("\n" + std::string(64, 'D') + "  .suffix  "));
}

struct BadInput {
  const char* label;
  // Makes the file to inspect from the good database's bytes and path;
  // returns the path to give vtx-db.
  std::string (*make)(const std::string& good, const std::string& folder);
  // An empty string here or in the next field matches anything, which leaves the other one to
  // identify the message.
  const char* err;   // what standard error starts with, after "vtx-db: "
  const char* also;  // and holds as well
  // Verbs that are not listed are not run. Cases about the dynamic data section leave out domains,
  // while a bad domain section is expected to stop devices and users as well.
  std::vector<std::string> verbs = {"devices", "users", "domains"};
};

std::string Planted(const std::string& folder, const std::string& bytes) {
  const std::string path = folder + "/bad.zdb";
  WriteFile(path, bytes);
  return path;
}

// A database of the right format whose domain and dynamic data sections
// have the given record sizes; 0: the section is missing.
std::string Foreign(const std::string& folder, uint64_t domain_record_size,
                    uint64_t dynamic_record_size) {
  const std::string path = folder + "/foreign.zdb";
  ZDB_DataBaseEngine db;
  // Uses the engine's application id, so the file opens normally and the refusal comes from its
  // sections. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  EXPECT_GE(db.CreateDatabase(path, zdb::kApplicationId, 0), 0);
  // Takes section number 0, so that domain data becomes 1 and dynamic data 2, the numbers the
  // expected messages name.
  EXPECT_GE(db.AddSection(0, 4096, 0, "Events"), 0);
  if (domain_record_size != 0) {
    EXPECT_GE(db.AddSection(5, 524288, domain_record_size, kDomainTitle), 0);
  }
  if (dynamic_record_size != 0) {
    EXPECT_GE(db.AddSection(5, 1048576, dynamic_record_size, kDynamicTitle), 0);
  }
  // Closed before the path is handed out, so that vtx-db meets a finished file.
  EXPECT_EQ(db.CloseDatabase(true, false, 0), 1);
  return path;
}

TEST_F(VtxDbRecordsViewTest, BadInputIsRefusedWithAClearMessage) {
  StoreOffice();
  const BadInput cases[] = {
      {"missing file", [](const std::string&, const std::string& f) { return f + "/none.zdb"; },
       "cannot open '", "-30 (file cannot be opened"},
      {"a folder", [](const std::string&, const std::string& f) { return f; }, "",
       " is a folder, not a file"},
      {"not a database",
       [](const std::string&, const std::string& f) { return Planted(f, std::string(8192, 'x')); },
       "cannot open '", "-27 ("},
      {"cut inside the header",
       [](const std::string& g, const std::string& f) { return Planted(f, g.substr(0, 3000)); },
       "cannot open '", "-26 ("},
      {"cut inside the stored records",
       [](const std::string& g, const std::string& f) {
         // The first record starts 256 bytes into the block and is 1024 bytes long; keeping 512 of
         // them cuts the file halfway through ws-01.
         auto header = dbtest::Get<zdb::FileHeader>(g, 0);
         // Sections are created in a fixed order: Dynamic Data is the third.
         return Planted(f, g.substr(0, header.NewestBlock[2] + 256 + 512));
       },
       "cannot open '", "-27 ("},
      {"no engine sections",
       [](const std::string&, const std::string& f) { return Foreign(f, 0, 0); }, "'",
       "has no section \"Vtx 5: Domain Data\": not a database the engine wrote"},
      {"no dynamic data section",
       [](const std::string&, const std::string& f) { return Foreign(f, 768, 0); },
       "'",
       "has no section \"Vtx 5: Dynamic Data\"",
       {"devices", "users"}},
      {"device records of another size",
       [](const std::string&, const std::string& f) { return Foreign(f, 768, 512); },
       "section 2 \"Vtx 5: Dynamic Data\" holds records of 512 bytes, not 1024",
       "",
       {"devices", "users"}},
      {"domain records of another size",
       [](const std::string&, const std::string& f) { return Foreign(f, 512, 1024); },
       "section 1 \"Vtx 5: Domain Data\" holds records of 512 bytes, not 768", ""},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.label);
    // A new folder for each case, so a bad.zdb or foreign.zdb of an earlier one is not in the way.
    vtx::testing::TempDir folder;
    const std::string path = c.make(before_, folder.path());
    // Read after the file is made and before the first run, as the reference for each run below. A
    // missing file and a folder are expected to read as empty before and after.
    const std::string bytes = ReadFileOrEmpty(path);
    for (const std::string& verb : c.verbs) {
      for (bool json : {false, true}) {
        SCOPED_TRACE(verb + (json ? " --json" : ""));
        std::vector<std::string> args = {verb, path};
        if (json) args.push_back("--json");
        ProgramResult r = Db(args);
        EXPECT_EQ(r.exit_status, 1);
        // Tells a refusal from a crash: the program has to end by itself, not by a signal.
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_THAT(r.err, StartsWith(std::string("vtx-db: ") + c.err));
        EXPECT_THAT(r.err, HasSubstr(c.also));
        // Nothing may reach standard output, with --json either, so a caller does not receive half
        // a table or half an array.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ReadFileOrEmpty(path), bytes) << "vtx-db changed the file";
      }
    }
  }
}

}  // namespace
}  // namespace vtx::engine
