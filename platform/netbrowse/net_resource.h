// One resource of the Windows network as an enumeration lists it: a network
// provider, a domain or workgroup, a server or a share.  The fields are
// those of the Windows NETRESOURCE record; `locator` is the backend's own
// note for opening the resource again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vtx::platform {

// Scope of an enumeration: only the whole network is supported.
inline constexpr uint32_t kScopeGlobalNet = 2;

// Resource types; 0 also stands for "every type" in an enumeration filter.
inline constexpr uint32_t kResourceTypeAny = 0;
inline constexpr uint32_t kResourceTypeDisk = 1;
inline constexpr uint32_t kResourceTypePrint = 2;

// Display types.
inline constexpr uint32_t kDisplayGeneric = 0;
inline constexpr uint32_t kDisplayDomain = 1;  // a domain or workgroup
inline constexpr uint32_t kDisplayServer = 2;
inline constexpr uint32_t kDisplayShare = 3;
inline constexpr uint32_t kDisplayNetwork = 6;  // a network provider

// Usage bits.
inline constexpr uint32_t kUsageConnectable = 0x1;
inline constexpr uint32_t kUsageContainer = 0x2;
inline constexpr uint32_t kUsageReserved = 0x80000000u;

struct NetResource {
  uint32_t scope = kScopeGlobalNet;
  uint32_t type = kResourceTypeAny;
  uint32_t display_type = kDisplayGeneric;
  uint32_t usage = 0;
  // "WG" for a workgroup, "\\SERVER" for a server, "\\SERVER\share" for a
  // share, the provider's name for a provider.
  std::string remote_name;
  std::string comment;
  std::string provider;  // the name of the network provider that reports it
  // What the backend needs to open the resource again (a URL, a node
  // number); a resource made by hand may leave it empty, the backend then
  // goes by remote_name.
  std::string locator;
};

// The bytes an entry takes in an enumeration buffer: the fixed record of a
// 64-bit NETRESOURCE (four 32-bit fields and four text pointers) followed
// by its texts, each with its terminator.
size_t EntrySize(const NetResource& entry);

// The entries an enumeration filter lets through: type 0 lets every type
// pass, otherwise entries of another non-zero type are left out; usage 0
// lets everything pass, otherwise entries that share no bit with it are
// left out.
bool PassesFilter(const NetResource& entry, uint32_t type, uint32_t usage);

}  // namespace vtx::platform
