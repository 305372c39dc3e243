#include "engine/model/address_text.h"

namespace vtx::engine {

std::string DottedIPv4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::string AddressText(uint32_t address) {
  return address == 0 ? "<N/A>" : DottedIPv4(address);
}

}  // namespace vtx::engine
