// What the Windows server and workstation information calls report, for the
// local machine: its name, operating system version, server type bits and
// the workgroup or domain it belongs to.  Remote servers are answered by
// the network browsing backend (net_browser.h), not here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtx::platform {

// Server information, level 101.
struct ServerInfo101 {
  uint32_t platform_id = 500;  // the NT platform
  std::string name;
  uint32_t version_major = 0;
  uint32_t version_minor = 0;
  uint32_t type = 0;  // server type bits
  std::string comment;
};

// Workstation information, level 100.
struct WorkstationInfo100 {
  std::string computer_name;
  std::string lan_group;  // workgroup or domain; empty when none is known
  uint32_t ver_major = 0, ver_minor = 0;
};

// Server type bits we report for the local machine.
inline constexpr uint32_t kServerTypeWorkstation = 0x00000001;
inline constexpr uint32_t kServerTypeServer = 0x00000002;
inline constexpr uint32_t kServerTypeNt = 0x00001000;

// Local machine only (server empty).  0 on success, otherwise an error code
// of the platform (a positive errno).
int GetLocalServerInfo(ServerInfo101* out);

// The group is the SMB workgroup of the Samba configuration ("workgroup ="
// in its [global] section) when one is configured, else the DNS domain of
// the host name, else empty.  smb_conf names the configuration file to read
// (tests pass their own); empty means /etc/samba/smb.conf.
int GetLocalWorkstationInfo(WorkstationInfo100* out, const std::string& smb_conf = "");

// The workgroup named by a Samba configuration text; empty when none.
std::string WorkgroupFromSmbConf(const std::string& text);

// The IPv4 address of the local machine: that of its first interface that is
// up and not a loopback, else 127.0.0.1.  Taken from the interfaces, not from
// a name look-up, so that no query leaves the machine.
uint32_t LocalIPv4Address();

// Resolves a host name to its IPv4 addresses (first octet in the most
// significant byte).  Dotted IPv4 text is taken as it is; a name a fixture
// network defines (host_table.h) is answered from its table without a
// query; any other name goes to the system resolver.  0 or an error.
int ResolveIPv4(const std::string& host, std::vector<uint32_t>* addresses);

}  // namespace vtx::platform
