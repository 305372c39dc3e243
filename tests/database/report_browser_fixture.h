// What the browser tests of the web report stand on: engine cycles run
// by the real vtx-engine over loopback devices the test describes (pc
// lists, the connector's inventory files, a fixture network), their report
// written by vtx-db, and each page as headless Chromium built it, checked
// for what every page must show.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/engine_setup.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::engine {

// Where the engine header starts in the file: the user header area.
inline constexpr size_t kUserHeaderOffset = 1280;

inline constexpr char kScriptText[] = "<script>alert(1)</script>";
inline constexpr char kAttrText[] = "\"><img src=x onerror=alert(1)>";
inline constexpr char kUserName[] = "<svg onload=alert(2)>";

inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The console lines of the page itself (a blocked script or style, an
// error thrown); Chromium's own pages (chrome://) log there too.
inline std::string PageConsole(const std::string& err) {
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
    vtx::testing::WriteFile(Network(), "{\"domains\": []}\n");
  }

  std::string Network() const { return state_.path() + "/network.json"; }
  void Inventory(const std::string& address, const nlohmann::json& answer) {
    vtx::testing::WriteFile(inventory_.File(address + ".json"), answer.dump() + "\n");
  }
  void Cycle() {
    vtx::testing::ProgramResult r = vtx::testing::RunProgram(
        vtx::testing::ProgramPath("vtx-engine"), {},
        {{"VTX_NETWORK_FIXTURE", Network()}, {"VTX_CONNECTOR_INVENTORY", inventory_.path()}}, "",
        120);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  // The report of what the cycles stored, and the ids of its devices (by
  // address) and users (by name).
  void Report(int status = 0) {
    for (const auto& list : {"devices", "users"}) {
      vtx::testing::ProgramResult r = Db({list, Path(), "--json"});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      for (const auto& d : nlohmann::json::parse(r.out)) {
        const std::string key = d["address"].is_string() ? d["address"] : d["name"];
        id_[key] = std::to_string(d["device_id"].get<uint32_t>());
      }
    }
    vtx::testing::ProgramResult r =
        Db({"report", Path(), "--stats", db_.File("vantorix.zs3"), "--out", Out()});
    ASSERT_EQ(r.exit_status, status) << r.err;
  }

  // Two cycles over four computers: hostile descriptions and a hostile
  // user name from their inventory, a Windows-1252 name from the device
  // list (the list's name is the description when the inventory has none),
  // and the reception's new system and user in the second cycle.
  void HostileWorld() {
    vtx::testing::WriteFile(
        db_.File("qm2_pc_office.txt"),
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
    vtx::testing::WriteFile(Network(), R"({"domains": [
      {"name": "DEMO", "servers": [
        {"name": "FILESERVER", "comment": "Files and backups", "address": "127.0.0.10",
         "info": {"version_major": 10, "version_minor": 0, "type": "0x00009003"}},
        {"name": "PRINTSRV", "comment": "Print queues", "address": "127.0.0.11",
         "info": {"version_major": 6, "version_minor": 3, "type": "0x00009203"}}]},
      {"name": "LAB", "servers": [
        {"name": "BUILDBOX", "comment": "Nightly builds", "address": "127.0.0.12",
         "info": {"version_major": 6, "version_minor": 1, "type": "0x00001003"}}]}]})");
    vtx::testing::WriteFile(
        db_.File("qm2_pc_office.txt"),
        "[quillmarch device list 2]=Office\r\n127.0.0.21=Reception\r\n127.0.0.22\r\n"
        "127.0.0.23=Meeting room\r\n");
    vtx::testing::WriteFile(db_.File("qm2_net_core.txt"),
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

  vtx::testing::ProgramResult Db(const std::vector<std::string>& args) {
    return vtx::testing::RunProgram(vtx::testing::ProgramPath("vtx-db"), args,
                                    {{"VTX_STATE_DIR", state_.path()}});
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
    EXPECT_THAT(run.out,
                ::testing::HasSubstr("<section id=\"view\" data-route=\"" + route + "\">"));
    EXPECT_EQ(PageConsole(run.err), "");
    EXPECT_EQ(Count(run.out, "<script"), 4u) << "three of data and the page's own";
    EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("<img")));
    EXPECT_THAT(run.out, ::testing::Not(::testing::HasSubstr("<svg onload")));
    return run.out;
  }

  inline static std::string* missing_ = nullptr;
  vtx::testing::ScopedStateDir state_;
  vtx::testing::TempDir db_;
  vtx::testing::TempDir inventory_;
  std::map<std::string, std::string> id_;  // device ids by address, user ids by name
};

}  // namespace vtx::engine
