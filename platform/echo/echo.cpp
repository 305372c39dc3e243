#include "platform/echo/echo.h"

#include <mutex>

#include "platform/echo/socket_echo.h"

namespace vtx::platform {
namespace {

std::mutex g_mutex;
// The open facility lives while anybody holds it, like a loaded library
// whose reference count the system keeps.
std::weak_ptr<EchoFacility> g_shared;
EchoOpener g_opener;

}  // namespace

int OpenEchoFacility(std::shared_ptr<EchoFacility>* out, std::string* why) {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (g_opener) {
    EchoOpener opener = g_opener;
    lock.unlock();
    return opener(out, why);
  }
  if (std::shared_ptr<EchoFacility> open = g_shared.lock()) {
    *out = std::move(open);
    return kEchoOpened;
  }
  std::shared_ptr<EchoFacility> fresh;
  int rc = OpenSocketEchoFacility(kPingSocket | kRawSocket, &fresh, why);
  if (rc != kEchoOpened) return rc;
  g_shared = fresh;
  *out = std::move(fresh);
  return kEchoOpened;
}

EchoOpener SetEchoOpenerForTesting(EchoOpener opener) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::swap(g_opener, opener);
  return opener;
}

}  // namespace vtx::platform
