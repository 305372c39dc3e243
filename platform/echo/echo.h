// The echo facility (ICMP echo requests and their replies).
#pragma once

namespace vtx::platform {

class EchoFacility {
 public:
  virtual ~EchoFacility() = default;
};

}  // namespace vtx::platform
