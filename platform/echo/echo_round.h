// The concurrent round: the echoes of many targets on one socket, each
// target keeping the rhythm of a sequential echo (its attempts one after
// the other, a pause between them, stop at the first answer), the
// replies collected against each target's own deadline, as fping does.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/echo/echo.h"
#include "platform/echo/icmp_socket.h"

namespace vtx::platform {

// (*attempts)[i] gets what each attempt of targets[i] met.  Every request
// has a sequence number of its own; a reply counts only when it comes from
// (or, for an ICMP error, is about) the target the request went to.
void RunEchoRound(IcmpSocket& socket, const std::vector<EchoTarget>& targets, uint32_t pause_ms,
                  std::vector<std::vector<EchoAttempt>>* attempts);

}  // namespace vtx::platform
