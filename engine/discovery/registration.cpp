/*
 * Walks a cycle's device tree depth first, ties its nodes to domains and stored records, and adds
 * new domains, users and devices to the data model. When echoes run in parallel, a first walk
 * collects the requests and NetFunctions keeps their outcomes, which the second walk consumes
 * through Ping, so both walks must visit the nodes in the same order. Each container gets its
 * domain before its children are visited, because they fall back on it. Domains, users and devices
 * draw their ids from one shared counter, LastId, and new ones are linked at the front of their
 * lists.
 */
#include "engine/discovery/registration.h"

#include <arpa/inet.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/discovery/net_functions.h"
#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/network_devices.h"

namespace vtx::engine {
namespace {

constexpr uint32_t kNodeRegistered = 0x80000000u;

bool IsDeviceKind(uint32_t kind) {
  return kind == kNodeBrowsedComputer || kind == kNodeListedComputer || kind == kNodeListedDevice;
}

// A node without a domain (one directly below the root, which only a
// network provider gives) counts as one of "[default]" where the rules ask
// for its domain's id.
int16_t DomainIdOf(const DomainWorkGroup* d) {
  return d != nullptr ? d->DomainId : kDefaultDomainId;
}

}  // namespace

// The data and net objects are held by reference and must outlive this one. devices_to_scan may be
// null, which turns the counting off, but log is called without a check and so must hold a
// function.
Registration::Registration(EngineData& data, NetFunctions& net, uint32_t fixed_time,
                           uint32_t* devices_to_scan, LogFunction log, bool parallel_echoes)
    : data_(data),
      net_(net),
      fixed_time_(fixed_time),
      devices_to_scan_(devices_to_scan),
      log_(std::move(log)),
      parallel_echoes_(parallel_echoes),
      device_names_(&data.Devices) {}

// Retries come on top of the first attempt, so 2 retries give 3 attempts. Both walks take the
// count from here, since Ping replays a kept outcome only when the number of attempts matches.
int Registration::EchoAttempts(uint32_t kind) const {
  int retries = kind == kNodeListedDevice ? data_.DeviceEchoRetries : data_.ComputerEchoRetries;
  return retries + 1;
}

void Registration::AddCreationEvent(uint32_t subject) {
  data_.Events.push_back(new EventObject(0, subject, kEventKindEngine, kEventCreated));
}

void Registration::RegisterNodes(NetworkDevices* parent) {
  if (parent == nullptr) return;
  // The echoes of one registration step go out together; the walk below
  // then meets its answers in the order it asks for them.
  const bool outermost = depth_ == 0;
  // Only the outermost call prepares and drops echoes; a nested one would clear outcomes that the
  // outer walk still needs. Dropping them at the end keeps a later, unrelated Ping for the same
  // host from replaying an old result.
  if (outermost && parallel_echoes_) PrepareEchoes(parent);
  ++depth_;
  RegisterChildren(parent);
  --depth_;
  if (outermost) net_.DropPreparedEchoes();
}

// The echoes RegisterChildren will ask for, in its order: it descends into
// domains and lists and echoes every device node not registered yet.
void Registration::PrepareEchoes(NetworkDevices* parent) {
  std::vector<NetFunctions::EchoRequest> requests;
  std::vector<NetworkDevices*> pending;
  // Walks without recursion: pending holds the siblings to resume once a container's children are
  // done. For a domain A with devices a1 and a2, followed by B, it stores B, visits a1 and a2,
  // then takes B back. Null siblings are not pushed, so a popped entry is always a node.
  for (NetworkDevices* n = parent->FirstChild; n != nullptr || !pending.empty();) {
    if (n == nullptr) {
      n = pending.back();
      pending.pop_back();
    }
    NetworkDevices* next = n->NextSibling;
    if (n->NodeFlags == kNodeDomain || n->NodeFlags == kNodeNetList ||
        n->NodeFlags == kNodePcList) {
      if (n->FirstChild != nullptr) {
        if (next != nullptr) pending.push_back(next);
        next = n->FirstChild;
      }
    } else if (IsDeviceKind(n->NodeFlags) && !(n->NodeState & kNodeRegistered)) {
      // The name goes in untrimmed, exactly as RegisterDeviceNode passes it to Ping, because a
      // differing host would discard all kept outcomes.
      requests.push_back({std::string(TextOf(n->Name)), EchoAttempts(n->NodeFlags)});
    }
    n = next;
  }
  // The result can be ignored: when nothing was kept, each Ping of the second walk asks the
  // network itself.
  if (!requests.empty()) net_.PrepareEchoes(requests, data_.EchoTimeout);
}

void Registration::RegisterChildren(NetworkDevices* parent) {
  for (NetworkDevices* n = parent->FirstChild; n != nullptr; n = n->NextSibling) {
    switch (n->NodeFlags) {
      case kNodeDomain: {
        std::string name(TextOf(n->Name));
        n->Domain = data_.FindDomainByName(name);
        if (n->Domain == nullptr) {
          log_(9, 0, "Creating domain: " + name);
          n->Domain = RegisterDomain(name, nullptr);
        }
        RegisterChildren(n);
        break;
      }
      case kNodeNetList:
        n->Domain = data_.FindDomain(kDefaultDomainId);
        RegisterChildren(n);
        break;
      case kNodePcList: {
        std::string name(TrimText(TextOf(n->Name)));
        std::string comment(TrimText(TextOf(n->Comment)));
        // For a list named "Lab" with comment "pcs.txt" the look-ups try "{Lab}pcs.txt", then "Lab
        // [pcs.txt]"; without a comment the second is plain "Lab".
        n->Domain = data_.FindDomainByName(
            TrimText("{" + std::string(TextOf(n->Name)) + "}" + std::string(TextOf(n->Comment))));
        if (n->Domain == nullptr) {
          n->Domain = data_.FindDomainByName(comment.empty() ? name : name + " [" + comment + "]");
        }
        if (n->Domain == nullptr) {
          // Named after the list's title in braces, with the list file as its
          // suffix, so that the first look-up finds it in later cycles.
          n->Domain = RegisterDomain("{" + name + "}", comment.empty() ? nullptr : &comment);
        }
        // Set on found domains as well as new ones, and before the descent, because
        // RegisterDeviceNode reads it to let a known device keep its stored domain.
        n->Domain->DomainFlags |= kDomainComputerList;
        RegisterChildren(n);
        break;
      }
      default:
        if (IsDeviceKind(n->NodeFlags) && !(n->NodeState & kNodeRegistered))
          RegisterDeviceNode(parent, n);
        break;
    }
  }
}

void Registration::RegisterDeviceNode(NetworkDevices* parent, NetworkDevices* n) {
  const std::string name(TextOf(n->Name));
  n->Device = device_names_.Find(name);
  // A known device below a computer list, or below a domain with a negative id, takes the domain
  // of its stored record. If that domain is not found, the parent's is used after all.
  if (n->Device != nullptr && parent->Domain != nullptr &&
      (parent->Domain->DomainId < 0 || (parent->Domain->DomainFlags & kDomainComputerList))) {
    n->Domain = data_.FindDomain(n->Device->DomainId());
  }
  if (n->Domain == nullptr) n->Domain = parent->Domain;

  int answered = 0;
  int r = net_.Ping(name, data_.EchoTimeout, EchoAttempts(n->NodeFlags), &answered);
  if (devices_to_scan_) ++*devices_to_scan_;
  // Covers both an unanswered echo and a failure to open the echo facility.
  if (r < 0) {
    n->PingStatus = kReachNoAnswer;
  } else {
    // Packs the round-trip time into the low 12 bits and the answering attempt into the three
    // above: 37 ms on attempt 2 gives 37 + 8192 = 8229.
    n->PingStatus = static_cast<uint16_t>((r & 0xFFF) + ((answered & 7) << 12));
    const int16_t domain_id = DomainIdOf(n->Domain);
    const bool skip_info =
        n->Device != nullptr && domain_id <= 0 && n->NodeFlags == kNodeListedDevice;
    // ResolvedAddress still belongs to the Ping above, so no other echo may come between. A
    // skipped query logs nothing, as skip_info rules out both conditions of the message.
    if (skip_info || net_.GetServerInfo(*n) <= 0) {
      n->Address = ntohl(net_.ResolvedAddress);
      if (domain_id > 0 || n->NodeFlags < kNodeListedDevice)
        log_(5, 0, name + ": The browser service did not return information");
    }
  }
  // A node without a stored record stays unmarked, so another pass over the same tree echoes and
  // counts it again.
  if (n->Device != nullptr) n->NodeState |= kNodeRegistered;
}

// Makes no check for an existing domain of that name; callers look it up first. The "[default]"
// domain serves as the model for the new one.
DomainWorkGroup* Registration::RegisterDomain(std::string_view name, const std::string* suffix) {
  const DomainWorkGroup* model = data_.FindDomain(kDefaultDomainId);
  data_.LastId += 1;
  auto* d = new DomainWorkGroup(name, static_cast<int16_t>(data_.LastId), model);
  if (suffix != nullptr) SetPaddedText(d->DnsSuffix, *suffix);
  d->CreatedDate = static_cast<double>(fixed_time_);
  LinkFront(data_.Domains, d);
  log_(5, 5, "New domain: " + std::string(name));
  if (data_.OptionFlags & kOptionEventNewDomain) {
    // The top bit sets a domain apart from the plain ids that users and devices pass: domain 12
    // becomes 0x8000000C.
    AddCreationEvent(static_cast<uint32_t>(static_cast<int32_t>(d->DomainId)) | 0x80000000u);
  }
  return d;
}

// Does not look for an existing user, so a second call with the same name adds a second record. An
// unknown domain_part makes the user a local one.
uint32_t Registration::RegisterUser(std::string_view domain_part, std::string_view user_name) {
  const std::string_view trimmed = TrimText(user_name);
  if (trimmed.empty()) return 0;
  auto* u = new DynamicData(0);
  const DomainWorkGroup* found = data_.FindDomainByName(domain_part);
  u->SetDomainId(found != nullptr ? found->DomainId : kLocalUsersDomainId);
  SetText(u->Name, trimmed);
  if (u->DomainId() == kLocalUsersDomainId) {
    log_(4, 0, std::string(user_name) + ": New local user");
  } else {
    log_(4, 0, std::string(user_name) + ": New user in domain '" + std::string(domain_part) + "'");
  }
  u->CreatedDate = fixed_time_;
  data_.LastId += 1;
  u->DeviceId = data_.LastId;
  LinkFront(data_.Users, u);

  DomainWorkGroup* d = data_.FindDomain(u->DomainId());
  if (d == nullptr) return u->DeviceId;  // the built-in domains always exist
  d->DomainFlags |= kDomainNewUserRegistered;
  // The flags are assigned before the presence alert, which overrides some of their bits.
  u->DeviceFlags = static_cast<uint16_t>(d->Word54);
  u->Word172 = d->Word16;
  u->SetPresenceAlert(d->Word22);
  u->Byte176 = static_cast<uint8_t>(d->SyncSpread);
  if (d->DomainFlags & kDomainEventNewUser) AddCreationEvent(u->DeviceId);
  return u->DeviceId;
}

int64_t Registration::RegisterDevice(NetworkDevices& node, DynamicDataBasic* new_basic,
                                     DomainWorkGroup* d) {
  const std::string name(TrimText(TextOf(node.Name)));
  if (name.empty() || device_names_.Find(name) != nullptr) return -1;
  if (d == nullptr) d = node.Domain;
  if (d == nullptr) {
    d = data_.FindDomain(kDefaultDomainId);
    log_(4, 0, "New device: " + name + " (Assigning to default domain)");
  }
  auto* dev = new DynamicData(new_basic != nullptr ? new_basic->DeviceType : 10);
  log_(4, 0, name + ": Domain: " + std::string(TextOf(d->Name)));
  data_.LastId += 1;
  dev->DeviceId = data_.LastId;
  dev->CreatedDate = fixed_time_;
  dev->Basic.StateTime = fixed_time_;
  dev->SetDomainId(d->DomainId);
  dev->ScanOptions = d->ScanOptions;
  dev->Dword164 = d->Dword32;
  SetText(dev->Name, name);
  // Ties the scan's state to the new record; only its DeviceType is taken over here.
  if (new_basic != nullptr) new_basic->OwnerId = dev->DeviceId;
  node.Device = dev;
  LinkFront(data_.Devices, dev);

  const uint8_t type = dev->DeviceType();
  if (type == 1) {
    dev->DeviceFlags = static_cast<uint16_t>(d->Word56);
    dev->Word172 = d->Word16;
  } else if (type == 3 || type == 4) {
    dev->DeviceFlags = static_cast<uint16_t>(d->Word58);
    dev->Word172 = d->Word18;
  } else {
    // Types outside 10 to 19 that have no branch above become 10: 7 turns into 10, while 12 stays.
    if (type < 10 || type > 19) dev->SetDeviceType(10);
    dev->DeviceFlags = static_cast<uint16_t>(d->Word52);
    dev->Word172 = d->Word16;
  }
  if (d->DomainFlags & kDomainEventNewDevice) AddCreationEvent(dev->DeviceId);
  log_(4, 0, name + ": Created as '" + DeviceTypeName(dev->DeviceType()) + "'");
  // The domain's own presence alert wins over its bits 6 and 7, which
  // would ask for one of their own.
  dev->SetPresenceAlert(d->Word22);
  dev->Byte176 = static_cast<uint8_t>(d->SyncSpread);
  return dev->DeviceId;
}

}  // namespace vtx::engine
