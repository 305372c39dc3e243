// What a Windows SNMP agent's system group says about the machine, read from
// the texts and identifiers any agent may send: nothing here trusts the
// agent, so garbage, cut or huge values give "not Windows" rather than a
// wrong answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vtx::connector {

struct WindowsVersion {
  uint32_t Version = 0;  // bits 24..31 major, 16..23 minor; 0: not the Windows form
  uint16_t Build = 0;
};

// The version in a sysDescr of the form "Hardware: ... Software: Windows
// Version M.m (Build B ...)".  Any other text gives Version 0.
WindowsVersion ParseWindowsDescr(std::string_view descr);

// The product type of a Windows sysObjectID (1.3.6.1.4.1.311.1.1.3.1.N):
// 1 workstation, 3 server, 2 domain controller; 0 for any other identifier.
uint16_t WindowsProductType(const uint64_t* oid, size_t length);

}  // namespace vtx::connector
