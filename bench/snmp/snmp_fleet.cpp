// The fleet: every agent's configuration, the connector's SNMP
// configuration, the engine's pc list, and the timings' median.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "bench/snmp/exit_cleanup.h"
#include "bench/snmp/snmp_bench.h"
#include "tests/scan/connector/snmp/snmp_agent.h"

namespace vtx::bench {
namespace {

// Of every five devices in a row: two Windows 2000, the first of them with
// explorer.exe (so that the engine's shell query finds it on some and not
// on others), a Windows server, a Windows desktop and a Linux host.
AgentKind KindOf(int i) {
  switch (i % 5) {
    case 0:
    case 1:
      return AgentKind::kWindows2000;
    case 2:
      return AgentKind::kWindowsServer;
    case 3:
      return AgentKind::kWindowsDesktop;
    default:
      return AgentKind::kLinux;
  }
}

// What each kind answers besides its name: the Windows ones count a user,
// as hrSystemNumUsers is what the connector reads for the logged-on user
// search.  Version 5.0 is written in the form the connector reads
// (docs/connector.md), not the "Windows 2000 Version 5.0" such an agent
// itself writes.
struct KindAnswers {
  AgentKind kind;
  const char* name_prefix;
  const char* conf;
};
const KindAnswers kAnswers[] = {
    {AgentKind::kWindows2000, "W2K-",
     "sysdescr Hardware: x86 Family 6 Model 8 Stepping 3 AT/AT COMPATIBLE - Software: Windows "
     "Version 5.0 (Build 2195 Uniprocessor Free)\n"
     "sysobjectid .1.3.6.1.4.1.311.1.1.3.1.1\n"
     "override .1.3.6.1.2.1.25.1.5.0 unsigned 1\n"},
    {AgentKind::kWindowsServer, "WIN-SRV-",
     "sysdescr Hardware: Intel64 Family 6 Model 85 Stepping 7 AT/AT COMPATIBLE - Software: "
     "Windows Version 6.3 (Build 17763 Multiprocessor Free)\n"
     "sysobjectid .1.3.6.1.4.1.311.1.1.3.1.2\n"
     "override .1.3.6.1.2.1.25.1.5.0 unsigned 1\n"},
    {AgentKind::kWindowsDesktop, "WIN-PC-",
     "sysdescr Hardware: Intel64 Family 6 Model 142 Stepping 10 AT/AT COMPATIBLE - Software: "
     "Windows Version 6.3 (Build 19045 Multiprocessor Free)\n"
     "sysobjectid .1.3.6.1.4.1.311.1.1.3.1.1\n"
     "override .1.3.6.1.2.1.25.1.5.0 unsigned 1\n"},
    {AgentKind::kLinux, "linux-", ""},
};

const KindAnswers& AnswersOf(AgentKind kind) {
  for (const KindAnswers& a : kAnswers) {
    if (a.kind == kind) return a;
  }
  return kAnswers[std::size(kAnswers) - 1];
}

std::string AgentConf(const SnmpDevice& d) {
  return "agentaddress udp:" + d.address + ":161\nrocommunity public 127.0.0.0/8\nsysname " +
         d.name + "\n" + AnswersOf(d.kind).conf;
}

}  // namespace

std::unique_ptr<SnmpFleet> SnmpFleet::Start(int count, ExitCleanup& cleanup, std::string* why,
                                            bool* skipped) {
  *skipped = false;
  if (count < 1 || count > 200) {
    *why = "the number of agents must be 1 to 200";
    return nullptr;
  }
  for (const char* tool : {"/usr/sbin/snmpd", "/usr/bin/snmpget", "/usr/bin/snmpbulkwalk"}) {
    if (::access(tool, X_OK) != 0) {
      *why = std::string(tool) + " is not installed";
      *skipped = true;
      return nullptr;
    }
  }
  std::unique_ptr<SnmpFleet> fleet(new SnmpFleet());
  fleet->ns_ = testing::Netns::Create("snmpb", why);
  if (!fleet->ns_) {
    *skipped = true;
    return nullptr;
  }
  if (!cleanup.Start(fleet->ns_->name(), why)) return nullptr;
  cleanup.Add(fleet->dir_.path());
  cleanup.Add(fleet->inventory_.path());

  for (int i = 0; i < count; ++i) {
    SnmpDevice d;
    d.ip = 0x7F000002u + static_cast<uint32_t>(i);
    d.address = "127.0.0." + std::to_string(2 + i);
    d.kind = KindOf(i);
    d.name = AnswersOf(d.kind).name_prefix + std::to_string(i + 1);
    d.explorer = d.kind == AgentKind::kWindows2000 && i % 5 == 0;
    if (!testing::StartSnmpAgent(*fleet->ns_, fleet->dir_, "agent" + std::to_string(i),
                                 AgentConf(d), d.explorer)) {
      *why = "the agent at " + d.address + " did not start: " +
             testing::ReadFileOrEmpty(fleet->dir_.File("agent" + std::to_string(i) + ".log"));
      return nullptr;
    }
    fleet->devices_.push_back(d);
  }

  // The agents answer at once; a short bound keeps a fault from hiding in
  // long waits.
  const std::string config = fleet->dir_.File("Pelmcon.snmp.json");
  testing::WriteFile(config, R"({"agents": [{"range": "127.0.0.0/24", "version": "2c",
                        "community": "public", "timeout_ms": 300, "retries": 1}]})");
  ::setenv("VTX_CONNECTOR_SNMP_CONFIG", config.c_str(), 1);
  ::setenv("VTX_CONNECTOR_INVENTORY", fleet->inventory_.path().c_str(), 1);
  return fleet;
}

std::string SnmpFleet::PcList() const {
  std::string list = "[quillmarch device list 2]=Snmp\r\n";
  for (const SnmpDevice& d : devices_) list += d.address + "=" + d.name + "\r\n";
  return list;
}

int SnmpFleet::Count(AgentKind kind) const {
  return static_cast<int>(std::count_if(devices_.begin(), devices_.end(),
                                        [&](const SnmpDevice& d) { return d.kind == kind; }));
}

int SnmpFleet::ExplorerCount() const {
  return static_cast<int>(std::count_if(devices_.begin(), devices_.end(),
                                        [](const SnmpDevice& d) { return d.explorer; }));
}

std::string SnmpFleet::Describe() const {
  return std::to_string(devices_.size()) + " agents " + devices_.front().address + " to " +
         devices_.back().address + ": " + std::to_string(Count(AgentKind::kWindows2000)) +
         " Windows 2000 (" + std::to_string(ExplorerCount()) + " with explorer.exe), " +
         std::to_string(Count(AgentKind::kWindowsServer)) + " Windows servers, " +
         std::to_string(Count(AgentKind::kWindowsDesktop)) + " Windows desktops, " +
         std::to_string(Count(AgentKind::kLinux)) + " Linux";
}

double Timing::Median() const {
  if (ms.empty()) return 0;
  std::vector<double> s = ms;
  std::sort(s.begin(), s.end());
  const size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

void Timing::Add(int run, double value) {
  if (run != kWarmUp) ms.push_back(value);
}

void Timing::Fail(const std::string& why) {
  if (ok) note = why;
  ok = false;
}

}  // namespace vtx::bench
