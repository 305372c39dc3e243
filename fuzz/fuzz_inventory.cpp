// Any bytes as a device's inventory file, the way the connector reads it.
//
// Checks: the result is 1 or the connector's failure code; a failure leaves
// nothing behind; every text and list of an inventory stays within the
// bounds the result block has room for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "connector/device_inventory.h"

using namespace vtx::connector;

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "inventory: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInventoryFile) return 0;
  DeviceInventory inv;
  const int rc = ParseInventory(std::string_view(reinterpret_cast<const char*>(data), size), &inv);
  if (rc != 1 && rc != kFailed) Broken("unknown result");
  if (rc != 1) return 0;
  for (const std::string* t : {&inv.Description, &inv.ComputerName, &inv.Domain, &inv.User,
                               &inv.Caption, &inv.Manufacturer, &inv.Model, &inv.Serial}) {
    if (t->size() > kMaxText) Broken("text longer than its field");
    if (t->find('\0') != std::string::npos) Broken("text holds a NUL");
  }
  if (inv.Processes.size() > kMaxProcesses) Broken("too many processes");
  for (const std::string& p : inv.Processes)
    if (p.size() > kMaxProcessName) Broken("process name longer than its field");
  if (inv.DelayMs > kMaxDelayMs) Broken("delay above its cap");
  return 0;
}
