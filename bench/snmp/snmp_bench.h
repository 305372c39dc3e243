// vtx-bench-snmp's parts: a fleet of snmpd agents in a namespace of the
// benchmark's own, and the timed runs over it: the connector asked
// directly, whole engine cycles, and net-snmp's own tools.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace vtx::bench {

class ExitCleanup;

// What an agent says it is.
enum class AgentKind {
  kWindows2000,     // version 5.0 with a user: the engine asks for explorer.exe
  kWindowsServer,   // version 6.3 (build 17763), the server family
  kWindowsDesktop,  // version 6.3 (build 19045), a workstation
  kLinux,           // net-snmp's own texts
};

struct SnmpDevice {
  std::string address;  // dotted, 127.0.0.2 on
  uint32_t ip = 0;      // first octet most significant
  std::string name;     // its sysName
  AgentKind kind = AgentKind::kLinux;
  bool explorer = false;  // a process named explorer.exe runs beside it
};

// The SNMP reads of one device, the same for the connector and the tools.
inline constexpr const char* kSnmpGetOids[] = {".1.3.6.1.2.1.1.1.0", ".1.3.6.1.2.1.1.2.0",
                                               ".1.3.6.1.2.1.1.3.0", ".1.3.6.1.2.1.1.5.0",
                                               ".1.3.6.1.2.1.25.1.5.0"};
inline constexpr const char* kProcessNameOid = ".1.3.6.1.2.1.25.4.2.1.2";
// The connector's GETBULK size.
inline constexpr int kBulkRepetitions = 32;

class SnmpFleet {
 public:
  // A namespace with count agents (1 to 200), each in a PID namespace of
  // its own, and the connector's SNMP configuration naming them all.  It
  // sets VTX_CONNECTOR_SNMP_CONFIG and VTX_CONNECTOR_INVENTORY for this
  // process and the engines it starts.  nullptr with *why on failure;
  // *skipped when this machine cannot run it (no snmpd, no namespaces).
  static std::unique_ptr<SnmpFleet> Start(int count, ExitCleanup& cleanup, std::string* why,
                                          bool* skipped);

  testing::Netns& ns() { return *ns_; }
  const std::vector<SnmpDevice>& devices() const { return devices_; }
  // The engine's pc list of every device.
  std::string PcList() const;
  int Count(AgentKind kind) const;
  int ExplorerCount() const;
  std::string Describe() const;

 private:
  SnmpFleet() = default;
  std::vector<SnmpDevice> devices_;
  testing::TempDir dir_;
  testing::TempDir inventory_;
  // Declared last, so that the agents die before their folders go.
  std::unique_ptr<testing::Netns> ns_;
};

// The repetitions of one timed run.  Each run first goes once untimed: the
// first request an agent answers costs it far more than the next (its
// tables are read then), and the caches are cold; that would fall on
// whichever run came first.
struct Timing {
  static constexpr int kWarmUp = -1;  // the number of the untimed repetition
  bool ok = true;
  std::string note;        // the first fault
  std::vector<double> ms;  // one a timed repetition
  double Median() const;
  void Fail(const std::string& why);
  // Keeps value unless run is kWarmUp.
  void Add(int run, double value);
};

// Every device's BuildWMIBlock and explorer.exe query through the engine's
// binding to the connector, inside the namespace, `parallel` devices at a
// time.  as_worker: each device loads the library and ends with EndWmi, as
// a scan worker does; otherwise each thread loads it once.  Checks every
// answer.
Timing RunConnector(SnmpFleet& fleet, int parallel, bool as_worker, int repeat);
// Whole engine cycles (vtx-engine inside the namespace) over every device,
// each on fresh state and database folders made in folder (empty: the
// temporary folder); checks the log.
Timing RunCycles(SnmpFleet& fleet, ExitCleanup& cleanup, int repeat, const std::string& folder);
// snmpget of the five objects and snmpbulkwalk of the process names, a
// device after another, each a process started inside the namespace;
// checks their output.
Timing RunReference(SnmpFleet& fleet, int repeat);
// `processes` runs of snmpget without an object, one after another: what
// starting the tool and net-snmp's set-up (its configuration files, its
// libraries) cost before it opens a socket.
Timing RunToolStartup(SnmpFleet& fleet, int processes, int repeat);

}  // namespace vtx::bench
