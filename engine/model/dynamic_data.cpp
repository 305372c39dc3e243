/*
 * Sets the type-dependent starting values of a new device or user record and maps type codes to
 * display names.
 */
#include "engine/model/dynamic_data.h"

#include "engine/model/pack_time.h"
#include "platform/datetime/datetime.h"

namespace vtx::engine {

DynamicData::DynamicData(uint8_t type) {
  Basic.DeviceType = type;
  ScanOptions = 0xFFFFFFFFu;
  Dword164 = 0xFFFFFFFFu;
  // Types 3 and 4 get 8 and 50 below, a user (0) gets 24 and 2, and other types, such as 1, get 24
  // and 18.
  bool server = type == 3 || type == 4;
  Word172 = server ? 8 : 24;
  Byte176 = 30;
  DeviceFlags = type == 0 ? 2 : server ? 50 : 18;
  CreatedDate = PackTime(platform::Now());
}

// Returns string literals, so the caller frees nothing; codes without a case, such as 2, give
// "Unknown", never null.
const char* DeviceTypeName(uint8_t type) {
  switch (type) {
    case 0:
      return "User";
    case 1:
      return "Computer";
    case 3:
      return "Server";
    case 4:
      return "Virtual server";
    case 10:
      return "Network device";
    case 11:
      return "Printer";
    case 12:
      return "Router/Firewall";
    case 13:
      return "Switch";
    case 99:
      return "Domain";
    default:
      return "Unknown";
  }
}

}  // namespace vtx::engine
