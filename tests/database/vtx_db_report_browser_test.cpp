// The web report opened in headless Chromium (cut off from every network):
// databases that real engine cycles wrote over loopback devices, one whose
// inventory carries hostile descriptions and user names and whose device
// list a Windows-1252 name, and each page as the browser built it: the
// rows its script drew, their order and pages, a device's timeline, the
// users, the events, names as text only, nothing the page's policy
// blocked; the table driven by keys and clicks; the README's pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/model/engine_data_store.h"
#include "tests/database/report_browser_fixture.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vtx::testing::WriteFile;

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
