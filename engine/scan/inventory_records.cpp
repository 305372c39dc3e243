#include "engine/scan/inventory_records.h"

#include <cstring>
#include <string_view>

#include "engine/model/ansi_text.h"
#include "engine/model/engine_data.h"
#include "engine/model/lookups.h"
#include "engine/model/network_devices.h"

namespace vtx::engine {
namespace {

// Server type bits of a server, of a computer, of a virtual server.
constexpr uint32_t kServerTypeServer = 0x8898;
constexpr uint32_t kServerTypeComputer = 0x401000;
constexpr uint32_t kServerTypeVirtual = 0x05000000;

constexpr uint8_t kTypeComputer = 1;
constexpr uint8_t kTypeServer = 3;
constexpr uint8_t kTypeVirtualServer = 4;
constexpr uint8_t kTypeNetworkDevice = 10;

constexpr uint32_t kScanTypeNewByServerBits = 0x10;
constexpr uint32_t kProductSuiteNoWorkstation = 0x8000;
constexpr uint16_t kProductSuiteWorkstation = 0x20;
// Only the type code and the echo answer count, not the reply time.
constexpr uint32_t kReachCompared = 0x0FFFF000;
constexpr size_t kUserNameLimit = 128;

// Copies byte by byte, so the offset need not be aligned for T. With Size 256 a 32-bit field at
// 224 ends at 228 and is read; one at 253 would end at 257 and gives 0.
template <class T>
T ReadField(const WorkerRecords& w, uint16_t offset) {
  T v{};
  if (size_t{offset} + sizeof(T) <= w.WmiResultLayout.Size) {
    std::memcpy(&v, w.WmiResult + offset, sizeof(T));
  }
  return v;
}

// The text need not be terminated within the limit, but it must not be null; the callers test
// that.
std::string LowerText(const char* text) {
  return AnsiLowerText(std::string_view(text, strnlen(text, kResultTextLimit)));
}

// The first match wins. NodeFlags is compared as a whole, so one more flag bit beside the
// listed-computer value fails the first test.
uint8_t NewDeviceType(const WorkerRecords& w) {
  const NetworkDevices& n = *w.Node;
  if (n.NodeFlags == kNodeListedComputer) return kTypeComputer;
  if (n.Device != nullptr) return n.Device->DeviceType();
  if ((w.Data->ScanFlags & kScanTypeNewByServerBits) == 0) return kTypeNetworkDevice;
  if ((n.ServerType & kServerTypeServer) != 0) return kTypeServer;
  if ((n.ServerType & kServerTypeComputer) != 0) return kTypeComputer;
  return kTypeNetworkDevice;
}

// The fields of a successful WMI call.
void TakeWmiResult(WorkerRecords& w) {
  NetworkDevices& n = *w.Node;
  DynamicDataBasic& b = *w.NewBasic;
  DynamicDataPlus& p = *w.NewPlus;
  const ResultLayout& at = w.WmiResultLayout;
  // A known device keeps its stored Dword48 when the call did not mark the field valid; otherwise
  // the default would be counted as a change.
  if (n.Device != nullptr) {
    b.PresenceAlert = n.Device->Basic.PresenceAlert;
    b.Dword48 = (w.WmiWord0 & kWmiBasic48Valid) != 0 ? ReadField<uint32_t>(w, at.Basic48)
                                                     : n.Device->Basic.Dword48;
  }
  b.Dword48 &= ~0xC000u;
  b.DeviceType = (n.ServerType & kServerTypeServer) != 0 ? kTypeServer : kTypeComputer;

  w.WmiDomain = w.WmiResultDomain != nullptr ? LowerText(w.WmiResultDomain) : std::string();
  if (!w.WmiDomain.empty()) {
    DomainWorkGroup* d = w.Data->FindDomainByName(w.WmiDomain);
    // A name that finds no domain with a positive id leaves the node in the domain it had.
    if (d != nullptr && d->DomainId > 0) n.Domain = d;
  }
  if ((w.WmiWord0 & kWmiBasic46Valid) != 0) b.UsageCount = ReadField<uint16_t>(w, at.Basic46);

  if (w.WmiResultUser != nullptr) w.LoggedOnUser = LowerText(w.WmiResultUser);
  w.LoggedOnUser = std::string(TrimText(w.LoggedOnUser));
  // Tested after the domain step above, since the flag that counts is that of the domain just
  // found.
  if (!w.LoggedOnUser.empty() && n.Domain != nullptr &&
      (n.Domain->DomainFlags & kDomainIgnoreUsers) != 0) {
    w.LoggedOnUser.clear();
    w.ThreadLog += "User ignored. ";
  }
  w.ThreadLog += "User: " + w.LoggedOnUser + ". ";

  uint32_t low = ReadField<uint32_t>(w, at.Value64Low);
  uint32_t high = ReadField<uint32_t>(w, at.Value64High);
  // Only both halves together mean "no value": low 0xFFFFFFFF with high 0 is stored as 4294967295.
  if (low != 0xFFFFFFFFu || high != 0xFFFFFFFFu) p.Qword8 = uint64_t{high} << 32 | low;

  uint32_t v = ReadField<uint32_t>(w, at.Version);
  // Packs major, minor and four more bits: 0x06010100 gives 0x0601 shifted to 0x6010, plus 1 from
  // bits 8..11, so 0x6011. The cast drops the top four bits of the major version.
  p.OsVersion = static_cast<uint16_t>(((v >> 16) << 4) | ((v >> 8) & 0xF));
  p.Word42 = ReadField<uint16_t>(w, at.Plus42);
  p.ProductSuite = ReadField<uint16_t>(w, at.ProductSuite);
  p.WmiFilled = 1;
  w.ThreadLog += "NewDataPlus->Data.PD.ProductSuite Pre/Post: " + std::to_string(p.ProductSuite);
  // A workstation product type without the suite's own marker.
  if (ReadField<uint16_t>(w, at.ProductType) < 2 &&
      (p.ProductSuite & kProductSuiteNoWorkstation) == 0) {
    // A product type beyond the end of the block reads as 0 and so gets the marker too.
    p.ProductSuite |= kProductSuiteWorkstation;
  }
  w.ThreadLog += std::to_string(p.ProductSuite) + ". ";
  p.Word46 = ReadField<uint16_t>(w, at.Plus46);
  p.Dword36 = ReadField<uint32_t>(w, at.Plus36);
}

// The domain a user's domain part names, seen from the device's node.
DomainWorkGroup* UserDomain(WorkerRecords& w, std::string_view part) {
  NetworkDevices& n = *w.Node;
  // The node's own domain is tried first, so a part that names both this domain and the device
  // means the domain.
  if (n.Domain != nullptr && AnsiSameText(TextOf(n.Domain->Name), part)) return n.Domain;
  // The device's own name is a local account.
  if (!AnsiSameText(TextOf(n.Name), part)) return w.Data->FindDomainByName(part);
  return w.Data->FindDomain(kLocalUsersDomainId);
}

// Splits at the last backslash and cuts the domain part at its first dot: "corp.local\anna" looks
// for "anna" in "corp". A user not found leaves UserId as BuildRecords left it.
void FindUser(WorkerRecords& w) {
  size_t slash = w.LoggedOnUser.rfind('\\');
  std::string_view text = w.LoggedOnUser;
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  name = name.substr(0, kUserNameLimit);
  std::string_view part =
      slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
  if ((w.Data->OptionFlags & kOptionIgnoreUsersWithoutDomain) != 0 && part.empty()) {
    w.ThreadLog += "Ignoring ghost user (" + w.LoggedOnUser + "). ";
    w.LoggedOnUser.clear();
    return;
  }
  part = part.substr(0, part.find('.'));
  DomainWorkGroup* d = UserDomain(w, part);
  DynamicData* user =
      FindRecordInDomain(w.Data->Users, d != nullptr ? d->DomainId : kLocalUsersDomainId, name);
  if (user != nullptr) w.NewBasic->UserId = user->DeviceId;
}

// Counts, and for another user also marks the stored record. The mark is masked off before the
// comparison, so a second call gives the same count.
uint32_t CountBasicChanges(DynamicDataBasic& s, const DynamicDataBasic& b) {
  uint32_t n = 0;
  n += s.DeviceType != b.DeviceType;
  n += s.DomainId != b.DomainId;
  // Only the low byte counts. A difference in the higher bits alone is dropped when the stored
  // record is copied over the new one.
  n += (s.Dword48 & 0xFF) != (b.Dword48 & 0xFF);
  n += s.MonitorEventCount != b.MonitorEventCount;
  n += s.UsageCount != b.UsageCount;
  n += s.ServerType != b.ServerType;
  n += s.OwnerId != b.OwnerId;
  // The mark of the last comparison is no part of the user.
  if ((s.UserId & ~kUserChanged) != b.UserId) {
    ++n;
    s.UserId |= kUserChanged;
  }
  n += (s.ReachStatus & kReachCompared) != (b.ReachStatus & kReachCompared);
  return n;
}

// For a device flagged as not compared, a new Qword8 alone gives no change, and CompareWithStored
// then puts the stored value back.
uint32_t CountPlusChanges(const DynamicData& stored, const DynamicDataPlus& p) {
  const DynamicDataPlus& s = stored.Plus;
  uint32_t n = 0;
  if ((stored.DeviceFlags & kDeviceExtendedValueNotCompared) == 0) n += s.Qword8 != p.Qword8;
  n += s.Address != p.Address;
  n += s.Dword36 != p.Dword36;
  n += s.OsVersion != p.OsVersion;
  n += s.Word42 != p.Word42;
  n += s.ProductSuite != p.ProductSuite;
  n += s.Word46 != p.Word46;
  n += s.WmiFilled != p.WmiFilled;
  n += s.Byte49 != p.Byte49;
  n += s.Byte50 != p.Byte50;
  return n;
}

void CompareWithStored(WorkerRecords& w, DynamicData& s) {
  DynamicDataBasic& b = *w.NewBasic;
  DynamicDataPlus& p = *w.NewPlus;
  w.BasicChanges = CountBasicChanges(s.Basic, b);
  w.PlusChanges = CountPlusChanges(s, p);
  if (w.BasicChanges == 0) {
    // Takes the stored StateTime along, so an unchanged state keeps its start.
    b = s.Basic;
  } else {
    s.Basic.ConfirmedTime = w.FixedTime;  // the stored state ends in this cycle
  }
  // A device that comes back after a cycle without an answer leaves no
  // history: its extended record is replaced in place.
  if ((s.Basic.ReachStatus & kReachNoAnswer) != 0) {
    if (w.PlusChanges != 0) {
      // The link must be saved into the new record before the next line overwrites the stored one,
      // or the older history would be lost.
      p.PreviousPlus = s.Plus.PreviousPlus;
      s.Plus = p;
    }
    b.StateTime = w.FixedTime;
    // With both counts at 0 DetectChanges logs no change either.
    w.BasicChanges = 0;
    w.PlusChanges = 0;
    // The new record links to the predecessor of the stored one, which leaves the unanswered state
    // out of the chain.
    b.PreviousBasic = s.Basic.PreviousBasic;
    b.UserChain = s.Basic.UserChain;
  }
  // Has to stay last: the branch above clears the count after it has put the new values into
  // s.Plus, so this copy loses nothing.
  if (w.PlusChanges == 0) p = s.Plus;
}

}  // namespace

// 0x800706BA gives 5 << 16 = 0x50000; a negative code not in the table gives 0x10000. The table
// holds unsigned codes, hence the cast.
uint32_t StatusClassOf(int32_t result) {
  struct Known {
    uint32_t result;
    uint32_t cls;
  };
  static constexpr Known kKnown[] = {
      {0x80070005u, 2},   // access denied
      {0x80080005u, 3},   // server execution failed
      {0x80040154u, 4},   // class not registered
      {0x800706BAu, 5},   // RPC server unavailable
      {0x80041010u, 6},   // invalid WMI class
      {0x80041064u, 7},   // local credentials
      {0xFFFFFFFFu, 15},  // the worker's time-out
  };
  if (result >= 0) return 0;
  for (const Known& k : kKnown) {
    if (static_cast<uint32_t>(result) == k.result) return k.cls << 16;
  }
  return 1u << 16;
}

int BuildRecords(WorkerRecords& w) {
  if (w.Data == nullptr || w.Node == nullptr) return -1;
  NetworkDevices& n = *w.Node;
  DynamicData* stored = n.Device;
  w.NewBasic = std::make_unique<DynamicDataBasic>();
  w.NewPlus = std::make_unique<DynamicDataPlus>();
  DynamicDataBasic& b = *w.NewBasic;
  DynamicDataPlus& p = *w.NewPlus;
  b.StateTime = w.FixedTime;
  p.StateTime = w.FixedTime;

  b.DeviceType = NewDeviceType(w);
  b.ServerType = n.ServerType;
  if (stored != nullptr) b.OwnerId = stored->DeviceId;
  b.ReachStatus = StatusClassOf(w.WmiError) + n.PingStatus;
  p.Address = n.Address;
  if ((b.ServerType & kServerTypeVirtual) != 0) {
    b.DeviceType = kTypeVirtualServer;
  } else if ((b.ServerType & kServerTypeServer) != 0) {
    b.DeviceType = kTypeServer;
  }

  if (w.WmiResult != nullptr && (n.NodeState & (kNodeWmiTried | kNodeWmiFailed)) == kNodeWmiTried) {
    TakeWmiResult(w);
  }

  if (w.FinalRunLevel == 0 && (b.ReachStatus & kReachNoAnswer) == 0 && UserSearchApplies(w) &&
      w.LoggedOnUser.empty() && w.FindLoggedOnUser) {
    w.FindLoggedOnUser(w);
  }

  b.DomainId = n.Domain != nullptr ? n.Domain->DomainId : kDefaultDomainId;
  if (stored != nullptr && (stored->FixedTypeSet & 1) != 0) b.DeviceType = stored->FixedType;
  return 1;
}

bool UserSearchApplies(const WorkerRecords& w) {
  return w.WmiResult != nullptr && w.Data != nullptr &&
         ReadField<uint32_t>(w, w.WmiResultLayout.UserSearch) != 0 &&
         (w.Data->OptionFlags & kOptionRegistryUsers) != 0;
}

int DetectChanges(WorkerRecords& w) {
  if (w.Data == nullptr || w.Node == nullptr) return -1;
  // Cleared before the early return, so counts of an earlier call do not survive when there are no
  // records.
  w.BasicChanges = 0;
  w.PlusChanges = 0;
  if (w.NewBasic == nullptr || w.NewPlus == nullptr) return 0;
  NetworkDevices& n = *w.Node;
  // Needed although TakeWmiResult drops such users too: the search in BuildRecords may have set
  // one afterwards.
  if (n.Domain != nullptr && (n.Domain->DomainFlags & kDomainIgnoreUsers) != 0) {
    w.LoggedOnUser.clear();
  }
  // Must precede the comparison, which counts UserId.
  if (!w.LoggedOnUser.empty()) FindUser(w);
  if (n.Device != nullptr) CompareWithStored(w, *n.Device);
  // Set after the comparison, which may have replaced the whole basic record by the stored one.
  // Without an answer, a copied record keeps its earlier time.
  if ((w.NewBasic->ReachStatus & kReachNoAnswer) == 0) w.NewBasic->ConfirmedTime = w.FixedTime;
  if (w.BasicChanges + w.PlusChanges != 0) {
    w.ThreadLog += std::to_string(w.BasicChanges) + "," + std::to_string(w.PlusChanges) +
                   " changes detected. ";
  }
  return 1;
}

}  // namespace vtx::engine
