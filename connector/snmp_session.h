// Asking one SNMP agent, bounded: every request waits at most the agent's
// timeout_ms for each of its retries + 1 tries, a walk stops after
// kMaxProcesses rows, kMaxWalkRequests requests or kMaxSnmpCallMs, and every
// value is cut to its field (a reply is one datagram, so the library never
// holds more than one of those at a time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "connector/device_inventory.h"
#include "connector/snmp_config.h"

namespace vtx::connector {

inline constexpr int kMaxWalkRequests = 64;
inline constexpr int kWalkRepetitions = 32;

// The inventory from the agent at address: one GET of sysDescr, sysObjectID,
// sysUpTime, sysName and hrSystemNumUsers.  0 with *out; kRpcServerUnavailable
// when the agent does not answer; kAccessDenied when it refuses the
// credentials; kFailed for anything else.
int SnmpInventory(const SnmpAgent& agent, uint32_t address, DeviceInventory* out);

// The running processes' names (hrSWRunName), by GETBULK.  0, or the codes
// of SnmpInventory.
int SnmpProcesses(const SnmpAgent& agent, uint32_t address, std::vector<std::string>* names);

}  // namespace vtx::connector
