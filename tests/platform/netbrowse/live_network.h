// Whether a test may browse the network it runs in: only inside a network
// namespace that a test made, never in the host's, where browsing would
// broadcast and look names up beyond the machine.  The browse peer test
// runs its programs there with VTX_NETBROWSE_LIVE naming the namespace,
// and the program checks that it really is inside that one.
#pragma once

#include <string>
#include <vector>

namespace vtx::testing {

// True inside the test namespace VTX_NETBROWSE_LIVE names; otherwise false
// and *why.
bool LiveNetworkHere(std::string* why);

// Seconds the live tests wait for the servers' browse lists to settle
// (VTX_NETBROWSE_WAIT, default 120).
int LiveNetworkWaitSeconds();

// The servers' addresses the peer test passes in VTX_NETBROWSE_ADDRESSES,
// in the shape's order.
std::vector<std::string> LiveNetworkAddresses();

}  // namespace vtx::testing
