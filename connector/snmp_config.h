// Which devices the connector asks over SNMP instead of reading their JSON
// inventory file: the file "Pelmcon.snmp.json" beside the library (or the
// file VTX_CONNECTOR_SNMP_CONFIG names), a list of agents, the first entry
// that holds the device wins.  An entry holds a device by its address range,
// by the device's name (shell patterns, letter case ignored), or by both:
//
//   {"agents": [
//     {"range": "198.18.0.0/15", "version": "2c", "community": "public"},
//     {"names": ["PRN-*", "SW??"], "version": "2c", "community": "print"},
//     {"range": "10.1.2.10-10.1.2.50", "version": "3", "user": "vtxadmin",
//      "auth_password_file": "/etc/vantorix/snmp-auth.pw",
//      "priv_password_file": "/etc/vantorix/snmp-priv.pw",
//      "port": 161, "timeout_ms": 1000, "retries": 1}]}
//
// The connector is told a device's name and address, not its domain, so a
// domain's devices are chosen by their address range or their names.  A
// device no entry holds keeps the JSON backend.  Version 3 is always
// authPriv with SHA and AES.  docs/connector.md describes every key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::connector {

inline constexpr int kDefaultSnmpTimeoutMs = 1000;
inline constexpr int kMaxSnmpTimeoutMs = 10000;
inline constexpr int kDefaultSnmpRetries = 1;
inline constexpr int kMaxSnmpRetries = 5;
// No request, its retries included, may take longer: the worker's deadline
// must hold whatever the configuration says.
inline constexpr int kMaxSnmpCallMs = 15000;
inline constexpr size_t kMaxSnmpNames = 256;       // patterns an entry may have
inline constexpr size_t kMaxSnmpNameLength = 255;  // bytes of one pattern

struct SnmpAgent {
  uint32_t first = 0, last = 0;    // the range, first octet most significant
  bool any_address = false;        // no range: the names alone decide
  std::vector<std::string> names;  // patterns; empty: any name
  bool v3 = false;
  std::string community;                                     // version 2c
  std::string user, auth_password_file, priv_password_file;  // version 3
  int port = 161;
  int timeout_ms = kDefaultSnmpTimeoutMs;
  int retries = kDefaultSnmpRetries;
};

// VTX_CONNECTOR_SNMP_CONFIG when set and not empty, otherwise
// "Pelmcon.snmp.json" in the library's folder.
std::string SnmpConfigPath();

// Whether agent's entry holds the device of that address and name.
bool SnmpAgentHolds(const SnmpAgent& agent, uint32_t address, std::string_view name);

// The entry for the device of that address and name in the file at path: 1
// with *agent; 0 when the file does not exist or no entry holds the device;
// -1 with *error when the file cannot be read or any entry is malformed.
int FindSnmpAgent(const std::string& path, uint32_t address, std::string_view name,
                  SnmpAgent* agent, std::string* error);

}  // namespace vtx::connector
