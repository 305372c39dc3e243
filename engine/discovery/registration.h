// Registration: connects the device tree of a cycle with the stored data
// model.  Every domain node gets its domain (created when new), every list
// node the domain that stands for the list, every device node its domain,
// its stored record when there is one, an echo result and its server
// information.  New domains, users and devices are created here as well,
// each creation logged and, when the domain asks for it, announced by an
// event.
//
// Threads: the cycle's main thread only.  RegisterNodes runs while no
// device worker exists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/model/record_name_index.h"

namespace vtx::engine {

class DomainWorkGroup;
class EngineData;
class NetFunctions;
class NetworkDevices;
struct DynamicDataBasic;

// EventFlags of a creation event.
inline constexpr uint32_t kEventCreated = 512;

class Registration final {
 public:
  using LogFunction = std::function<void(int8_t level, int32_t code, std::string_view text)>;

  // fixed_time stamps what is created; *devices_to_scan counts the device
  // nodes that registration echoes.  With parallel_echoes the echoes of a
  // RegisterNodes call go out all at once before the nodes are registered
  // in order; what is logged and stored is the same as one after the other.
  Registration(EngineData& data, NetFunctions& net, uint32_t fixed_time, uint32_t* devices_to_scan,
               LogFunction log, bool parallel_echoes);

  // Registers every child of parent, depth first.
  void RegisterNodes(NetworkDevices* parent);
  // Always creates a domain (suffix: the DNS suffix, or none) and puts it at
  // the front of Domains.
  DomainWorkGroup* RegisterDomain(std::string_view name, const std::string* suffix);
  // The new user's DeviceId; 0 when the trimmed user name is empty.
  uint32_t RegisterUser(std::string_view domain_part, std::string_view user_name);
  // A stored device for a scanned node: its DeviceId, or -1 when the node's
  // trimmed name is empty or a device of that name is stored already.
  // new_basic is the state the scan built (its DeviceType chooses the
  // type; none: a network device); its OwnerId becomes the new id.  A null
  // domain means the node's domain, else "[default]".
  int64_t RegisterDevice(NetworkDevices& node, DynamicDataBasic* new_basic,
                         DomainWorkGroup* domain);

 private:
  void RegisterChildren(NetworkDevices* parent);
  void RegisterDeviceNode(NetworkDevices* parent, NetworkDevices* node);
  void PrepareEchoes(NetworkDevices* parent);
  int EchoAttempts(uint32_t kind) const;
  void AddCreationEvent(uint32_t subject);

  EngineData& data_;
  NetFunctions& net_;
  uint32_t fixed_time_;
  uint32_t* devices_to_scan_;
  LogFunction log_;
  bool parallel_echoes_;
  int depth_ = 0;
  // The stored devices by name: every node and every new device looks its
  // name up.
  RecordNameIndex device_names_;
};

}  // namespace vtx::engine
