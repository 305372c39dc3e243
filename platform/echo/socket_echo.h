// The echo facility over real ICMP sockets.
#pragma once

#include <memory>
#include <string>

#include "platform/echo/echo.h"
#include "platform/echo/icmp_socket.h"

namespace vtx::platform {

// A facility whose handles and rounds use the first of kinds (ping socket
// before raw socket) that opens in the calling thread's network namespace.
// Opening checks that one opens here: kEchoOpened, or kEchoNoSocket /
// kEchoSetupFailed and *why.
int OpenSocketEchoFacility(unsigned kinds, std::shared_ptr<EchoFacility>* out, std::string* why);

}  // namespace vtx::platform
