// The web report opened in headless Chromium (cut off from every network):
// a database that two real engine cycles wrote over loopback devices whose
// inventory carries hostile descriptions and user names and whose device
// list a Windows-1252 name, and each page as the browser built it: the
// rows its script drew, a device's timeline, the users, the events, names
// as text only, and nothing the page's policy blocked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/engine_data_store.h"
#include "tests/support/engine_setup.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vtx::testing::ProgramPath;
using vtx::testing::ProgramResult;
using vtx::testing::RunProgram;
using vtx::testing::WriteFile;

// Where the engine header starts in the file: the user header area.
constexpr size_t kUserHeaderOffset = 1280;

const char kScriptText[] = "<script>alert(1)</script>";
const char kAttrText[] = "\"><img src=x onerror=alert(1)>";
const char kUserName[] = "<svg onload=alert(2)>";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The console lines of the page itself (a blocked script or style, an
// error thrown); Chromium's own pages (chrome://) log there too.
std::string PageConsole(const std::string& err) {
  std::string lines;
  size_t begin = 0;
  for (size_t end; (end = err.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = err.substr(begin, end - begin);
    if (line.find(":CONSOLE") != std::string::npos &&
        line.find("source: chrome://") == std::string::npos) {
      lines += line + "\n";
    }
  }
  return lines;
}

class ReportBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    missing_ = new std::string(vtx::testing::HeadlessChromiumMissing());
  }
  static void TearDownTestSuite() { delete missing_; }

  void SetUp() override {
    if (!missing_->empty()) GTEST_SKIP() << *missing_;
    vtx::testing::ConfigureEngine(db_.path());
    WriteFile(Network(), "{\"domains\": []}\n");
  }

  std::string Network() const { return state_.path() + "/network.json"; }
  void Inventory(const std::string& address, const nlohmann::json& answer) {
    WriteFile(inventory_.File(address + ".json"), answer.dump() + "\n");
  }
  void Cycle() {
    ProgramResult r = RunProgram(
        ProgramPath("vtx-engine"), {},
        {{"VTX_NETWORK_FIXTURE", Network()}, {"VTX_CONNECTOR_INVENTORY", inventory_.path()}}, "",
        120);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  // The report of what the cycles stored, and the ids of its devices (by
  // address) and users (by name).
  void Report(int status = 0) {
    for (const auto& list : {"devices", "users"}) {
      ProgramResult r = Db({list, Path(), "--json"});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      for (const auto& d : nlohmann::json::parse(r.out)) {
        const std::string key = d["address"].is_string() ? d["address"] : d["name"];
        id_[key] = std::to_string(d["device_id"].get<uint32_t>());
      }
    }
    ProgramResult r = Db({"report", Path(), "--stats", db_.File("vantorix.zs3"), "--out", Out()});
    ASSERT_EQ(r.exit_status, status) << r.err;
  }

  // Two cycles over four computers: hostile descriptions and a hostile
  // user name from their inventory, a Windows-1252 name from the device
  // list (the list's name is the description when the inventory has none),
  // and the reception's new system and user in the second cycle.
  void HostileWorld() {
    WriteFile(db_.File("qm2_pc_office.txt"),
              "[quillmarch device list 2]=Office\r\n127.0.0.21\r\n127.0.0.22\r\n127.0.0.9\r\n"
              "127.0.0.23=B\xFC"
              "ro-\x80\r\n");
    auto pc = [](const std::string& os, const std::string& description, const std::string& user) {
      nlohmann::json j = {{"os_version", os}, {"product_type", 1}, {"domain", "DEMO"}};
      if (!description.empty()) j["description"] = description;
      if (!user.empty()) j["user"] = "DEMO\\" + user;
      return j;
    };
    Inventory("127.0.0.21", pc("6.1", kScriptText, "jane"));
    Inventory("127.0.0.22", pc("10.0", kAttrText, kUserName));
    Inventory("127.0.0.23", pc("6.3", "", ""));
    Inventory("127.0.0.9", pc("6.3", "Printer", ""));
    Cycle();
    Inventory("127.0.0.21", pc("10.0", kScriptText, "omar"));
    Cycle();
  }

  // The demo's network: two workgroups with their servers, an office list
  // and a list of network devices; the reception gets a new system and
  // another user in the second cycle.
  void DemoWorld() {
    WriteFile(Network(), R"({"domains": [
      {"name": "DEMO", "servers": [
        {"name": "FILESERVER", "comment": "Files and backups", "address": "127.0.0.10",
         "info": {"version_major": 10, "version_minor": 0, "type": "0x00009003"}},
        {"name": "PRINTSRV", "comment": "Print queues", "address": "127.0.0.11",
         "info": {"version_major": 6, "version_minor": 3, "type": "0x00009203"}}]},
      {"name": "LAB", "servers": [
        {"name": "BUILDBOX", "comment": "Nightly builds", "address": "127.0.0.12",
         "info": {"version_major": 6, "version_minor": 1, "type": "0x00001003"}}]}]})");
    WriteFile(db_.File("qm2_pc_office.txt"),
              "[quillmarch device list 2]=Office\r\n127.0.0.21=Reception\r\n127.0.0.22\r\n"
              "127.0.0.23=Meeting room\r\n");
    WriteFile(db_.File("qm2_net_core.txt"),
              "[quillmarch device list 2]=Core\r\n127.0.0.1=Loopback router\r\n"
              "127.0.0.31=Printer, second floor\r\n");
    struct Pc {
      const char *address, *domain, *name, *description, *user, *os;
      int product;
    } pcs[] = {{"127.0.0.10", "DEMO", "FILESERVER", "Files and backups", "backup", "10.0", 3},
               {"127.0.0.11", "DEMO", "PRINTSRV", "Print queues", "", "6.3", 3},
               {"127.0.0.12", "LAB", "BUILDBOX", "Nightly builds", "builder", "6.1", 1},
               {"127.0.0.21", "DEMO", "RECEPTION", "Front desk", "jane", "6.1", 1},
               {"127.0.0.22", "DEMO", "DESK22", "Accounts", "omar", "10.0", 1},
               {"127.0.0.23", "DEMO", "MEETING", "Meeting room", "", "6.3", 1}};
    auto answer = [](const Pc& p) {
      nlohmann::json j = {{"os_version", p.os},           {"product_type", p.product},
                          {"domain", p.domain},           {"computer_name", p.name},
                          {"description", p.description}, {"total_memory", 8589934592},
                          {"processor_count", 4}};
      if (*p.user) j["user"] = std::string(p.domain) + "\\" + p.user;
      return j;
    };
    for (const Pc& p : pcs) Inventory(p.address, answer(p));
    // For the pictures the second cycle starts in a minute of its own, as
    // it would a day later; the test alone need not wait.
    Cycle();
    Pc upgraded = pcs[3];
    upgraded.os = "10.0";
    upgraded.user = "omar";
    Inventory(upgraded.address, answer(upgraded));
    // For the pictures the second cycle starts in a minute of its own, as
    // it would a day later; the test alone need not wait.
    if (const char* keep = std::getenv("VTX_REPORT_SCREENSHOTS"); keep != nullptr && *keep) {
      const int second = static_cast<int>(std::time(nullptr) % 60);
      std::this_thread::sleep_for(std::chrono::seconds(61 - second));
    }
    Cycle();
    Report();
  }

  ProgramResult Db(const std::vector<std::string>& args) {
    return RunProgram(ProgramPath("vtx-db"), args, {{"VTX_STATE_DIR", state_.path()}});
  }
  std::string Path() const { return db_.File("vantorix.zdb"); }
  std::string Out() const { return db_.File("report"); }

  // The page at fragment as the browser built it, checked for what every
  // page must show: its script ran to the end (the route it drew is marked
  // on the view), nothing was blocked or failed in the console, no name
  // became an element.
  std::string Page(const std::string& fragment, const std::string& route) {
    const vtx::testing::ChromiumRun run = vtx::testing::RunHeadlessChromium(
        {"--dump-dom"}, vtx::testing::FileUrl(Out() + "/index.html", fragment), 60);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("<section id=\"view\" data-route=\"" + route + "\">"));
    EXPECT_EQ(PageConsole(run.err), "");
    EXPECT_EQ(Count(run.out, "<script"), 4u) << "three of data and the page's own";
    EXPECT_THAT(run.out, Not(HasSubstr("<img")));
    EXPECT_THAT(run.out, Not(HasSubstr("<svg onload")));
    return run.out;
  }

  static std::string* missing_;
  vtx::testing::ScopedStateDir state_;
  vtx::testing::TempDir db_;
  vtx::testing::TempDir inventory_;
  std::map<std::string, std::string> id_;  // device ids by address, user ids by name
};

std::string* ReportBrowserTest::missing_ = nullptr;

TEST_F(ReportBrowserTest, EachPageIsDrawnWithNamesAsText) {
  HostileWorld();
  Report();
  const std::string reception = id_["127.0.0.21"];
  auto row = [this](const std::string& address) {
    return "<a href=\"#device/" + id_[address] + "\">" + address + "</a>";
  };
  struct Case {
    std::string fragment, route;
    std::vector<std::string> shown;
    std::vector<std::string> in_order = {};  // each after the one before
    std::vector<std::string> hidden = {};
  } cases[] = {
      // The numbers in names sort by value: .9 before .21.
      {"",
       "devices",
       {"<table class=\"list\" id=\"devices\">", "4 devices, page 1 of 1",
        "<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>",
        "<td>\"&gt;&lt;img src=x onerror=alert(1)&gt;</td>", "<td>B\xC3\xBCro-\xE2\x82\xAC</td>"},
       {row("127.0.0.9"), row("127.0.0.21"), row("127.0.0.22"), row("127.0.0.23")}},
      // The table's state from the fragment: order, filter (any case, not
      // only ASCII), a page past the last.
      {"devices?sort=address&order=down",
       "devices",
       {"Address \xE2\x96\xBC"},
       {row("127.0.0.23"), row("127.0.0.22"), row("127.0.0.21"), row("127.0.0.9")}},
      {"devices?filter=B%C3%9CRO",
       "devices",
       {"1 device, page 1 of 1", row("127.0.0.23")},
       {},
       {row("127.0.0.21")}},
      {"devices?page=9", "devices", {"4 devices, page 1 of 1"}},
      {"device/" + reception,
       "device/" + reception,
       {"<h2>127.0.0.21</h2>", "<ul class=\"timeline\" id=\"history\">", "first stored state",
        "OsVersion: 24592 \xE2\x86\x92 40960",
        "UserId: jane (" + id_["jane"] + ") \xE2\x86\x92 omar (" + id_["omar"] + ")"}},
      {"users",
       "users",
       {"<td>jane</td>", "<td>omar</td>", "<td>&lt;svg onload=alert(2)&gt;</td>",
        row("127.0.0.21")}},
      {"events", "events", {"Events of the last cycle", "engine event"}},
      // A fragment that is no valid percent-encoding still draws a page.
      {"device/%E0%A4%A", "device/%E0%A4%A", {"No device %E0%A4%A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("#" + c.fragment);
    const std::string dom = Page(c.fragment, c.route);
    for (const std::string& s : c.shown) EXPECT_THAT(dom, HasSubstr(s));
    for (const std::string& s : c.hidden) EXPECT_THAT(dom, Not(HasSubstr(s)));
    size_t at = 0;
    for (const std::string& s : c.in_order) {
      const size_t next = dom.find(s, at);
      EXPECT_NE(next, std::string::npos) << s << " after the one before";
      at = next == std::string::npos ? at : next;
    }
  }
}

// A reader at the device table: typing in the filter (down to an empty
// one), two clicks on a heading, a device's page and the back button, as
// scripts in the page; each step's findings as JSON.
TEST_F(ReportBrowserTest, TheTableAnswersKeysClicksAndTheBackButton) {
  HostileWorld();
  Report();
  const char* const kRows =
      "() => [...document.querySelectorAll('#devices td:first-child')]"
      ".map(td => td.textContent).join(' ')";
  const std::vector<std::string> steps = {
      std::string("(() => { const rows = ") + kRows + R"(;
        const input = document.querySelector('#view input');
        input.focus();
        const type = text => {
          input.value = text;
          input.setSelectionRange(text.length, text.length);
          input.dispatchEvent(new Event('input'));
          return { focused: document.activeElement === input, caret: input.selectionStart,
                   rows: rows(), hash: location.hash };
        };
        return JSON.stringify([type('127.0.0.2'), type('')]); })())",
      std::string("(() => { const rows = ") + kRows + R"(;
        const heading = () => document.querySelectorAll('#devices th')[3];
        heading().click();
        const up = rows();
        heading().click();
        return JSON.stringify({ up, down: rows(), hash: location.hash,
                                heading: heading().textContent }); })())",
      std::string("(async () => { const rows = ") + kRows + R"(;
        const changed = () => new Promise(done => addEventListener('hashchange', done, { once: true }));
        let wait = changed();
        location.hash = '#device/)" +
          id_["127.0.0.21"] + R"(';
        await wait;
        const page = document.querySelector('#view h2').textContent;
        wait = changed();
        history.back();
        await wait;
        return JSON.stringify({ page, rows: rows(), hash: location.hash }); })())",
  };
  const vtx::testing::ChromiumRun run = vtx::testing::RunHeadlessChromium(
      {}, vtx::testing::FileUrl(Out() + "/index.html"), 60, steps);
  ASSERT_EQ(run.values.size(), steps.size()) << run.script_error << "\n" << run.err;
  EXPECT_EQ(PageConsole(run.err), "");

  const nlohmann::json typed = nlohmann::json::parse(run.values[0]);
  EXPECT_EQ(typed[0], nlohmann::json({{"focused", true},
                                      {"caret", 9},
                                      {"rows", "127.0.0.21 127.0.0.22 127.0.0.23"},
                                      {"hash", "#devices?filter=127.0.0.2"}}));
  EXPECT_EQ(typed[1], nlohmann::json({{"focused", true},
                                      {"caret", 0},
                                      {"rows", "127.0.0.9 127.0.0.21 127.0.0.22 127.0.0.23"},
                                      {"hash", "#devices"}}));
  const nlohmann::json sorted = nlohmann::json::parse(run.values[1]);
  EXPECT_EQ(sorted["up"], "127.0.0.9 127.0.0.21 127.0.0.22 127.0.0.23");
  EXPECT_EQ(sorted["down"], "127.0.0.23 127.0.0.22 127.0.0.21 127.0.0.9");
  EXPECT_EQ(sorted["hash"], "#devices?sort=address&order=down");
  EXPECT_EQ(sorted["heading"], "Address \xE2\x96\xBC");
  const nlohmann::json back = nlohmann::json::parse(run.values[2]);
  EXPECT_EQ(back["page"], "127.0.0.21");
  EXPECT_EQ(back["rows"], "127.0.0.23 127.0.0.22 127.0.0.21 127.0.0.9") << "the order kept";
  EXPECT_EQ(back["hash"], "#devices?sort=address&order=down");
}

// The engine header pointing the events block astray: the report is still
// written, names the problem, and the events page says so and draws.
TEST_F(ReportBrowserTest, AnUnreadableEventsBlockIsShownAndThePageDraws) {
  HostileWorld();
  std::string bytes = vtx::testing::ReadFileOrEmpty(Path());
  const size_t at = kUserHeaderOffset + offsetof(EngineDataStore, EventsAddress);
  ASSERT_GT(bytes.size(), at + 8);
  const uint64_t astray = 0x7F00000000000004;
  std::memcpy(&bytes[at], &astray, sizeof astray);
  WriteFile(Path(), bytes);
  Report(1);
  const std::string dom = Page("events", "events");
  EXPECT_THAT(dom, HasSubstr("<section id=\"problems\">"));
  EXPECT_THAT(dom, HasSubstr("Events of the last cycle"));
  EXPECT_THAT(dom, HasSubstr("<p class=\"offline\">events block at 0x7f00000000000004: "));
}

// 150 devices in one cycle: pages of 100 rows, the buttons stopping at
// either end, and the page number in the fragment.
TEST_F(ReportBrowserTest, TheTablePagesAHundredRowsAtATime) {
  std::string list = "[quillmarch device list 2]=Floor\r\n";
  for (int i = 1; i <= 150; ++i) {
    const std::string address = "127.0.2." + std::to_string(i);
    list += address + "\r\n";
    Inventory(address, {{"os_version", "10.0"}, {"product_type", 1}});
  }
  WriteFile(db_.File("qm2_pc_floor.txt"), list);
  Cycle();
  Report();
  const vtx::testing::ChromiumRun run = vtx::testing::RunHeadlessChromium(
      {}, vtx::testing::FileUrl(Out() + "/index.html"), 60, {R"((() => {
        const seen = () => ({ rows: document.querySelectorAll('#devices tr').length - 1,
          first: document.querySelector('#devices td').textContent,
          pager: document.querySelector('.pager').firstChild.textContent, hash: location.hash });
        const button = name => [...document.querySelectorAll('.pager button')]
          .find(b => b.textContent === name).click();
        const steps = [seen()];
        for (const name of ['next', 'next', 'previous', 'previous']) { button(name); steps.push(seen()); }
        return JSON.stringify(steps); })())"});
  ASSERT_EQ(run.values.size(), 1u) << run.script_error;
  EXPECT_EQ(PageConsole(run.err), "");
  const nlohmann::json first = {
      {"rows", 100}, {"first", "127.0.2.1"}, {"pager", "150 devices, page 1 of 2"}, {"hash", ""}};
  nlohmann::json second = {{"rows", 50},
                           {"first", "127.0.2.101"},
                           {"pager", "150 devices, page 2 of 2"},
                           {"hash", "#devices?page=2"}};
  nlohmann::json back = first;
  back["hash"] = "#devices";
  EXPECT_EQ(nlohmann::json::parse(run.values[0]),
            nlohmann::json::array({first, second, second, back, back}));
}

// The pictures of the report for the README, of the demo's network: the
// device table and the reception's page.  With VTX_REPORT_SCREENSHOTS set
// to a folder (scripts/report-screenshots) they are kept there.
TEST_F(ReportBrowserTest, ScreenshotsOfTheDemoNetwork) {
  DemoWorld();
  const std::string reception = id_["127.0.0.21"];
  ASSERT_FALSE(reception.empty());
  EXPECT_THAT(Page("device/" + reception, "device/" + reception), HasSubstr("OsVersion: "));
  const char* keep = std::getenv("VTX_REPORT_SCREENSHOTS");
  const struct {
    std::string fragment, file;
  } shots[] = {{"", "report-overview.png"}, {"device/" + reception, "report-device.png"}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.file);
    const std::string png = db_.File(shot.file);
    const vtx::testing::ChromiumRun run = vtx::testing::RunHeadlessChromium(
        {"--screenshot=" + png, "--window-size=1000,640", "--hide-scrollbars"},
        vtx::testing::FileUrl(Out() + "/index.html", shot.fragment), 60);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string bytes = vtx::testing::ReadFileOrEmpty(png);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_LT(bytes.size(), 200u * 1024) << "small enough for the README";
    if (keep != nullptr && *keep != '\0') WriteFile(std::string(keep) + "/" + shot.file, bytes);
  }
}

}  // namespace
}  // namespace vtx::engine
