// The registry definition of a service (ServiceKeyPath(NAME): ImagePath,
// DisplayName, Start, Type), written by INSTALL in a way that can be taken
// back, so that an INSTALL whose unit file cannot be put in place leaves
// the registry store as it found it.
//
// Threads: an object belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/service/service.h"

namespace vtx::platform {

class DefinitionWrite final {
 public:
  // Records the definition in one replacement of the hive.  False with
  // *message when the store cannot be read or written; nothing is changed
  // then.
  bool Write(const ServiceDefinition& def, const std::string& image_path, std::string* message);
  // Takes back a Write that succeeded: the four values as they were (or
  // gone when they were not there), and the keys Write created removed,
  // each only while it holds nothing that others put there meanwhile.  False
  // with *message when the store cannot be written.
  bool Undo(std::string* message);

 private:
  struct OldValue {
    std::string name;
    bool existed = false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  std::string key_;
  std::vector<std::string> created_;  // the keys Write made, outermost first
  std::vector<OldValue> old_;         // when the service's key was there
  bool written_ = false;
};

}  // namespace vtx::platform
