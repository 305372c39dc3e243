// vtx-db report on a database holding devices with hostile and non-ASCII
// names, a device with an earlier state, a user with its usage, the events
// of a cycle and a statistics file: what index.html holds, that no name can
// become markup, and the output folder and input files it refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/model/event_object.h"
#include "engine/model/pack_time.h"
#include "engine/monitors/events_block.h"
#include "tests/database/vtx_db_fixture.h"
#include "tests/support/statistics_bytes.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vtx::testing::ReadFileOrEmpty;

const char kScriptName[] = "<script>alert(1)</script>";
const char kAttrName[] = "\"><img src=x onerror=alert(1)>";

uint32_t Packed(int day, int hour) {
  return PackTime(platform::EncodeDateTime(2025, 3, day, hour, 0, 0));
}

// Whether bytes are well-formed UTF-8 (no overlong forms or surrogates).
bool ValidUtf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || i + n >= bytes.size() + (n == 0 ? 1 : 0)) return false;
    if (n == 1 && c < 0xC2) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    if (n == 2 && c == 0xE0 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) return false;
    if (n == 2 && c == 0xED && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0) return false;
    i += n + 1;
  }
  return true;
}

class VtxDbReportTest : public VtxDbFixture {
 protected:
  // Domain 7 "<b>corp</b>"; ws-01 (101) answered on day 1 and not on day 2,
  // its earlier state in the Tracking section (previous: what it links to);
  // the two hostile devices, one named "101", a Windows-1252 name; user alice (201) seen on ws-01;
  // an engine header with the events of the last cycle.
  void AddWorld(uint64_t previous = 0) {
    AddDomain("<b>corp</b>", 7);
    DynamicData& ws = Add(1, "ws-01", 7, 101);
    ws.Basic.ReachStatus = 5;
    ws.Basic.StateTime = ws.Basic.ConfirmedTime = Packed(1, 8);
    const int64_t earlier = db_.AppendRecord(sections_.Tracking, 64, &ws.Basic);
    ASSERT_GT(earlier, 0);
    ws.Basic.PreviousBasic = previous ? previous : static_cast<uint64_t>(earlier);
    ws.Basic.ReachStatus = kReachNoAnswer;
    ws.Basic.StateTime = ws.Basic.ConfirmedTime = Packed(2, 8);
    ws.HistoryCount = 1;
    Add(1, kScriptName, 7, 102).Basic.ReachStatus = 5;
    Add(1, kAttrName, 7, 103);
    Add(1, "101", 7, 105);  // a name that is another device's id
    Add(2,
        "B\xFC"
        "ro-\x80",
        7, 104);
    DynamicData& alice = Add(0, "alice", 7, 201);
    const uint32_t used = 101;
    std::memcpy(reinterpret_cast<uint8_t*>(&alice.Plus) + 8, &used, 4);

    events_.push_back(std::make_unique<EventObject>(5, 102, kEventKindEngine, 0x200));
    events_.back()->EventText = "up </script><!-- again";
    std::vector<EventObject*> list{events_.back().get()};
    std::vector<uint8_t> block = EncodeEventsBlock(list, 0);
    const int64_t at = db_.AppendRecord(sections_.Event, block.size(), block.data());
    ASSERT_GT(at, 0);
    data_->EventsAddress = static_cast<uint64_t>(at);
    data_->EventsBlockSize = static_cast<uint32_t>(block.size());
    data_->EventsFixedTime = Packed(2, 8);
    ASSERT_EQ(db_.WriteUserHeader(&data_->Store(), sizeof(EngineDataStore)), 1);
    Store();
  }
  std::string StatsFile() {
    const std::string path = dir_.File("scan.zs3");
    vtx::testing::WriteFile(path, vtx::testing::EngineStatsHeader() +
                                      vtx::testing::EngineStatsRecord(Packed(1, 8), 3, 1) +
                                      vtx::testing::EngineStatsRecord(Packed(2, 8), 4, 1));
    return path;
  }

  std::vector<std::unique_ptr<EventObject>> events_;
};

// The document of one of the page's data elements.
nlohmann::json DataElement(const std::string& html, const std::string& id) {
  const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
  const size_t from = html.find(open);
  if (from == std::string::npos) return {};
  const size_t begin = from + open.size();
  return nlohmann::json::parse(html.substr(begin, html.find("</script>", begin) - begin), nullptr,
                               false);
}

// The page's data: "report-data" with the histories and the events, which
// have elements of their own.
nlohmann::json ReportData(const std::string& html) {
  nlohmann::json data = DataElement(html, "report-data");
  if (!data.is_object()) return {};
  data["history"] = DataElement(html, "report-history");
  data["events"] = DataElement(html, "report-events");
  return data;
}

TEST_F(VtxDbReportTest, HoldsTheInventoryAndEscapesEveryName) {
  AddWorld();
  const std::string out = dir_.File("report");
  EXPECT_EQ(Ok({"report", path_, "--stats", StatsFile(), "--out", out}), "");
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  const std::string html = ReadFileOrEmpty(out + "/index.html");
  ASSERT_FALSE(html.empty());
  EXPECT_TRUE(ValidUtf8(html));

  // The overview, the rows, the history, the usage, the events, the chart.
  EXPECT_THAT(html, HasSubstr("<tr><th>Devices</th><td>5</td></tr>"));
  EXPECT_THAT(html, HasSubstr("<tr><th>Online</th><td>1</td></tr>"));
  EXPECT_THAT(html, HasSubstr("<tr><th>Offline</th><td>1</td></tr>"));
  EXPECT_THAT(html, HasSubstr("<li>&lt;b&gt;corp&lt;/b&gt;</li>"));
  EXPECT_THAT(html, HasSubstr("\"name\":\"ws-01\""));
  const nlohmann::json data = ReportData(html);
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["problems"], nlohmann::json::array());
  // Each history is its own device's, whatever another device is named.
  const nlohmann::json& states = data["history"]["101"]["basic"]["states"];
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1]["state_time"], "2025-03-01 08:00:00");
  EXPECT_EQ(states[1]["changes"][0]["field"], "ReachStatus");
  EXPECT_EQ(data["history"]["105"]["basic"]["states"].size(), 1u);
  EXPECT_EQ(data["devices"].size(), 5u);
  EXPECT_THAT(html, HasSubstr("\"usage\":{\"201\":{\"devices\":[{\"device_id\":101"));
  EXPECT_THAT(html, HasSubstr("<svg"));
  EXPECT_THAT(html, Not(HasSubstr("<?xml")));

  // Names only as escaped text or escaped JSON.
  EXPECT_THAT(html, HasSubstr("\\u003cscript\\u003ealert(1)\\u003c/script\\u003e"));
  EXPECT_THAT(html, HasSubstr("\\\"\\u003e\\u003cimg src=x onerror=alert(1)\\u003e"));
  EXPECT_THAT(html, HasSubstr("up \\u003c/script\\u003e\\u003c!-- again"));
  EXPECT_THAT(html, HasSubstr("B\xC3\xBCro-\xE2\x82\xAC"));
  EXPECT_THAT(html, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(html, Not(HasSubstr("<img")));
  EXPECT_THAT(html, Not(HasSubstr("<!--")));
  // Four script elements, each closed once: three of data and the page's own.
  size_t scripts = 0;
  for (size_t at = html.find("</script>"); at != std::string::npos;
       at = html.find("</script>", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 4u);
  EXPECT_TRUE(data["history"].is_object());
  EXPECT_EQ(data["events"]["events"][0]["text"], "up </script><!-- again");
  EXPECT_THAT(html, HasSubstr("Content-Security-Policy"));
  // Nothing fetched from outside: no linked files, no addresses but the SVG namespace.
  EXPECT_THAT(html, Not(HasSubstr("<link")));
  EXPECT_THAT(html, Not(HasSubstr("https:")));
}

TEST_F(VtxDbReportTest, AViewThatFailsIsShownAndTheRestWritten) {
  AddWorld(0x0500000000000004);  // the history chain leaves its section
  const std::string out = dir_.File("report");
  auto r = Db({"report", path_, "--out", out});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("history of device 101: "));
  const std::string html = ReadFileOrEmpty(out + "/index.html");
  EXPECT_THAT(html, HasSubstr("<section id=\"problems\">"));
  EXPECT_THAT(html, HasSubstr("\"name\":\"ws-01\""));
}

TEST_F(VtxDbReportTest, RefusesFoldersItMustNotWriteInto) {
  AddWorld();
  const std::string target = dir_.File("elsewhere");
  std::filesystem::create_directory(target);
  std::filesystem::create_directory_symlink(target, dir_.File("link"));
  vtx::testing::WriteFile(dir_.File("plain"), "x");
  struct Case {
    std::string dir, message;
  } cases[] = {{dir_.File("link"), "is a link"},
               {dir_.File("plain"), "is not a folder"},
               {dir_.File("missing/deeper"), "cannot create"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    auto r = Db({"report", path_, "--out", c.dir});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  EXPECT_TRUE(std::filesystem::is_empty(target));
  EXPECT_EQ(ReadFileOrEmpty(dir_.File("plain")), "x");

  // A link where index.html goes is not followed.
  const std::string out = dir_.File("out");
  std::filesystem::create_directory(out);
  std::filesystem::create_symlink(dir_.File("plain"), out + "/index.html");
  auto r = Db({"report", path_, "--out", out});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(ReadFileOrEmpty(dir_.File("plain")), "x");
}

TEST_F(VtxDbReportTest, BadInputEndsInAMessageAndWritesNothing) {
  AddWorld();
  vtx::testing::WriteFile(dir_.File("garbage.zdb"), std::string(4096, 'g'));
  vtx::testing::WriteFile(dir_.File("short.zs3"), "zs3");
  const std::string out = dir_.File("out");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"report", dir_.File("garbage.zdb"), "--out", out}, 1, "cannot open"},
      {{"report", dir_.File("none.zdb"), "--out", out}, 1, "none.zdb"},
      {{"report", path_, "--stats", dir_.File("short.zs3"), "--out", out}, 1, "short.zs3"},
      {{"report", path_}, 2, "report takes --out DIR"},
      {{"report", path_, "--out"}, 2, "--out takes a file name"},
      {{"devices", path_, "--out", out}, 2, "--stats and --out are for report only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = Db(c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace vtx::engine
