// What the connector answers from a device's inventory file, and from bad
// ones.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "connector/device_inventory.h"
#include "tests/scan/connector/connector_test_support.h"

namespace vtx::engine {
namespace {

using connector::WMI_Row;

// Runs the connector against inventory files the tests write themselves, and checks the record it
// fills. The usual path is Write, then Build, which drops the old record and calls BuildWMIBlock
// on a new one, then reads of rec_: Result, Status and Interfaces. Process lists take two more
// steps on an answered record, SetWmiQuery and then QueryWMI, which leaves a linked list in Rows.
// Negative codes mean failure and go with a null Result. Pointers taken from rec_ hold only until
// the next Build or the end of the test, since both release the record.
constexpr int32_t kRpcUnavailable = static_cast<int32_t>(0x800706BAu);

std::string Text(const char* p) {
  return p ? p : "<none>";
}

// Follows Next until null, so a query without matches, whose Rows is null, counts as 0.
int CountRows(const WMI_Row* row) {
  int n = 0;
  for (; row; row = row->Next) ++n;
  return n;
}

TEST_F(ConnectorTest, AnswersTheFieldsOfTheFile) {
  Write("PC1", R"({"os_version": "5.0", "service_pack": 4, "product_type": 1,
    "product_suite": 256, "processor_count": 2, "system_flags": 49153,
    "total_memory": 4886718345, "processor_mhz": 1800, "build_number": 2195,
    "locale": 1033, "user_search": 1, "description": "Front desk",
    "computer_name": "PC1", "domain": "OFFICE", "user": "OFFICE\\jane",
    "caption": "Windows 2000", "serial": "X-1"})");
  ASSERT_GE(Build("PC1"), 0);
  const connector::WMI_Result* r = rec_->Result;
  ASSERT_NE(r, nullptr);
  // Some fields of this file set validity bits. A version or a user alone does not: the cases in
  // kAnswers that give just one of them expect 0.
  EXPECT_EQ(rec_->Status, 0x30u);
  // Packed from the top byte down: major 5, minor 0, service pack 4, then a zero byte, which gives
  // 0x05000400.
  EXPECT_EQ(r->Version, 0x05000400u);
  // 4886718345 is 0x123456789, too big for 32 bits, so the low half holds 0x23456789 and the high
  // half the remaining 1.
  EXPECT_EQ(r->Value64Low, 0x23456789u);
  EXPECT_EQ(r->Value64High, 1u);
  EXPECT_EQ(r->ProductType, 1);
  EXPECT_EQ(r->ProductSuite, 256);
  EXPECT_EQ(r->Basic46, 2);
  // 49153 is above 32767. Read as a signed 16-bit number it would come out as -16383 and fail
  // here.
  EXPECT_EQ(r->Basic48, 49153u);
  EXPECT_EQ(r->Plus36, 1800u);
  EXPECT_EQ(r->Plus42, 2195);
  EXPECT_EQ(r->Plus46, 1033);
  EXPECT_EQ(r->UserSearch, 1u);
  EXPECT_EQ(Text(r->Description), "Front desk");
  EXPECT_EQ(Text(r->ComputerName), "PC1");
  EXPECT_EQ(Text(r->Domain), "OFFICE");
  EXPECT_EQ(Text(r->User), "OFFICE\\jane");
  EXPECT_EQ(Text(r->Texts[connector::kTextCaption]), "Windows 2000");
  EXPECT_EQ(Text(r->Texts[connector::kTextSerial]), "X-1");
  EXPECT_NE(rec_->Interfaces[0], nullptr);
}

// One device and the answer expected for it. A null file means nothing is written. When result is
// not negative, json must not be null, because the test compares it with "{}".
struct AnswerCase {
  const char* name;
  const char* file;  // device file name without ".json", or none
  const char* json;
  const char* device;
  uint32_t address;
  int32_t result;
  uint32_t status;
  uint32_t version;
  const char* user;
};

const AnswerCase kAnswers[] = {
    // Nothing given: no validity bits, the 64-bit value "none", no texts.
    {"empty object", "PC2", "{}", "PC2", 0x7F000002, 0, 0, 0, "<none>"},
    {"found by address", "127.0.0.9", R"({"user": "dom\\bob"})", "UNKNOWN", 0x7F000009, 0, 0, 0,
     "dom\\bob"},
    {"the name's file before the address's", "PC3", R"({"user": "a\\name"})", "PC3", 0x7F000009, 0,
     0, 0, "a\\name"},
    {"version as a number", "PC4", R"({"os_version": 100794368})", "PC4", 0, 0, 0, 0x06020000,
     "<none>"},
    {"version 10.0", "PC5", R"({"os_version": "10.0"})", "PC5", 0, 0, 0, 0x0A000000, "<none>"},
    {"access denied written unsigned", "PC6", R"({"error": 2147942405})", "PC6", 0,
     static_cast<int32_t>(0x80070005u), 0, 0, "<none>"},
    {"class not registered written negative", "PC7", R"({"error": -2147221164})", "PC7", 0,
     static_cast<int32_t>(0x80040154u), 0, 0, "<none>"},
    {"no file", nullptr, nullptr, "GONE", 0x7F0000FE, kRpcUnavailable, 0, 0, "<none>"},
    {"no file, no address", nullptr, nullptr, "GONE", 0, kRpcUnavailable, 0, 0, "<none>"},
    // A name that is no plain file name is not looked up; the address is.
    {"name with a slash", "127.0.0.10", "{}", "../PC1", 0x7F00000A, 0, 0, 0, "<none>"},
    {"name that climbs, no address", "PC1", "{}", "..", 0, kRpcUnavailable, 0, 0, "<none>"},
};

TEST_F(ConnectorTest, AnswersOfEachDevice) {
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.name);
    if (c.file) Write(c.file, c.json);
    EXPECT_EQ(Build(c.device, c.address), c.result);
    // A failed call leaves neither a result nor a connection, so the checks below would read
    // through null.
    if (c.result < 0) {
      EXPECT_EQ(rec_->Result, nullptr);
      EXPECT_EQ(rec_->Interfaces[0], nullptr);
      continue;
    }
    ASSERT_NE(rec_->Result, nullptr);
    EXPECT_EQ(rec_->Status, c.status);
    EXPECT_EQ(rec_->Result->Version, c.version);
    EXPECT_EQ(Text(rec_->Result->User), c.user);
    // Only an empty object shows the defaults: both halves of the 64-bit value all ones, and a
    // null description.
    if (std::strcmp(c.json, "{}") == 0) {
      EXPECT_EQ(rec_->Result->Value64Low, 0xFFFFFFFFu);
      EXPECT_EQ(rec_->Result->Value64High, 0xFFFFFFFFu);
      EXPECT_EQ(rec_->Result->Description, nullptr);
    }
  }
}

// The file is JSON and so UTF-8; the engine's texts are Windows-1252.
TEST_F(ConnectorTest, TextsArriveInTheEnginesCodePage) {
  struct Case {
    const char* name;
    const char* json_text;  // as written in the file
    std::string stored;
  };
  const Case cases[] = {
      {"plain", "Front desk", "Front desk"},
      {"Latin-1 and the code page's own", R"(B\u00fcro-\u20ac)", "B\xFCro-\x80"},
      {"the same as UTF-8 bytes", "B\xC3\xBCro-\xE2\x82\xAC", "B\xFCro-\x80"},
      {"outside the code page", R"(\u65e5\u672c \ud83d\ude00)", "?? ?"},
      {"cut at a NUL after conversion", R"(\u00e9t\u00e9\u0000rest)", "\xE9t\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same text goes in as a description and as a process name, since the two reach the engine
    // by different calls, BuildWMIBlock and QueryWMI.
    Write("PC1", std::string(R"({"description": ")") + c.json_text + R"(", "processes": [")" +
                     c.json_text + R"("]})");
    ASSERT_EQ(Build("PC1"), 0);
    EXPECT_EQ(Text(rec_->Result->Description), c.stored);
    ASSERT_EQ(SetWmiQuery(rec_, "select caption from win32_process"), 1);
    ASSERT_EQ(lib_.QueryWMI(rec_), 0);
    ASSERT_NE(rec_->Rows, nullptr);
    EXPECT_EQ(Text(rec_->Rows->Text), c.stored);
  }
}

// A second call on the same record starts over instead of leaking the first
// answer (ASan would tell).
TEST_F(ConnectorTest, SecondCallReplacesTheAnswer) {
  Write("PC1", R"({"user": "a\\first", "processes": ["explorer.exe"]})");
  ASSERT_EQ(Build("PC1"), 0);
  ASSERT_EQ(SetWmiQuery(rec_, "select caption from win32_process"), 1);
  ASSERT_EQ(lib_.QueryWMI(rec_), 0);
  Write("PC1", R"({"user": "a\\second"})");
  // Called on the library directly, because Build would drop the record first and the old answer
  // would never be there to replace.
  ASSERT_EQ(lib_.BuildWMIBlock(rec_), 0);
  EXPECT_EQ(Text(rec_->Result->User), "a\\second");
  // No query has run since the second call, so it was BuildWMIBlock itself that removed the old
  // rows.
  EXPECT_EQ(rec_->Rows, nullptr);
}

// A query and its outcome. The row count is checked after failures too, where it must be 0.
struct QueryCase {
  const char* name;
  const char* query;
  int32_t result;
  int rows;
};

TEST_F(ConnectorTest, ProcessQueries) {
  const QueryCase cases[] = {
      {"the shell", "select caption from win32_process where caption = 'explorer.exe'", 0, 2},
      {"letter case of the query",
       "SELECT Caption FROM Win32_Process WHERE Caption = 'EXPLORER.EXE'", 0, 2},
      {"a process not running", "select caption from win32_process where caption = 'x.exe'", 0, 0},
      {"every process", "select caption from win32_process", 0, 4},
      {"another class", "select name from win32_service", static_cast<int32_t>(0x80041017u), 0},
      {"unterminated caption", "select caption from win32_process where caption = 'explorer",
       static_cast<int32_t>(0x80041017u), 0},
  };
  // The number 7 is no process name and is skipped, so the query for every process finds 4 rows
  // out of 5 entries.
  Write("PC1", R"({"processes": ["System", "explorer.exe", "Explorer.EXE", "svchost.exe", 7]})");
  ASSERT_EQ(Build("PC1"), 0);
  // All queries run on one record, so each must discard the rows of the one before. The refused
  // query for another class follows one that left 4 rows and still has to end with none.
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetWmiQuery(rec_, c.query), 1);
    EXPECT_EQ(lib_.QueryWMI(rec_), c.result);
    EXPECT_EQ(CountRows(rec_->Rows), c.rows);
  }
  // The loop ended on a refused query without rows, so the first one runs again. Matching ignores
  // letter case, but the rows keep the spelling and order of the file.
  ASSERT_EQ(SetWmiQuery(rec_, cases[0].query), 1);
  ASSERT_EQ(lib_.QueryWMI(rec_), 0);
  EXPECT_EQ(Text(rec_->Rows->Text), "explorer.exe");
  EXPECT_EQ(Text(rec_->Rows->Next->Text), "Explorer.EXE");
}

TEST_F(ConnectorTest, QueryWithoutAnAnswerFails) {
  ASSERT_EQ(Build("GONE", 0), kRpcUnavailable);
  // Tried first with no query set and then with one: setting a query works on a record without an
  // answer, running it does not.
  EXPECT_LT(lib_.QueryWMI(rec_), 0);
  ASSERT_EQ(SetWmiQuery(rec_, "select caption from win32_process"), 1);
  EXPECT_LT(lib_.QueryWMI(rec_), 0);
  EXPECT_EQ(rec_->Rows, nullptr);
}

// CleanMemory(true, true) lets go of the connection and the rows; the
// result block stays for the engine to release.
TEST_F(ConnectorTest, CleanMemoryLeavesTheResult) {
  Write("PC1", R"({"description": "d", "processes": ["explorer.exe"]})");
  ASSERT_EQ(Build("PC1"), 0);
  ASSERT_EQ(SetWmiQuery(rec_, "select caption from win32_process"), 1);
  ASSERT_EQ(lib_.QueryWMI(rec_), 0);
  ASSERT_NE(rec_->Rows, nullptr);
  // TearDown calls CleanMemory on this record again through Drop, so a second call on a cleaned
  // record has to work as well.
  EXPECT_EQ(lib_.CleanMemory(rec_, true, true), 0);
  EXPECT_EQ(rec_->Rows, nullptr);
  for (void* p : rec_->Interfaces) EXPECT_EQ(p, nullptr);
  ASSERT_NE(rec_->Result, nullptr);
  EXPECT_EQ(Text(rec_->Result->Description), "d");
}

std::string Long(size_t n) {
  return std::string(n, 'x');
}

struct BadCase {
  const char* name;
  std::string json;
  int32_t result;  // 0: answered
};

TEST_F(ConnectorTest, BadInventoryFiles) {
  const std::string big = Long(100000);
  const std::string at_cap_head = R"({"description": ")";
  // Builds a valid file of exactly kMaxInventoryFile bytes: the head, the filler, and 2 bytes for
  // the closing quote and brace. The blank added for the case one byte above would still be valid
  // JSON, so only the size can get that file refused.
  const std::string at_cap =
      at_cap_head + Long(connector::kMaxInventoryFile - at_cap_head.size() - 2) + "\"}";
  // A file that is not a JSON object fails as a whole, while a value of the wrong type is passed
  // over and the rest still answers. Even "error": "bad" does not turn into an error. The case
  // with the NUL must stay last, because the check after the loop reads its user.
  const BadCase cases[] = {
      {"empty", "", connector::kFailed},
      {"only blanks", "  \n", connector::kFailed},
      {"malformed", R"({"os_version": )", connector::kFailed},
      {"not an object", "[1, 2]", connector::kFailed},
      {"a string", "\"PC1\"", connector::kFailed},
      {"deeply nested", std::string(200000, '['), connector::kFailed},
      {"one byte above the cap", at_cap + " ", connector::kFailed},
      {"exactly at the cap", at_cap, 0},
      {"texts of 100 000 characters",
       R"({"description": ")" + big + R"(", "domain": ")" + big + R"(", "user": ")" + big +
           R"(", "computer_name": ")" + big + R"(", "model": ")" + big + R"(", "processes": [")" +
           big + R"("]})",
       0},
      {"values of the wrong types",
       R"({"os_version": [1], "product_type": "1", "processes": "explorer.exe",
          "user": 5, "system_flags": -1, "error": "bad", "delay_ms": "long"})",
       0},
      {"a text with a NUL", R"({"user": "dom\\jane\u0000rest"})", 0},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write("PC1", c.json);
    ASSERT_EQ(Build("PC1"), c.result);
    if (c.result != 0) {
      EXPECT_EQ(rec_->Result, nullptr);
      continue;
    }
    const connector::WMI_Result* r = rec_->Result;
    ASSERT_NE(r, nullptr);
    // A text may be missing, but one that is present must have been cut to kMaxText.
    for (const char* t : {r->Description, r->Domain, r->User, r->ComputerName}) {
      if (t) {
        EXPECT_LE(std::strlen(t), connector::kMaxText);
      }
    }
    EXPECT_EQ(rec_->Status, 0u);
    ASSERT_EQ(SetWmiQuery(rec_, "select caption from win32_process"), 1);
    // The query succeeds even for files without a usable process list, such as the one where
    // "processes" is a string.
    EXPECT_EQ(lib_.QueryWMI(rec_), 0);
    for (const WMI_Row* row = rec_->Rows; row; row = row->Next)
      EXPECT_LE(std::strlen(row->Text), connector::kMaxProcessName);
  }
  EXPECT_EQ(Text(rec_->Result->User), "dom\\jane");
}

// The inventory folder is written by others: a link is not followed and a
// FIFO is not waited on.
TEST_F(ConnectorTest, RefusesWhatIsNotARegularFile) {
  // The link's target is a good file, so following the link would give an answer and fail the
  // test.
  Write("REAL", R"({"user": "a\\b"})");
  ASSERT_EQ(::symlink(inventory_.File("REAL.json").c_str(), inventory_.File("LINK.json").c_str()),
            0);
  ASSERT_EQ(::mkfifo(inventory_.File("FIFO.json").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(inventory_.File("DIR.json").c_str(), 0700), 0);
  for (const char* name : {"LINK", "FIFO", "DIR"}) {
    SCOPED_TRACE(name);
    // kFailed and not kRpcUnavailable: something is there under the name but is refused, which
    // differs from a device without a file.
    EXPECT_EQ(Build(name), connector::kFailed);
    EXPECT_EQ(rec_->Result, nullptr);
  }
}

TEST_F(ConnectorTest, InventoryFolderThatDoesNotExist) {
  ::setenv("VTX_CONNECTOR_INVENTORY", inventory_.File("none").c_str(), 1);
  // A missing folder counts as a missing file. The library was loaded before the variable changed,
  // so this also needs the variable to be read at the call and not at loading.
  EXPECT_EQ(Build("PC1"), kRpcUnavailable);
}

}  // namespace
}  // namespace vtx::engine
