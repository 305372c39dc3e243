// Whole engine cycles inside a namespace of the test's own: a fixture
// network and a computer list of 254 answering loopback addresses and 200
// silent ones.  With the echoes of each registration step sent together,
// the cycle logs the same lines and stores the same devices and domains as
// with the echoes one after the other, only sooner.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "common/keepalive.h"
#include "platform/registry/registry.h"
#include "tests/support/engine_setup.h"
#include "tests/support/netns.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {
namespace {

constexpr int kSilent = 200;

struct Cycle {
  std::string log;  // without time prefixes, folders and times
  nlohmann::json devices, domains;
  double seconds = 0;
};

// Drops what differs between any two runs: the folders, the times of day and
// the stamps derived from them.
std::string Normalised(std::string log, const std::string& dir) {
  for (size_t at; (at = log.find(dir)) != std::string::npos;) log.replace(at, dir.size(), "DIR");
  log = std::regex_replace(log, std::regex(R"(\d{4}-\d\d-\d\d,? \d\d:\d\d:\d\d)"), "TIME");
  log = std::regex_replace(log, std::regex(R"(Engine time \(sec\): \d+)"), "Engine time (sec): N");
  return log;
}

nlohmann::json WithoutTimes(nlohmann::json records) {
  for (auto& r : records) {
    for (auto it = r.begin(); it != r.end();) {
      const std::string& k = it.key();
      bool timed = k.find("date") != std::string::npos || k.find("time") != std::string::npos ||
                   k.find("seconds") != std::string::npos || k == "record_address";
      it = timed ? r.erase(it) : std::next(it);
    }
    // The round-trip time in the low twelve bits is the network's, not the
    // order's: it may differ by a millisecond between any two runs.
    if (r.contains("reach_status")) r["reach_status"] = r["reach_status"].get<uint32_t>() & ~0xFFFu;
  }
  return records;
}

Cycle RunCycle(Netns& ns, bool parallel) {
  ScopedStateDir state;
  TempDir db;
  ConfigureEngine(db.path() + "/");
  {
    platform::Registry reg;
    EXPECT_TRUE(reg.OpenKey(common::kServiceKey, true));
    reg.WriteInteger("Echo_Parallel", parallel ? 1 : 0);
    reg.WriteString("Network_Fixture", db.File("network.json"));
  }
  WriteFile(db.File("network.json"), R"({"domains": [{"name": "LAB", "servers": [
      {"name": "ALPHA", "comment": "answers", "address": "127.0.0.5"},
      {"name": "GHOST", "comment": "silent", "address": "198.18.30.250"}]}]})");
  std::string list = "[quillmarch device list 2]=Floor\r\n";
  for (int i = 1; i <= 254; ++i) list += "127.0.0." + std::to_string(i) + "\r\n";
  for (int i = 1; i <= kSilent; ++i) list += "198.18.30." + std::to_string(i) + "=silent\r\n";
  WriteFile(db.File("qm2_pc_floor.txt"), list);
  // One attempt of 100 ms each: the sequential order stays bearable.
  ProgramResult commit =
      RunProgram(ProgramPath("vtx-commit"),
                 {db.File("commit.bdat"), "engine", "--log-level", "9", "--echo-timeout", "100",
                  "--computer-echo-retries", "0", "--device-echo-retries", "0"});
  EXPECT_EQ(commit.exit_status, 0) << commit.err;

  Cycle c;
  auto start = std::chrono::steady_clock::now();
  std::string out;
  EXPECT_EQ(ns.Exec({ProgramPath("vtx-engine")}, &out, 300), 0) << out;
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  c.log = Normalised(WithoutTimePrefixes(ReadFileOrEmpty(db.File("vantorix.log"))), db.path());
  for (auto [verb, sink] : {std::pair{"devices", &c.devices}, std::pair{"domains", &c.domains}}) {
    ProgramResult r = RunProgram(ProgramPath("vtx-db"), {verb, db.File("vantorix.zdb"), "--json"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    *sink = WithoutTimes(nlohmann::json::parse(r.out, nullptr, false));
  }
  return c;
}

TEST(EchoOrder, ConcurrentEchoesLogAndStoreWhatSequentialOnesDo) {
  std::string why;
  auto ns = Netns::Create("eo", &why);
  if (!ns) GTEST_SKIP() << "no network namespace here: " << why;
  std::string out;
  // 198.18.30.0/24 is local to the namespace and drops echo requests:
  // silent addresses that time out cleanly.
  ASSERT_EQ(ns->Exec({"ip", "route", "add", "local", "198.18.30.0/24", "dev", "lo"}, &out), 0)
      << out;
  TempDir rules;
  WriteFile(rules.File("drop.nft"),
            "table inet vtxdrop {\n  chain in {\n    type filter hook input priority 0;\n"
            "    ip daddr 198.18.30.0/24 icmp type echo-request drop\n  }\n}\n");
  if (ns->Exec({"nft", "-f", rules.File("drop.nft")}, &out) != 0)
    GTEST_SKIP() << "nftables unavailable: " << out;

  Cycle sequential = RunCycle(*ns, false);
  Cycle concurrent = RunCycle(*ns, true);

  // Line by line, so that a difference shows as itself.
  auto lines = [](const std::string& text) {
    std::vector<std::string> v;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      // Without the line's "\r": a regex's "." would stop at it.
      const size_t stop = end > at && text[end - 1] == '\r' ? end - 1 : end;
      v.push_back(text.substr(at, stop - at));
    }
    return v;
  };
  // Which pass of the device scan a worker ends in is the threads' timing,
  // not the echoes': its lines are compared as a set, without the lines
  // that only show the passes.
  auto scan_as_set = [](std::vector<std::string> v) {
    static const std::regex pass(R"(\d+ of \d+: .*|(\[.*\])+|Tick: TIME|Next device|\.\.\.|)");
    auto begin = std::find_if(v.begin(), v.end(), [](const std::string& l) {
      return l.rfind("Device scan: Start", 0) == 0;
    });
    auto end = std::find(begin, v.end(), "Device scan: Complete");
    std::vector<std::string> scan;
    for (auto it = begin; it != end; ++it)
      if (!std::regex_match(*it, pass)) scan.push_back(*it);
    std::sort(scan.begin(), scan.end());
    std::vector<std::string> merged(v.begin(), begin);
    merged.insert(merged.end(), scan.begin(), scan.end());
    merged.insert(merged.end(), end, v.end());
    return merged;
  };
  std::vector<std::string> a = scan_as_set(lines(sequential.log)),
                           b = scan_as_set(lines(concurrent.log));
  EXPECT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      ADD_FAILURE() << "line " << i + 1 << ": sequential '" << a[i] << "', concurrent '" << b[i]
                    << "'";
      break;
    }
  }
  EXPECT_EQ(concurrent.devices, sequential.devices);
  EXPECT_EQ(concurrent.domains, sequential.domains);
  // What the cycle found: every listed address and both servers (ALPHA is
  // 127.0.0.5, which the list names again), the silent ones stored without
  // an answer.
  ASSERT_TRUE(sequential.devices.is_array());
  EXPECT_EQ(sequential.devices.size(), 254u + kSilent + 2u - 1u);
  int silent = 0;
  for (const auto& d : sequential.devices)
    silent += (d["reach_status"].get<uint32_t>() & 0x8000) != 0;
  EXPECT_EQ(silent, kSilent + 1);
  EXPECT_NE(sequential.log.find("Device scan: Start. Devices in this scan: "), std::string::npos);
  // How long each took is for the benchmark to judge; shown here only.
  RecordProperty("sequential_seconds", std::to_string(sequential.seconds));
  RecordProperty("concurrent_seconds", std::to_string(concurrent.seconds));
}

}  // namespace
}  // namespace vtx::testing
