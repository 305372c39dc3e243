// Throwaway snmpd agents inside a namespace of the test's own, shared by the
// connector's tests and the whole engine cycle over them.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/netns.h"
#include "tests/support/temp_dir.h"

namespace vtx::testing {

// A Windows server's answer: version 6.3, build 17763, the server family.
inline const char kSnmpWindowsConf[] =
    "agentaddress udp:127.0.0.2:161\n"
    "rocommunity public 127.0.0.0/8\n"
    "sysdescr Hardware: Intel64 Family 6 Model 85 - Software: Windows Version 6.3 (Build "
    "17763 Multiprocessor Free)\n"
    "sysobjectid .1.3.6.1.4.1.311.1.1.3.1.2\n"
    "sysname WIN-SRV01\n";
inline const char kSnmpLinuxConf[] =
    "agentaddress udp:127.0.0.3:161\n"
    "rocommunity public 127.0.0.0/8\n"
    "sysname linux-host\n";

// snmpd with conf in dir/name, logging to dir/name.log; with explorer, in a
// PID namespace together with a process named explorer.exe, so that its
// process table holds that one.  True once the agent has started.
inline bool StartSnmpAgent(Netns& ns, const TempDir& dir, const std::string& name,
                           const std::string& conf, bool explorer) {
  const std::string d = dir.File(name);
  ::mkdir(d.c_str(), 0700);
  WriteFile(d + "/snmpd.conf", conf);
  const std::string log = dir.File(name + ".log");
  std::string snmpd = "exec /usr/sbin/snmpd -f -C -I -smux -c " + d + "/snmpd.conf -Lf " + log +
                      " -p " + d + "/snmpd.pid";
  if (explorer) {
    if (std::system(("cp /bin/sleep " + d + "/explorer.exe").c_str()) != 0) return false;
    snmpd = d + "/explorer.exe 3600 & " + snmpd;
  }
  if (ns.Spawn({"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "sh", "-c", snmpd},
               dir.File(name + ".out"),
               {{"SNMP_PERSISTENT_DIR", d + "/persist"}, {"MIBS", ""}}) < 0)
    return false;
  for (int i = 0; i < 100; ++i) {
    if (ReadFileOrEmpty(log).find("NET-SNMP version") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace vtx::testing
