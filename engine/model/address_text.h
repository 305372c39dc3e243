// IPv4 numbers as text.  The engine keeps addresses as 32-bit numbers with
// the first octet in the most significant byte.
#pragma once

#include <cstdint>
#include <string>

namespace vtx::engine {

// Dotted decimal, "0.0.0.0" for 0.
std::string DottedIPv4(uint32_t address);

// Dotted decimal, "<N/A>" for 0 (no address).
std::string AddressText(uint32_t address);

}  // namespace vtx::engine
